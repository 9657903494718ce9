// The walk of the file writer from a base folder to the file it writes, one name at a time,
// taking links as its caller says (private_file.hpp's Links), making the missing folders on
// the way when asked.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hv/core/folders.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core::detail {

// Where a file is, once the folders on the way were walked.
struct Place {
  UniqueFd dir;                     // the folder holding the file; with `missing`, the deepest folder there is
  std::filesystem::path dir_shown;  // that folder in messages
  std::string name;                 // the file's name in `dir`
  std::filesystem::path shown;      // the file in messages
  bool missing = false;             // a folder on the way (or the base) does not exist; nothing was created
  bool made = false;                // `dir` is a folder this walk made
  bool exists = false;              // the file exists; `st` is its status (not followed)
  struct stat st {};
};

// How the folders on the way are made, when they are.
struct FolderMaking {
  bool create = false;
  FolderMode mode = FolderMode::Ordinary;
  std::optional<OwnerIds> ids;
};

// The base of a walk: a path (made when missing, with `create`), or a folder already open.
struct WalkBase {
  std::filesystem::path path;  // shown in messages; opened when `fd` is -1
  int fd = -1;                 // borrowed
};

// Walks from `base` to base/relative as `links` says. With `all_folders`, every part of the
// relative path is a folder and the place's `dir` is the last one.
Place walk(const WalkBase& base, const std::filesystem::path& relative, Links links, const FolderMaking& making,
           bool all_folders = false);

// The place of a path the user typed: its folder as the system resolves it, the file itself
// not followed.
Place walk_path(const std::filesystem::path& path, const FolderMaking& making);

// The file a link at `path` leads to, through a chain of links (the system's limit on their
// number holds); `path` itself when it is no link.
std::filesystem::path link_target(const std::filesystem::path& path);

// The first part of `dir` that is there and is no folder (`dir` itself when none is).
std::filesystem::path first_non_folder(const std::filesystem::path& dir);

[[noreturn]] void fail(const std::filesystem::path& path, int err);

}  // namespace hv::core::detail

// The spec files of a tree: walked, listed, looked at (their stats) and read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/large_pages.hpp"

namespace hv::cmd {

// Spec path ('/'-separated, relative) to the file's UTF-8 text, ordered by the path's bytes.
using SpecTree = std::map<std::string, std::string>;

struct WorkingCopy;

// The spec files under `dir`, paths relative to it. Hidden entries (names beginning with
// "."), symbolic links, files that do not end in ".toml" and paths that break the spec path
// rule are skipped; a directory whose name ends in ".toml" is walked into. A missing
// directory gives the empty tree. Throws "reading {dir}" when a directory cannot be listed
// and "reading {file}" when a spec file cannot be read or is not valid UTF-8.
SpecTree walk_spec_files(const std::filesystem::path& dir);

// What walk_spec_files sees of one spec file, shown to a SpecFileFilter or kept by the walks
// below (then as views into the walk's own blocks).
struct SpecFileSeen {
  std::string_view path;
  // The path as the names are on disk, when it differs from `path` (names that are not UTF-8).
  std::string_view raw_path;
  // False when the entry was no regular file by the time it was looked at; the stats are then
  // zero.
  bool regular = false;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};
// Whether the walk keeps a file in its result. It runs on the walking threads, several at
// once; the views hold only during the call.
using SpecFileFilter = std::function<bool(const SpecFileSeen&)>;

// A directory of a tree: its path below the tree's top as on disk ("" for the top, else
// ending in "/") and its stats.
struct SpecDirStat {
  std::string path;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const SpecDirStat&) const = default;
};

// What a walk of a tree found: spec files (with their texts when the walk read them) and the
// stats of every directory listed (hidden ones and links are not). Paths and texts are views
// into blocks this object owns; the files come in no particular order.
struct SpecTreeRead {
  struct File {
    SpecFileSeen seen;
    std::string_view text;
  };
  std::vector<File, hv::core::LargePageAllocator<File>> files;
  std::vector<SpecDirStat> dirs;
  // The directories that could not be listed for their permissions, where a walk takes them
  // for empty (stat_pristine_files): paths as in `dirs`, in order.
  std::vector<std::string> unlistable;
  std::shared_ptr<const void> storage_;
};

// The paths walk_spec_files(dir) would read, in no particular order; no file is looked into.
std::vector<std::string> list_spec_files(const std::filesystem::path& dir);

// The spec files walk_spec_files(dir) would read, with their stats, and the directories it
// would list; nothing is read. With a filter, only the files it keeps (the directories all
// the same). Throws walk_spec_files's listing errors.
SpecTreeRead stat_spec_files(const std::filesystem::path& dir, const SpecFileFilter& keep = nullptr);

// stat_spec_files of the pristine tree, the program's own copy of the base: a folder of it that
// cannot be listed (its permissions taken away) holds nothing the base vouches for, so it is taken
// for empty and named in `unlistable` (damage, put right like a missing folder), not an error.
SpecTreeRead stat_pristine_files(const std::filesystem::path& dir);

// The walk of walk_spec_files(dir), with its errors, keeping the texts where they were read,
// with the stats of the open file each was read from when `file_stats` is asked for, and of
// every directory listed when `dir_stats` is; with at most `max_threads` threads (0: one per
// processor the process may run on, at most 8).
SpecTreeRead read_spec_tree(const std::filesystem::path& dir, bool file_stats = true, bool dir_stats = true,
                            std::size_t max_threads = 0);

// True when walk_spec_files(dir) would find a file; stops at the first and reads none.
bool has_spec_files(const std::filesystem::path& dir);
// The working files: walk_spec_files of ROOT.
SpecTree read_working_tree(const WorkingCopy& wc);

}  // namespace hv::cmd

// Single files written into or removed from a working copy, beneath the root its lock holds.
#include "hv/cmd/workcopy/tree_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "hv/cmd/workcopy/in_the_way.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"
#include "cache_file.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

using Fd = hv::core::UniqueFd;

// Whether the open folder `fd` holds no entry (a folder that cannot be listed is not empty).
bool folder_is_empty(int fd) {
  const int listed = ::dup(fd);
  if (listed < 0) return false;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return false;
  }
  bool empty = true;
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

WrittenStamp stamp_of(const struct stat& st) {
  return WrittenStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

void refuse_paths_leaving(const fs::path& dir, std::string_view relative) {
  const fs::path rel{std::string(relative)};
  fs::path at = dir;
  for (const fs::path& part : rel) {
    if (part.has_root_path() || part == "..") throw hv::Error(hv::core::path_text(rel) + " is outside " + hv::core::path_text(dir));
    at /= part;
    struct stat st {};
    // The last part is the file itself, whose own rules apply (not followed when written).
    if (at != dir / rel && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw hv::Error(hv::core::path_text(at) + " is a symbolic link");
    }
  }
}

TreeWriter::TreeWriter(const WritePermit& permit, std::string_view below, hv::core::LockedFileKind kind)
    : root_(permit.root().fd()),
      below_(below.empty() ? std::string() : std::string(below) + "/"),
      files_(permit.root(), kind),
      staged_(kind == hv::core::LockedFileKind::Staged) {}

void TreeWriter::fail_writing(std::string_view relative, const hv::Error& e) const {
  // The writer's error names the place that failed; of a working file, what stands there is
  // named for what it is (only when the write failed: the writes themselves look at nothing more).
  if (below_.empty() && !staged_) {
    if (std::optional<InTheWay> found = find_in_the_way(root_, relative))
      throw InTheWayError("writing " + e.full(), std::move(*found));
  }
  hv::rethrow_prefixed("writing ", e);
}

std::optional<WrittenStamp> TreeWriter::written(const std::optional<struct stat>& st) {
  if (!st) return std::nullopt;
  if (!staged_) note_working_file_changed();
  return stamp_of(*st);
}

WrittenStamp TreeWriter::write(std::string_view relative, std::string_view text) {
  return *write_if(relative, text, nullptr);
}

std::optional<WrittenStamp> TreeWriter::write_if(std::string_view relative, std::string_view text,
                                                 const hv::core::FilesBeneath::StillAsExpected& still) {
  try {
    const std::string rel = below_.empty() ? std::string(relative) : below_ + std::string(relative);
    return written(still ? files_.write_if(rel, text, still) : std::optional<struct stat>(files_.write(rel, text)));
  } catch (const hv::Error& e) {
    fail_writing(relative, e);
  }
}

std::optional<WrittenStamp> TreeWriter::create(std::string_view relative, std::string_view text) {
  try {
    return written(files_.create(below_.empty() ? std::string(relative) : below_ + std::string(relative), text));
  } catch (const hv::Error& e) {
    fail_writing(relative, e);
  }
}

WrittenStamp write_file_creating_dirs(const WritePermit& permit, std::string_view relative, std::string_view text) {
  return TreeWriter(permit).write(relative, text);
}

void remove_file_and_empty_dirs(const WritePermit& permit, std::string_view relative, std::string_view below) {
  remove_file_if(permit, relative, nullptr, below);
}

namespace {

// The folder `below` of the locked root ("" for the root itself), open: none when it is not
// there (errno says why).
Fd open_below(const WritePermit& permit, std::string_view below) {
  return below.empty() ? Fd(::fcntl(permit.root().fd(), F_DUPFD_CLOEXEC, 0))
                       : hv::core::open_beneath(permit.root().fd(), below, O_PATH | O_DIRECTORY);
}

// The folder of the first `depth` names, beneath `top`, never through a link.
Fd folder_of(int top, const std::vector<std::string>& names, std::size_t depth, int flags) {
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += (i == 0 ? "" : "/") + names[i];
  return hv::core::open_beneath(top, path, flags | O_DIRECTORY);
}

// Removes the folders on the way to the file `names` beneath `top` that are empty, the deepest
// first. Only the folders the path names are candidates, never `top` or anything above it.
void prune_emptied(int top, const std::vector<std::string>& names) {
  for (std::size_t depth = names.size() - 1; depth > 0; --depth) {
    const Fd listed = folder_of(top, names, depth, O_RDONLY);
    if (!listed.valid() || !folder_is_empty(listed.get())) break;
    const Fd parent = folder_of(top, names, depth - 1, O_PATH);
    if (!parent.valid()) break;
    ::unlinkat(parent.get(), names[depth - 1].c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

bool remove_file_if(const WritePermit& permit, std::string_view relative,
                    const hv::core::FilesBeneath::StillAsExpected* still, std::string_view below) {
  const fs::path dir = below.empty() ? permit.root().shown() : permit.root().shown() / std::string(below);
  const fs::path file = dir / fs::path(std::string(relative));
  try {
    refuse_paths_leaving(dir, relative);
  } catch (const hv::Error& e) {
    throw hv::with_context("removing " + hv::core::path_text(file), e);
  }
  const std::vector<std::string> names = hv::core::path_names(relative);
  if (names.empty()) return true;
  // A failure names the file.
  auto fail = [&](int err) { throw hv::with_context("removing " + hv::core::path_text(file), hv::IoError(err)); };
  // Beneath the locked root, wherever it is now.
  const Fd top = open_below(permit, below);
  if (!top.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    fail(errno);
  }
  {
    // The folders are taken beneath `dir`, never through a link that appeared since the check.
    const Fd folder = folder_of(top.get(), names, names.size() - 1, O_PATH);
    if (!folder.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) return true;
      fail(errno);
    }
    const char* name = names.back().c_str();
    struct stat st {};
    const bool there = ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder in a working file's place is no file: the file is gone, and the folder (a pull's
    // own, made where the revision turned the file into a folder, or the user's) stays.
    const bool working_file = below.empty();
    if (working_file && there && S_ISDIR(st.st_mode)) return true;
    // Looked at right before it goes: a file there that is not as expected stays.
    if (still != nullptr && there && !(*still)(folder.get(), names.back())) return false;
    bool removed = ::unlinkat(folder.get(), name, 0) == 0;
    if (!removed && errno == EISDIR && working_file) return true;  // a folder made there since
    if (!removed && errno != ENOENT) {
      if (errno != EISDIR || ::unlinkat(folder.get(), name, AT_REMOVEDIR) != 0) fail(errno);
      removed = true;
    }
    if (removed) note_working_file_changed();
  }
  prune_emptied(top.get(), names);
  return true;
}

void prune_empty_dirs(const WritePermit& permit, std::string_view relative) {
  const std::vector<std::string> names = hv::core::path_names(relative);
  const Fd top = open_below(permit, {});
  if (names.empty() || !top.valid() || std::find(names.begin(), names.end(), "..") != names.end()) return;
  prune_emptied(top.get(), names);
}

}  // namespace hv::cmd

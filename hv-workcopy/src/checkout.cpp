// The writes of the working copy: a pulled revision checked out, and single working files
// written or removed beneath the root. (The pristine tree and the base record go in together:
// marker_swap.cpp.)
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/unique_fd.hpp"
#include "cache_file.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

using Fd = hv::core::UniqueFd;

void create_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw_errno(ec.value());
}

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

// Whether working files already hold given texts: read beneath the root as a walk reads them
// (FileOpenerBeneath).
class TextsHeld {
 public:
  explicit TextsHeld(const fs::path& root)
      : root_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), files_(root_.get()) {}

  // The file's stamp when it is a regular file holding exactly `text`; none otherwise, or when
  // it cannot be read (the write that follows then says why).
  std::optional<WrittenStamp> holds(std::string_view relative, std::string_view text) {
    const Fd fd = files_.open(relative);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != text.size())
      return std::nullopt;
    // A byte more than the text: a file that grew since is told apart.
    buffer_.resize(text.size() + 1);
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer_.data() + got, buffer_.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      if (got == buffer_.size()) break;
    }
    if (got != text.size() || std::string_view(buffer_.data(), got) != text) return std::nullopt;
    return stamp_of(st);
  }

 private:
  Fd root_;
  FileOpenerBeneath files_;
  std::string buffer_;
};

}  // namespace

WorkingCopy write_checkout(const fs::path& root, const SpecTree& tree, std::int64_t revision,
                           std::optional<ChangeSetRef> change_set, const StatusOptions* cache_options,
                           const SpecTree* interrupted) {
  create_dirs(root);
  // Until the new base record is in place, every command can tell the working files for what
  // they are: partly the old base's, partly this revision's.
  write_pull_record(root, revision);
  std::vector<std::string> previous = list_spec_files(pristine_dir_at(root));
  if (interrupted != nullptr) {
    for (const auto& [path, text] : *interrupted) previous.push_back(path);
  }
  std::sort(previous.begin(), previous.end());
  previous.erase(std::unique(previous.begin(), previous.end()), previous.end());
  for (const std::string& path : previous) {
    if (!tree.contains(path)) remove_file_and_empty_dirs(root, path);
  }
  WorkingCopy wc{root, BaseInfo{revision, std::move(change_set)}};
  // Every working file gets the text of the pristine tree; one that was there and holds it
  // already (a file the new revision did not change) is left as it is.
  StatCacheRecord record(wc, cache_options != nullptr ? *cache_options : StatusOptions{});
  TreeWriter writer(root);
  TextsHeld held(root);
  for (const auto& [path, text] : tree) {
    std::optional<WrittenStamp> stamp;
    if (std::binary_search(previous.begin(), previous.end(), path)) stamp = held.holds(path, text);
    record.written(path, stamp ? *stamp : writer.write(path, text), StatCacheRecord::Outcome::Same);
  }
  // (A pull of the revision the working copy has mends its pristine tree where it differs.)
  write_base_tree_and_info(wc, tree);
  record.replace(tree);
  return wc;
}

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

hv::core::WriteOptions working_file_options() {
  hv::core::WriteOptions how;
  how.keep_mode = true;
  how.keep_ids = true;
  how.defer_flush = true;
  // Run as root in a user's working copy, what a command makes stays the user's.
  how.new_ids = working_copy_new_ids();
  return how;
}

void write_record(const fs::path& path, std::string_view bytes) {
  hv::core::WriteOptions how = working_file_options();
  how.keep_mode = false;
  how.mode = 0644;
  // The marker is taken beneath the root, never through a link.
  const fs::path marker = path.parent_path();
  hv::core::FilesBeneath(marker.parent_path(), how).write((marker.filename() / path.filename()).native(), bytes);
}

namespace {

// The options of working files written below `dir`: where `dir` is a working copy whose lock
// this process holds, no other writer is in it.
hv::core::WriteOptions tree_options(const fs::path& dir) {
  hv::core::WriteOptions how = working_file_options();
  how.others_locked_out = WorkingCopyLock::held(dir / kMarkerDir);
  return how;
}

}  // namespace

TreeWriter::TreeWriter(const fs::path& dir) : files_(dir, tree_options(dir)) {}

TreeWriter::TreeWriter(const fs::path& dir, const hv::core::WriteOptions& how) : files_(dir, how), staged_(how.staged) {}

WrittenStamp TreeWriter::write(std::string_view relative, std::string_view text) {
  struct stat st {};
  try {
    st = files_.write(relative, text);
  } catch (const hv::Error& e) {
    // The writer's error names the place that failed.
    hv::rethrow_prefixed("writing ", e);
  }
  if (!staged_) note_working_file_changed();
  return stamp_of(st);
}

WrittenStamp write_file_creating_dirs(const fs::path& dir, std::string_view relative, std::string_view text) {
  return TreeWriter(dir).write(relative, text);
}

void remove_file_and_empty_dirs(const fs::path& dir, std::string_view relative) {
  const fs::path file = dir / fs::path(std::string(relative));
  try {
    refuse_paths_leaving(dir, relative);
  } catch (const hv::Error& e) {
    throw hv::with_context("removing " + hv::core::path_text(file), e);
  }
  std::vector<std::string> names = hv::core::path_names(relative);
  if (names.empty()) return;
  // A failure names the file.
  auto fail = [&](int err) { throw hv::with_context("removing " + hv::core::path_text(file), hv::IoError(err)); };
  const Fd top(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    fail(errno);
  }
  // The folders are taken beneath `dir`, never through a link that appeared since the check.
  auto folder_of = [&](std::size_t depth, int flags) {
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) path += (i == 0 ? "" : "/") + names[i];
    return hv::core::open_beneath(top.get(), path, flags | O_DIRECTORY);
  };
  {
    const Fd folder = folder_of(names.size() - 1, O_PATH);
    if (!folder.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) return;
      fail(errno);
    }
    const char* name = names.back().c_str();
    bool removed = ::unlinkat(folder.get(), name, 0) == 0;
    if (!removed && errno != ENOENT) {
      if (errno != EISDIR || ::unlinkat(folder.get(), name, AT_REMOVEDIR) != 0) fail(errno);
      removed = true;
    }
    if (removed) note_working_file_changed();
  }
  // Only the directories named by the relative path are candidates, never `dir` or anything
  // above it.
  for (std::size_t depth = names.size() - 1; depth > 0; --depth) {
    const Fd listed = folder_of(depth, O_RDONLY);
    if (!listed.valid() || !folder_is_empty(listed.get())) return;
    const Fd parent = folder_of(depth - 1, O_PATH);
    if (!parent.valid()) return;
    ::unlinkat(parent.get(), names[depth - 1].c_str(), AT_REMOVEDIR);
  }
}

}  // namespace hv::cmd

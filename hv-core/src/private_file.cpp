#include "hv/core/private_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "flushes.hpp"
#include "folder_walk.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/unique_fd.hpp"
#include "leftovers.hpp"
#include "write_checks.hpp"

namespace hv::core {

namespace fs = std::filesystem;
using detail::fail;
using detail::FolderMaking;
using detail::Place;
using detail::WalkBase;
using detail::WriteRules;

namespace {

// The folders made on the way to a file written by `how`.
FolderMaking making_for(const WriteRules& how) { return FolderMaking{true, how.folders, how.new_ids}; }

// The rules of a kind of file beneath a locked folder.
WriteRules rules_in(const LockedFolder& folder, LockedFileKind kind) {
  WriteRules how;
  how.keep_ids = true;
  how.defer_flush = true;
  how.others_locked_out = true;
  how.new_ids = folder.new_ids();
  switch (kind) {
    case LockedFileKind::WorkingFile:
      how.keep_mode = true;
      break;
    case LockedFileKind::Record:
      how.mode = 0644;
      break;
    case LockedFileKind::Cache:
      how.mode = 0600;
      break;
    case LockedFileKind::Staged:
      how.staged = true;
      break;
  }
  return how;
}

// The rules of a write to `path`: a new configuration (and its folders) gets the owner and
// group of the nearest folder that is there.
WriteRules rules_for(const fs::path& path, const WriteOptions& options) {
  WriteRules how = options.rules();
  if (how.ids_of_nearest_folder) how.new_ids = ids_of_nearest_folder(path.parent_path());
  return how;
}

void check_existing(const Place& p, const WriteRules& how) {
  if (!p.exists) return;
  if (S_ISDIR(p.st.st_mode)) fail(p.shown, EISDIR);
  if (!S_ISREG(p.st.st_mode)) throw NotRegularFileError(p.shown.string() + ": not a regular file; refusing to replace it");
  if (how.no_replace) fail(p.shown, EEXIST);
}

// Renames the written temporary file `tmp` to the place's name (never over a file there with
// `no_replace`): 0, or the error.
int put_in_place(int dir, const Place& p, const std::string& tmp, bool no_replace) {
  if (!no_replace) return ::renameat(dir, tmp.c_str(), dir, p.name.c_str()) == 0 ? 0 : errno;
  if (::renameat2(dir, tmp.c_str(), dir, p.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // A file system without the exclusive rename: a hard link is made only where no name is.
  if (::linkat(dir, tmp.c_str(), dir, p.name.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, tmp.c_str(), 0);
  return 0;
}

// The owner, group and mode the new file of `p` is given.
struct NewFile {
  std::optional<OwnerIds> ids;
  bool owner_required = false;  // a refusal to give the owner is a failure
  std::optional<unsigned> mode;
};

NewFile new_file(const Place& p, const WriteRules& how) {
  NewFile f;
  f.mode = how.mode;
  if ((how.keep_owner || how.keep_mode) && p.exists) f.mode = static_cast<unsigned>(p.st.st_mode & 07777);
  if ((how.keep_owner || how.keep_ids) && p.exists) {
    f.ids = OwnerIds{p.st.st_uid, p.st.st_gid};
    f.owner_required = how.keep_owner;
  } else if (how.new_ids && !p.exists) {
    f.ids = how.new_ids;
  }
  if (how.group) {
    if (!f.ids) {
      f.ids = OwnerIds{static_cast<uid_t>(-1), *how.group};
      f.owner_required = true;
    }
    f.ids->gid = *how.group;
  }
  return f;
}

// The temporary file of a write into the place's folder `dir`: its name and descriptor.
std::pair<std::string, UniqueFd> make_temporary(int dir, const Place& p, bool exact_mode) {
  std::string tmp;
  UniqueFd fd;
  int open_error = 0;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = write_temporary_name(p.name);
    // O_EXCL never follows a link planted at the name; O_NOFOLLOW states it.
    fd = UniqueFd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           exact_mode ? 0600 : 0666));
    open_error = errno;
    if (!fd.valid() && open_error != EEXIST) break;
  }
  if (!fd.valid()) fail(p.shown, open_error);
  return {std::move(tmp), std::move(fd)};
}

// The new file as a FileFill writes it: a failure names the target.
class NewFileSink final : public ByteSink {
 public:
  NewFileSink(int fd, const fs::path& shown) : fd_(fd), shown_(shown) {}
  void write(std::string_view piece) override {
    if (const int err = write_fd_all(fd_, piece); err != 0) fail(shown_, err);
  }
  void restart() override {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail(shown_, errno);
  }

 private:
  int fd_;
  const fs::path& shown_;
};

// What a new file holds: `bytes`, or what `fill` writes when there is one.
struct Content {
  std::string_view bytes;
  const FileFill* fill = nullptr;
};

// Gives the new file `name` of `dir`, open as `fd`, its owner, group and mode and writes
// `content` to it, flushed unless deferred, and closes it: 0, or the error. What a fill throws
// removes the file first.
int fill_new_file(int dir, const std::string& name, UniqueFd& fd, const NewFile& f, const Content& content,
                  const WriteRules& how, const fs::path& shown) {
  // Before the mode: a change of owner may clear the set-id bits.
  if (f.ids) {
    if (const int err = give_owner_or_group(fd.get(), *f.ids, f.owner_required); err != 0) return err;
  }
  if (f.mode && ::fchmod(fd.get(), static_cast<mode_t>(*f.mode & 07777)) != 0) return errno;
  if (content.fill != nullptr) {
    try {
      NewFileSink sink(fd.get(), shown);
      (*content.fill)(sink);
    } catch (...) {
      fd.close();
      ::unlinkat(dir, name.c_str(), 0);
      throw;
    }
  } else if (const int err = write_fd_all(fd.get(), content.bytes); err != 0) {
    return err;
  }
  if (!how.defer_flush && ::fsync(fd.get()) != 0) return errno;
  return fd.close() != 0 ? errno : 0;
}

// The file of a place in a staged folder (LockedFileKind::Staged): made under its own name,
// exclusively, and written there.
struct stat write_staged(int dir, const Place& p, const Content& content, const WriteRules& how) {
  if (p.exists) fail(p.shown, EEXIST);
  const NewFile f = new_file(p, how);
  UniqueFd fd(::openat(dir, p.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       f.mode ? 0600 : 0666));
  if (!fd.valid()) fail(p.shown, errno);
  if (const int err = fill_new_file(dir, p.name, fd, f, content, how, p.shown); err != 0) {
    fd.close();
    ::unlinkat(dir, p.name.c_str(), 0);
    fail(p.shown, err);
  }
  struct stat st {};
  if (::fstatat(dir, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(p.shown, errno);
  if (!how.defer_flush) detail::sync_folder(dir, p.dir_shown);
  return st;
}

}  // namespace

// What a write of FilesBeneath::write_if or FilesBeneath::create asks before its file takes the
// place: whether the file there may be replaced (`still`), or that none be there (`create_only`).
struct FilesBeneath::PlaceCheck {
  const StillAsExpected* still = nullptr;
  bool create_only = false;
};

namespace {

// Writes `content` into the file of the place found in the folder `dir` and returns its status
// as the write left it; none when `check` keeps the file there as it is.
std::optional<struct stat> write_place(int dir, const Place& p, const Content& content, const WriteRules& how,
                                       const FilesBeneath::PlaceCheck* check = nullptr) {
  if (how.staged) return write_staged(dir, p, content, how);
  const bool create_only = check != nullptr && check->create_only;
  // A file made meanwhile stays; anything else there is refused as every write refuses it.
  if (create_only && p.exists && S_ISREG(p.st.st_mode)) return std::nullopt;
  check_existing(p, how);
  const NewFile f = new_file(p, how);
  auto [tmp, fd] = make_temporary(dir, p, f.mode.has_value());
  // Held while it is written, so that what a stopped write leaves is told from a write going
  // on; unless no other writer can be there. The lock lasts until the rename: the file is
  // closed before (so that a failed write-back is seen), the lock's own descriptor after.
  std::optional<FileLock> held;
  if (!how.others_locked_out) held = FileLock::try_lock(UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)), p.shown);
  auto abandon = [&, &tmp = tmp, &fd = fd](int err) {
    fd.close();
    ::unlinkat(dir, tmp.c_str(), 0);
    fail(p.shown, err);
  };
  if (const int err = fill_new_file(dir, tmp, fd, f, content, how, p.shown); err != 0) abandon(err);
  test_hold_point("temporary-written", p.name);
  // Asked right before the rename: what the caller expects there is looked at as late as can be.
  if (check != nullptr && check->still != nullptr && !(*check->still)(dir, p.name)) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::nullopt;
  }
  if (const int err = put_in_place(dir, p, tmp, how.no_replace || create_only); err != 0) {
    if (err == EEXIST && create_only) {
      ::unlinkat(dir, tmp.c_str(), 0);
      return std::nullopt;
    }
    abandon(err);
  }
  struct stat st {};
  // The file just renamed into place; its status as the rename left it.
  if (::fstatat(dir, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(p.shown, errno);
  if (!how.defer_flush) detail::sync_folder(dir, p.dir_shown);
  return st;
}

void check_place(const Place& p, const fs::path& base, const WriteRules& how) {
  check_existing(p, how);
  detail::check_folder_writable(p, base);
  detail::check_replaceable(p);
  // Keeping another user's ownership takes the right to give files away.
  if (how.keep_owner && p.exists && ::geteuid() != 0 && p.st.st_uid != ::geteuid()) fail(p.shown, EPERM);
}

// Writes `content` into the place found and flushes or notes its folder.
void write_found(const Place& p, const Content& content, const WriteRules& how) {
  if (!how.staged && !p.made) detail::sweep_own_leftovers(p.dir.get(), p.name);
  (void)write_place(p.dir.get(), p, content, how);
  if (how.defer_flush) detail::defer_flush_of(p.dir.get(), p.dir_shown);
}

void write_to(const fs::path& path, const Content& content, const WriteOptions& options) {
  const fs::path target = written_file(path, options);
  const WriteRules how = rules_for(target, options);
  write_found(detail::walk_path(target, making_for(how)), content, how);
}

void write_beneath(const fs::path& base, const fs::path& relative, const Content& content, Links links,
                   const WriteOptions& options) {
  const WriteRules how = rules_for(base / relative, options);
  write_found(detail::walk(WalkBase{base}, relative, links, making_for(how)), content, how);
}

}  // namespace

fs::path written_file(const fs::path& path, const WriteOptions& how) {
  return how.rules().through_link ? detail::link_target(path) : path;
}

void write_file(const fs::path& path, std::string_view bytes, const WriteOptions& how) {
  write_to(path, Content{bytes}, how);
}

void write_file(const fs::path& path, const FileFill& fill, const WriteOptions& how) {
  write_to(path, Content{{}, &fill}, how);
}

void write_file_beneath(const fs::path& base, const fs::path& relative, std::string_view bytes, Links links,
                        const WriteOptions& how) {
  write_beneath(base, relative, Content{bytes}, links, how);
}

void write_file_beneath(const fs::path& base, const fs::path& relative, const FileFill& fill, Links links,
                        const WriteOptions& how) {
  write_beneath(base, relative, Content{{}, &fill}, links, how);
}

FilesBeneath::FilesBeneath(fs::path base, const WriteOptions& how)
    : base_(std::move(base)), how_(rules_for(base_ / "x", how)) {}

FilesBeneath::FilesBeneath(const LockedFolder& folder, LockedFileKind kind)
    : base_(folder.shown()), base_fd_(folder.fd()), how_(rules_in(folder, kind)) {}

struct stat FilesBeneath::write(std::string_view relative, std::string_view bytes) {
  return *write_content(relative, bytes, nullptr, nullptr);
}

struct stat FilesBeneath::write(std::string_view relative, const FileFill& fill) {
  return *write_content(relative, {}, &fill, nullptr);
}

std::optional<struct stat> FilesBeneath::write_if(std::string_view relative, std::string_view bytes,
                                                  const StillAsExpected& still) {
  const PlaceCheck check{&still, false};
  return write_content(relative, bytes, nullptr, &check);
}

std::optional<struct stat> FilesBeneath::create(std::string_view relative, std::string_view bytes) {
  const PlaceCheck check{nullptr, true};
  return write_content(relative, bytes, nullptr, &check);
}

std::optional<struct stat> FilesBeneath::write_content(std::string_view relative, std::string_view bytes,
                                                       const FileFill* fill, const PlaceCheck* check) {
  const Content content{bytes, fill};
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  Place p;
  p.name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (p.name.empty() || p.name == "." || relative.find("..") != std::string_view::npos ||
      (!relative.empty() && relative.front() == '/')) {
    // What the walk makes of it: a refusal, or the error of a name that is no file.
    const Place whole = detail::walk(WalkBase{base_, base_fd_}, fs::path(std::string(relative)), Links::None,
                                     making_for(how_));
    const std::optional<struct stat> st = write_place(whole.dir.get(), whole, content, how_, check);
    if (how_.defer_flush) detail::defer_flush_of(whole.dir.get(), whole.dir_shown);
    return st;
  }
  if (!folder_.valid() || folder != folder_name_) {
    folder_.close();
    Place reached =
        detail::walk(WalkBase{base_, base_fd_}, fs::path(std::string(folder)), Links::None, making_for(how_), true);
    folder_ = std::move(reached.dir);
    folder_name_ = std::string(folder);
    folder_shown_ = std::move(reached.dir_shown);
    folder_made_ = reached.made || how_.staged;
    if (swept_.insert(folder_name_).second && !folder_made_) detail::list_write_temporaries(folder_.get(), folder_name_, leftovers_);
    if (how_.defer_flush) detail::defer_flush_of(folder_.get(), folder_shown_);
  }
  p.dir_shown = folder_shown_;
  p.shown = folder_shown_ / p.name;
  // In a folder this writer made, only its own files are; a staged file is made exclusively.
  if (folder_made_) return write_place(folder_.get(), p, content, how_, check);
  if (!leftovers_.empty()) {
    const auto [from, to] = leftovers_.equal_range(folder_name_ + "/" + p.name.substr(0, 200));
    for (auto it = from; it != to; ++it) detail::remove_unheld_temporary(folder_.get(), it->second);
    leftovers_.erase(from, to);
  }
  if (::fstatat(folder_.get(), p.name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) == 0) {
    p.exists = true;
    if (S_ISLNK(p.st.st_mode)) throw LinkRefusedError(p.shown.string() + ": refusing to write through a symbolic link");
  } else if (errno != ENOENT) {
    fail(p.shown, errno);
  }
  return write_place(folder_.get(), p, content, how_, check);
}

void create_folders_beneath(const fs::path& base, const fs::path& relative, Links links) {
  detail::walk(WalkBase{base}, relative, links, FolderMaking{true, FolderMode::Ordinary, std::nullopt}, true);
}

void create_folders_beneath(const LockedFolder& folder, const fs::path& relative) {
  detail::walk(WalkBase{folder.shown(), folder.fd()}, relative, Links::None,
               making_for(rules_in(folder, LockedFileKind::WorkingFile)), true);
}

bool is_folder_beneath(const fs::path& base, const fs::path& relative, Links links) {
  try {
    return !detail::walk(WalkBase{base}, relative, links, FolderMaking{}, true).missing;
  } catch (const IoError& e) {
    if (e.errnum() == ENOTDIR) return false;
    throw;
  }
}

void check_write_beneath(const fs::path& base, const fs::path& relative, Links links, const WriteOptions& how) {
  check_place(detail::walk(WalkBase{base}, relative, links, FolderMaking{}), base, how.rules());
}

void check_write(const fs::path& path, const WriteOptions& how) {
  const fs::path target = written_file(path, how);
  check_place(detail::walk_path(target, FolderMaking{}), target.parent_path(), how.rules());
}

void check_folder_write(const fs::path& dir) {
  detail::check_folder_writable(detail::walk(WalkBase{dir}, fs::path(), Links::None, FolderMaking{}, true), dir);
}

std::optional<std::string> read_file_beneath(const fs::path& base, const fs::path& relative, std::size_t max_bytes,
                                             Links links) {
  const Place p = detail::walk(WalkBase{base}, relative, links, FolderMaking{});
  if (p.missing || !p.exists) return std::nullopt;
  if (S_ISDIR(p.st.st_mode)) fail(p.shown, EISDIR);
  if (!S_ISREG(p.st.st_mode)) throw NotRegularFileError(p.shown.string() + ": not a regular file");
  // Non-blocking, so that a FIFO standing there cannot hold the open.
  UniqueFd fd(::openat(p.dir.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    fail(p.shown, errno);
  }
  try {
    return read_regular_fd(fd.get(), max_bytes);
  } catch (const Error& e) {
    throw Error(p.shown.string(), e);
  }
}

}  // namespace hv::core

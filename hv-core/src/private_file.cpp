#include "hv/core/private_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// At most this many threads flush folders at once.
constexpr std::size_t kFlushThreads = 16;

[[noreturn]] void fail(const fs::path& path, int err) { throw IoError(path.string() + ": " + os_error_text(err), err); }

[[noreturn]] void refuse_outside(const fs::path& path, std::string_view why) {
  throw OutsideBaseError(path.string() + ": " + std::string(why));
}

// The mode of folders made for ordinary files: 0777 less the umask.
constexpr mode_t kFolderMode = 0777;
// The mode of folders made for private files (no bits for group or others): exactly this,
// whatever the umask.
constexpr mode_t kPrivateFolderMode = 0700;

// The mode of the folders made on the way to a file written as `how` says.
mode_t folder_mode_for(const WriteOptions& how) {
  return how.mode && (*how.mode & 077) == 0 ? kPrivateFolderMode : kFolderMode;
}

// Makes the folder `name` in `dir` (AT_FDCWD: a path) with `mode`: 0 or the error. A private
// folder is given its mode outright, so that no umask (000 included) widens or narrows it;
// the link check keeps a folder swapped for a link meanwhile from passing the mode on.
int make_folder_at(int dir, const char* name, mode_t mode) {
  if (::mkdirat(dir, name, mode) != 0) return errno;
  if (mode != kFolderMode && ::fchmodat(dir, name, mode, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

// Creates `dir` and its missing ancestors, as the system resolves them; a failure names the
// folder that could not be made.
void make_folders(const fs::path& dir, mode_t mode = kFolderMode) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (part.empty() || part == "." || part == "..") continue;
    const int err = make_folder_at(AT_FDCWD, at.c_str(), mode);
    if (err == 0) continue;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) fail(at, ENOTDIR);
      continue;
    }
    fail(at, err);
  }
}

// The first part of `dir` that is there and is no folder (`dir` itself when none is).
fs::path first_non_folder(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return at;
  }
  return dir;
}

UniqueFd open_folder(const fs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Gives the entry `name` of `dir`, just made by this process, the owner and group asked for, or
// only the group where the process may give no more; a refusal leaves the process's own.
void give_ids_at(int dir, const std::string& name, const WriteOptions::Ids& ids) {
  if (::fchownat(dir, name.c_str(), ids.uid, ids.gid, AT_SYMLINK_NOFOLLOW) == 0) return;
  ::fchownat(dir, name.c_str(), static_cast<uid_t>(-1), ids.gid, AT_SYMLINK_NOFOLLOW);
}

// Where a file is, once the folders on the way were walked.
struct Place {
  UniqueFd dir;         // the folder holding the file; with `missing`, the deepest folder there is
  fs::path dir_shown;   // that folder in messages
  std::string name;     // the file's name in `dir`
  fs::path shown;       // the file in messages
  bool missing = false; // a folder on the way (or the base) does not exist; nothing was created
  bool made = false;    // `dir` is a folder this walk made
  bool exists = false;  // the file exists; `st` is its status (not followed)
  struct stat st {};
};

std::string read_link_at(int dir, const std::string& name, const fs::path& shown) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) fail(shown, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) fail(shown, ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
}

// The absolute path of an open folder, as the system names it.
std::string real_path_of(int fd, const fs::path& shown) {
  std::string buf(4096, '\0');
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n > 0 && static_cast<std::size_t>(n) < buf.size() && buf[0] == '/') {
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(shown, ec);
  if (ec) fail(shown, ec.value());
  return real.string();
}

// The part of the absolute `target` below `base` ("" for the base itself); none when the
// target lies elsewhere.
std::optional<std::string> below(const std::string& base, const std::string& target) {
  if (base == "/") return target.substr(1);
  if (target.compare(0, base.size(), base) != 0) return std::nullopt;
  if (target.size() == base.size()) return std::string();
  if (target[base.size()] != '/') return std::nullopt;
  return target.substr(base.size() + 1);
}

// The part below the base (known by its real path) of an absolute link target; none when it
// leads elsewhere. A target may name the base by another path than its real one (a root given
// as a link, and named so by the image's own links): its leading parts are resolved as the
// system resolves them, the shortest first, until one is the base or lies inside it; what
// follows is left to the walk.
std::optional<std::string> beneath_part(const std::string& base_real, const std::string& target) {
  if (std::optional<std::string> rest = below(base_real, target)) return rest;
  const std::vector<std::string> parts = path_names(target);
  fs::path prefix = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix /= parts[i];
    std::error_code ec;
    const fs::path real = fs::canonical(prefix, ec);
    if (ec) return std::nullopt;
    if (std::optional<std::string> rest = below(base_real, real.string())) {
      for (std::size_t j = i + 1; j < parts.size(); ++j) *rest += (rest->empty() ? "" : "/") + parts[j];
      return rest;
    }
  }
  return std::nullopt;
}

// A walk from a base folder to base/relative, one name at a time (FolderWalk), taking links
// as `links` says. With `create`, missing folders are made on the way (the base as the system
// resolves it, those below it as `links` says); without, a missing one ends the walk with
// `missing`.
class Walker {
 public:
  Walker(const fs::path& base, const fs::path& relative, Links links, bool create, mode_t folder_mode,
         const std::optional<WriteOptions::Ids>& ids = std::nullopt)
      : base_(base),
        base_path_(base.empty() ? fs::path(".") : base),
        links_(links),
        create_(create),
        folder_mode_(folder_mode),
        ids_(ids) {
    place_.shown = base / relative;
    if (links == Links::None && relative.has_root_path()) refuse_outside(place_.shown, "leads outside " + base_path_.string());
    for (std::string& part : path_names(relative.native())) {
      if (links == Links::None && part == "..") refuse_outside(place_.shown, "leads outside " + base_path_.string());
      todo_.push_back(std::move(part));
    }
  }

  // With `all_folders`, every part of the relative path is a folder and the place's `dir` is
  // the last one.
  Place run(bool all_folders) {
    if (!open_base()) return std::move(place_);
    int steps = 0;
    while (!todo_.empty()) {
      if (++steps > 4096) fail(shown(""), ELOOP);
      std::string name = std::move(todo_.front());
      todo_.pop_front();
      if (name == "..") {
        step_up();
        continue;
      }
      const bool last = todo_.empty() && !all_folders;
      struct stat st {};
      if (::fstatat(folders_->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err != ENOENT) fail(shown(name), err);
        if (last) return finish(std::move(name));
        if (!create_) {
          place_.missing = true;
          return finish(std::string());
        }
        make_folder(std::move(name));
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        step_link(name, last);
        continue;
      }
      if (last) {
        place_.exists = true;
        place_.st = st;
        return finish(std::move(name));
      }
      // A folder swapped for a link since the look is not followed (ELOOP or ENOTDIR).
      if (const int err = folders_->down(name); err != 0) fail(shown(name), err);
      place_.made = made_ == name;
      made_.clear();
    }
    if (!all_folders) fail(place_.shown, EISDIR);  // the path names the base itself
    return finish(std::string());
  }

 private:
  // Opens the base (made first with `create`); false, with the place marked missing, when it
  // is not there.
  bool open_base() {
    base_fd_ = open_folder(base_path_);
    if (!base_fd_.valid() && (errno == ENOENT || errno == ENOTDIR) && create_) {
      // Names the folder that is missing and cannot be made, or the file in the way.
      make_folders(base_path_, folder_mode_);
      base_fd_ = open_folder(base_path_);
      place_.made = true;
    }
    if (!base_fd_.valid()) {
      const int err = errno;
      if (err == ENOTDIR) fail(first_non_folder(base_path_), err);
      if (err != ENOENT) fail(base_path_, err);
      place_.missing = true;
      place_.dir_shown = base_path_;
      return false;
    }
    if (links_ == Links::Beneath) base_real_ = real_path_of(base_fd_.get(), base_path_);
    folders_.emplace(base_fd_.get());
    return true;
  }

  fs::path shown(std::string_view last) const {
    fs::path p = base_;
    for (const std::string& n : folders_->names()) p /= n;
    if (!last.empty()) p /= std::string(last);
    return p;
  }

  Place finish(std::string name) {
    place_.dir_shown = shown("");
    if (!name.empty()) place_.shown = shown(name);
    place_.name = std::move(name);
    place_.dir = folders_->at_base() ? std::move(base_fd_) : folders_->release();
    return std::move(place_);
  }

  // The ".." step: never above the base.
  void step_up() {
    place_.made = false;
    if (!folders_->up()) refuse_outside(via_link_ ? *via_link_ : shown(".."), "a link leads outside " + base_path_.string());
  }

  // Makes the missing folder `name` and looks at it again: it may be a link made meanwhile.
  void make_folder(std::string name) {
    if (const int err = make_folder_at(folders_->fd(), name.c_str(), folder_mode_); err == 0) {
      made_ = name;
      if (ids_) give_ids_at(folders_->fd(), name, *ids_);
    } else if (err != EEXIST) {
      fail(shown(name), err);
    }
    todo_.push_front(std::move(name));
  }

  // A link met on the way (or at the file, when `last`): its target's names go first, from
  // where the link is or, for an absolute one, from the base; one leading out is refused.
  void step_link(const std::string& name, bool last) {
    const fs::path link = shown(name);
    if (links_ != Links::Beneath) throw LinkRefusedError(link.string() + ": refusing to write through a symbolic link");
    if (++followed_ > kMaxLinks) fail(link, ELOOP);
    const std::string target = read_link_at(folders_->fd(), name, link);
    std::vector<std::string> parts = path_names(target);
    if (!target.empty() && target.front() == '/') {
      const std::optional<std::string> rest = beneath_part(base_real_, target);
      if (!rest) refuse_outside(link, "a link leads outside " + base_path_.string());
      folders_->restart();
      parts = path_names(*rest);
    }
    if (parts.empty() && last) fail(link, EISDIR);  // the link names the base itself
    place_.made = false;
    made_.clear();
    todo_.insert(todo_.begin(), parts.begin(), parts.end());
    via_link_ = link;
  }

  const fs::path& base_;
  const fs::path base_path_;
  const Links links_;
  const bool create_;
  const mode_t folder_mode_;  // of the folders the walk makes
  const std::optional<WriteOptions::Ids> ids_;
  Place place_;
  UniqueFd base_fd_;
  std::string base_real_;  // Links::Beneath: the base's real path
  std::optional<FolderWalk> folders_;
  std::deque<std::string> todo_;
  std::optional<fs::path> via_link_;  // the last link followed, named when ".." leaves the base
  std::string made_;                  // the folder the walk has just made, until it goes down into it
  int followed_ = 0;
};

Place walk(const fs::path& base, const fs::path& relative, Links links, bool create, bool all_folders = false,
           mode_t folder_mode = kFolderMode, const std::optional<WriteOptions::Ids>& ids = std::nullopt) {
  return Walker(base, relative, links, create, folder_mode, ids).run(all_folders);
}

// The place of a path the user typed: its folder as the system resolves it, the file itself
// not followed.
Place walk_path(const fs::path& path, bool create, mode_t folder_mode = kFolderMode) {
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") fail(path, EISDIR);
  return walk(path.parent_path(), path.filename(), Links::None, create, false, folder_mode);
}

// The file a link at `path` leads to, through a chain of links (the system's limit on their
// number holds); `path` itself when it is no link.
fs::path link_target(const fs::path& path) {
  fs::path at = path;
  for (int followed = 0;; ++followed) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (followed == kMaxLinks) fail(path, ELOOP);
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) fail(at, ec.value());
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
}

// A random number drawn once per process; the names of its temporary files follow from it.
std::uint64_t temp_name_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    return r;
  }();
  return seed;
}

std::string temp_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  // The seed and a count mixed (splitmix64): a new name for every write of the process,
  // another process's names unlike it, and no system call for each.
  std::uint64_t r = temp_name_seed() + (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ull;
  r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
  r ^= r >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kHex[(r >> (i * 4)) & 0xF];
  // Room for the suffix within the longest name a folder holds.
  return "." + name.substr(0, 200) + "." + suffix + ".tmp";
}

// Lists, into `into`, the temporary files of writes in the folder `dir` (`folder` below the
// base): each under "{folder}/{its target's name}".
void list_write_temporaries(int dir, std::string_view folder,
                            std::multimap<std::string, std::string, std::less<>>& into) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return;
  }
  while (const struct dirent* e = ::readdir(d)) {
    if (e->d_type == DT_DIR || !is_write_temporary(e->d_name)) continue;
    into.emplace(std::string(folder) + "/" + std::string(write_temporary_target(e->d_name)), e->d_name);
  }
  ::closedir(d);
}

// Removes the temporary file `name` of the folder `dir` when it is what a stopped write left:
// a regular file that no process holds locked (a writer holds its own while it writes it).
// The writer's lock comes just after the file: a temporary still empty is removed only once it
// is 10 seconds old.
void remove_unheld_temporary(int dir, const std::string& name) {
  const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A writer locks its temporary right after making it: one made this moment and still empty
  // may be in between, and is left until it is older.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (st.st_size == 0 && now.tv_sec - st.st_ctim.tv_sec < 10) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  ::unlinkat(dir, name.c_str(), 0);
}

// Removes what stopped writes of the place's file left beside it, and nothing else.
void sweep_own_leftovers(const Place& p) {
  std::multimap<std::string, std::string, std::less<>> leftovers;
  list_write_temporaries(p.dir.get(), "", leftovers);
  const auto [from, to] = leftovers.equal_range("/" + p.name.substr(0, 200));
  for (auto it = from; it != to; ++it) remove_unheld_temporary(p.dir.get(), it->second);
}

void check_existing(const Place& p, const WriteOptions& how) {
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

// Flushes the folder `dir` (shown as `shown`), so that the renamed entry is on the device too.
// A folder this user may not read is left to the system's own flush; a file system that
// cannot flush a folder has nothing to flush.
void sync_folder(int dir, const fs::path& shown) {
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) fail(shown, errno);
}

// The folders written into with `defer_flush` and not flushed yet, each once (by its device
// and inode), by the path it was reached by: kept open, a pull's thousands of folders would
// take the process's descriptors.
struct DeferredFlushes {
  std::mutex lock;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<fs::path> folders;
};

DeferredFlushes& deferred_flushes() {
  static DeferredFlushes* flushes = new DeferredFlushes;  // used until the process ends
  return *flushes;
}

void defer_flush_of(int dir, const fs::path& shown) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return;
  DeferredFlushes& d = deferred_flushes();
  const std::lock_guard<std::mutex> hold(d.lock);
  if (d.seen.emplace(st.st_dev, st.st_ino).second) d.folders.push_back(shown);
}

// The owner, group and mode the new file of `p` is given; -1 where the process's own stay.
struct NewFileIds {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::optional<unsigned> mode;
  bool ids_optional = false;  // a refusal to give them away is no failure
};

NewFileIds new_file_ids(const Place& p, const WriteOptions& how) {
  NewFileIds ids;
  ids.mode = how.mode;
  if ((how.keep_owner || how.keep_mode) && p.exists) ids.mode = static_cast<unsigned>(p.st.st_mode & 07777);
  if ((how.keep_owner || how.keep_ids) && p.exists) {
    ids.uid = p.st.st_uid;
    ids.gid = p.st.st_gid;
    ids.ids_optional = !how.keep_owner;
  } else if (how.new_ids && !p.exists) {
    ids.uid = how.new_ids->uid;
    ids.gid = how.new_ids->gid;
    ids.ids_optional = true;
  }
  if (how.group) ids.gid = static_cast<gid_t>(*how.group);
  return ids;
}

// Makes the temporary file of a write into the place's folder `dir`: its name and descriptor,
// locked unless no other writer can be there.
std::pair<std::string, UniqueFd> make_temporary(int dir, const Place& p, bool exact_mode, bool lock) {
  std::string tmp;
  UniqueFd fd;
  int open_error = 0;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = temp_name(p.name);
    // O_EXCL never follows a link planted at the name; O_NOFOLLOW states it.
    fd = UniqueFd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           exact_mode ? 0600 : 0666));
    open_error = errno;
    if (!fd.valid() && open_error != EEXIST) break;
  }
  if (!fd.valid()) fail(p.shown, open_error);
  // Held while it is written: what a stopped write leaves is told from a write going on.
  if (lock) ::flock(fd.get(), LOCK_EX | LOCK_NB);
  return {std::move(tmp), std::move(fd)};
}

// Gives the open new file its owner and group: 0, or the error.
int give_ids(int fd, const NewFileIds& ids) {
  if (ids.uid == static_cast<uid_t>(-1) && ids.gid == static_cast<gid_t>(-1)) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const bool same = (ids.uid == static_cast<uid_t>(-1) || ids.uid == st.st_uid) &&
                    (ids.gid == static_cast<gid_t>(-1) || ids.gid == st.st_gid);
  if (same || ::fchown(fd, ids.uid, ids.gid) == 0) return 0;
  const int err = errno;
  if (err != EPERM || !ids.ids_optional) return err;
  // A member of the group may give a file its group, not its owner: a file of a shared working
  // copy keeps its group.
  if (ids.gid != static_cast<gid_t>(-1) && ids.gid != st.st_gid) ::fchown(fd, static_cast<uid_t>(-1), ids.gid);
  return 0;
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

// Gives the new file `name` of `dir`, open as `fd`, its owner, group and mode and writes it
// (`fill` when there is one, else `bytes`), flushed unless deferred, and closes it: 0, or the
// error. What `fill` throws removes the file first.
int fill_new_file(int dir, const std::string& name, UniqueFd& fd, const NewFileIds& ids, std::string_view bytes,
                  const FileFill* fill, const WriteOptions& how, const fs::path& shown) {
  // Before the mode: a change of owner may clear the set-id bits.
  if (const int err = give_ids(fd.get(), ids); err != 0) return err;
  if (ids.mode && ::fchmod(fd.get(), static_cast<mode_t>(*ids.mode & 07777)) != 0) return errno;
  if (fill != nullptr) {
    try {
      NewFileSink sink(fd.get(), shown);
      (*fill)(sink);
    } catch (...) {
      fd.close();
      ::unlinkat(dir, name.c_str(), 0);
      throw;
    }
  } else if (const int err = write_fd_all(fd.get(), bytes); err != 0) {
    return err;
  }
  if (!how.defer_flush && ::fsync(fd.get()) != 0) return errno;
  return fd.close() != 0 ? errno : 0;
}

// The file of a place in a staged folder (WriteOptions::staged): made under its own name,
// exclusively, and written there.
struct stat write_staged(int dir, const Place& p, std::string_view bytes, const FileFill* fill,
                         const WriteOptions& how) {
  if (p.exists) fail(p.shown, EEXIST);
  const NewFileIds ids = new_file_ids(p, how);
  UniqueFd fd(::openat(dir, p.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       ids.mode ? 0600 : 0666));
  if (!fd.valid()) fail(p.shown, errno);
  if (const int err = fill_new_file(dir, p.name, fd, ids, bytes, fill, how, p.shown); err != 0) {
    fd.close();
    ::unlinkat(dir, p.name.c_str(), 0);
    fail(p.shown, err);
  }
  struct stat st {};
  if (::fstatat(dir, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(p.shown, errno);
  if (!how.defer_flush) sync_folder(dir, p.dir_shown);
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

// Writes the file of the place found in the folder `dir` (`fill` when there is one, else `bytes`)
// and returns its status as the write left it; none when `check` keeps the file there as it is.
std::optional<struct stat> write_place(int dir, const Place& p, std::string_view bytes, const FileFill* fill,
                                       const WriteOptions& how, const FilesBeneath::PlaceCheck* check = nullptr) {
  if (how.staged) return write_staged(dir, p, bytes, fill, how);
  const bool create_only = check != nullptr && check->create_only;
  // A file made meanwhile stays; anything else there is refused as every write refuses it.
  if (create_only && p.exists && S_ISREG(p.st.st_mode)) return std::nullopt;
  check_existing(p, how);
  const NewFileIds ids = new_file_ids(p, how);
  const bool lock = !how.others_locked_out;
  auto [tmp, fd] = make_temporary(dir, p, ids.mode.has_value(), lock);
  // The temporary's lock lasts until it is renamed: the file is closed before (so that a failed
  // write-back is seen), this copy of its descriptor after.
  const UniqueFd held(lock ? ::dup(fd.get()) : -1);
  auto abandon = [&, &tmp = tmp, &fd = fd](int err) {
    fd.close();
    ::unlinkat(dir, tmp.c_str(), 0);
    fail(p.shown, err);
  };
  if (const int err = fill_new_file(dir, tmp, fd, ids, bytes, fill, how, p.shown); err != 0) abandon(err);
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
  if (!how.defer_flush) sync_folder(dir, p.dir_shown);
  return st;
}

// This user may make and rename files in the place's folder (or, when folders are missing,
// in the deepest one there is).
void check_folder_writable(const Place& p, const fs::path& base) {
  if (p.dir.valid()) {
    if (::faccessat(p.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(p.dir_shown, errno);
    return;
  }
  // The base itself is missing: the deepest ancestor there is.
  fs::path at = base.empty() ? fs::path(".") : base;
  for (;;) {
    const fs::path up = at.has_relative_path() ? at.parent_path() : at;
    at = up.empty() ? fs::path(".") : up;
    UniqueFd fd = open_folder(at);
    if (fd.valid()) {
      if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(at, errno);
      return;
    }
    if (errno != ENOENT) fail(at, errno);
    if (at == "." || at == at.root_path()) return;
  }
}

void check_place(const Place& p, const fs::path& base, const WriteOptions& how) {
  check_existing(p, how);
  check_folder_writable(p, base);
  // Keeping another user's ownership takes the right to give files away.
  if (how.keep_owner && p.exists && ::geteuid() != 0 && p.st.st_uid != ::geteuid()) fail(p.shown, EPERM);
}

}  // namespace

namespace {

// Writes the file of a place just walked to.
void write_walked(const Place& p, std::string_view bytes, const FileFill* fill, const WriteOptions& how) {
  if (!how.staged && !p.made) sweep_own_leftovers(p);
  (void)write_place(p.dir.get(), p, bytes, fill, how);
  if (how.defer_flush) defer_flush_of(p.dir.get(), p.dir_shown);
}

Place walk_to_write(const fs::path& path, const WriteOptions& how) {
  return walk_path(how.through_link ? link_target(path) : path, true, folder_mode_for(how));
}

}  // namespace

void write_file(const fs::path& path, std::string_view bytes, const WriteOptions& how) {
  write_walked(walk_to_write(path, how), bytes, nullptr, how);
}

void write_file(const fs::path& path, const FileFill& fill, const WriteOptions& how) {
  write_walked(walk_to_write(path, how), {}, &fill, how);
}

void write_file_beneath(const fs::path& base, const fs::path& relative, std::string_view bytes, Links links,
                        const WriteOptions& how) {
  write_walked(walk(base, relative, links, true, false, folder_mode_for(how), how.new_ids), bytes, nullptr, how);
}

void write_file_beneath(const fs::path& base, const fs::path& relative, const FileFill& fill, Links links,
                        const WriteOptions& how) {
  write_walked(walk(base, relative, links, true, false, folder_mode_for(how), how.new_ids), {}, &fill, how);
}

FilesBeneath::FilesBeneath(fs::path base, WriteOptions how) : base_(std::move(base)), how_(std::move(how)) {}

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
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  Place p;
  p.name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (p.name.empty() || p.name == "." || relative.find("..") != std::string_view::npos ||
      (!relative.empty() && relative.front() == '/')) {
    // What the walk makes of it: a refusal, or the error of a name that is no file.
    const Place whole =
        walk(base_, fs::path(std::string(relative)), Links::None, true, false, folder_mode_for(how_), how_.new_ids);
    const std::optional<struct stat> st = write_place(whole.dir.get(), whole, bytes, fill, how_, check);
    if (how_.defer_flush) defer_flush_of(whole.dir.get(), whole.dir_shown);
    return st;
  }
  if (!folder_.valid() || folder != folder_name_) {
    folder_.close();
    Place reached =
        walk(base_, fs::path(std::string(folder)), Links::None, true, true, folder_mode_for(how_), how_.new_ids);
    folder_ = std::move(reached.dir);
    folder_name_ = std::string(folder);
    folder_shown_ = std::move(reached.dir_shown);
    folder_made_ = reached.made || how_.staged;
    if (swept_.insert(folder_name_).second && !folder_made_) list_write_temporaries(folder_.get(), folder_name_, leftovers_);
    if (how_.defer_flush) defer_flush_of(folder_.get(), folder_shown_);
  }
  p.dir_shown = folder_shown_;
  p.shown = folder_shown_ / p.name;
  // In a folder this writer made, only its own files are; a staged file is made exclusively.
  if (folder_made_) return write_place(folder_.get(), p, bytes, fill, how_, check);
  if (!leftovers_.empty()) {
    const auto [from, to] = leftovers_.equal_range(folder_name_ + "/" + p.name.substr(0, 200));
    for (auto it = from; it != to; ++it) remove_unheld_temporary(folder_.get(), it->second);
    leftovers_.erase(from, to);
  }
  if (::fstatat(folder_.get(), p.name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) == 0) {
    p.exists = true;
    if (S_ISLNK(p.st.st_mode)) throw LinkRefusedError(p.shown.string() + ": refusing to write through a symbolic link");
  } else if (errno != ENOENT) {
    fail(p.shown, errno);
  }
  return write_place(folder_.get(), p, bytes, fill, how_, check);
}

std::string_view write_temporary_target(std::string_view temporary) {
  constexpr std::size_t kSuffix = 1 + 12 + 4;
  return temporary.substr(1, temporary.size() - 1 - kSuffix);
}

bool is_write_temporary(std::string_view name) {
  // "." + the target's name + "." + 12 hex digits + ".tmp"
  constexpr std::size_t kSuffix = 1 + 12 + 4;
  if (name.size() < 2 + kSuffix || name.front() != '.' || name.substr(name.size() - 4) != ".tmp") return false;
  const std::string_view digits = name.substr(name.size() - kSuffix + 1, 12);
  if (name[name.size() - kSuffix] != '.') return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void flush_deferred_writes() {
  DeferredFlushes& d = deferred_flushes();
  const std::lock_guard<std::mutex> hold(d.lock);
  // A folder renamed or removed since (a staged pristine tree swapped in) is flushed with the
  // folder that holds it, when that one was written into too.
  std::atomic<std::size_t> next{0};
  auto flush_some = [&] {
    for (std::size_t i = next++; i < d.folders.size(); i = next++) {
      const UniqueFd fd(::open(d.folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.valid()) ::fsync(fd.get());
    }
  };
  // Each flush waits for the device, not the processor, and flushes that wait together are
  // served together: 600 folders took 227 ms one by one, 49 ms from 16 threads (ext4 on a
  // virtual disk). A thread for every 32 folders, at most 16.
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(kFlushThreads, d.folders.size() / 32 + 1); ++t) {
    try {
      helpers.emplace_back(flush_some);
    } catch (const std::system_error&) {
      break;  // no more threads now: the others do it
    }
  }
  flush_some();
  for (std::thread& t : helpers) t.join();
  d.seen.clear();
  d.folders.clear();
}

void create_folders_beneath(const fs::path& base, const fs::path& relative, Links links,
                            const std::optional<WriteOptions::Ids>& new_ids) {
  walk(base, relative, links, true, true, kFolderMode, new_ids);
}

bool is_folder_beneath(const fs::path& base, const fs::path& relative, Links links) {
  try {
    return !walk(base, relative, links, false, true).missing;
  } catch (const IoError& e) {
    if (e.errnum() == ENOTDIR) return false;
    throw;
  }
}

void check_write_beneath(const fs::path& base, const fs::path& relative, Links links, const WriteOptions& how) {
  check_place(walk(base, relative, links, false), base, how);
}

void check_write(const fs::path& path, const WriteOptions& how) {
  const fs::path target = how.through_link ? link_target(path) : path;
  check_place(walk_path(target, false), target.parent_path(), how);
}

std::optional<std::string> read_file_beneath(const fs::path& base, const fs::path& relative, std::size_t max_bytes,
                                             Links links) {
  const Place p = walk(base, relative, links, false);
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

std::optional<FolderLock> FolderLock::try_take(const fs::path& dir) {
  make_folders(dir);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail(dir, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) fail(dir, errno);
  }
  return FolderLock(std::move(fd));
}

}  // namespace hv::core

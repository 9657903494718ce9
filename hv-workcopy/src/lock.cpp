// The working copy's lock, ROOT/.halvorn/lock, and the finish of a marker swap that was
// stopped between its renames.
#include "hv/cmd/workcopy/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <string_view>
#include <utility>

#include "hv/core/io.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/unique_fd.hpp"
#include "marker_swap.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::FileLock;
using hv::core::UniqueFd;

namespace {

// The locks this process holds, by the lock file's device and inode.
struct HeldLocks {
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> files;
};

HeldLocks& held_locks() {
  static HeldLocks* held = new HeldLocks;  // used until the process ends
  return *held;
}

[[noreturn]] void fail(const fs::path& path, int err) {
  throw hv::IoError(hv::core::path_text(path) + ": " + hv::os_error_text(err), err);
}

[[noreturn]] void busy(pid_t holder) {
  const std::string who = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
  throw WorkingCopyBusyError("another halvornctl command" + who +
                                 " is writing this working copy; run this one again once it has ended",
                             holder);
}

// One look for the lock: a lock, or none when another process holds it (`holder` then says
// who). `again` is set when the marker moved meanwhile (a swap finished): look again at once.
std::optional<FileLock> attempt(const fs::path& root, int root_fd, bool create, pid_t& holder, bool& again,
                                bool& made) {
  again = false;
  static constexpr std::array<const char*, 3> kMarkers = {kMarkerDir, kStagedMarkerDir, kOldMarkerDir};
  // Nothing of the marker is taken through a link, nor removed or replaced through one.
  for (const char* name : kMarkers) {
    struct stat st {};
    if (::fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) refuse_marker_link(root / name);
  }
  for (const char* name : kMarkers) {
    const bool in_place = std::string_view(name) == kMarkerDir;
    const fs::path marker = root / name;
    struct stat st {};
    if (::fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      fail(marker, errno);
    }
    if (S_ISLNK(st.st_mode)) refuse_marker_link(marker);
    if (!S_ISDIR(st.st_mode)) {
      if (in_place) fail(marker, ENOTDIR);
      continue;
    }
    // A folder beside the marker is a marker part way through a swap only when it holds a record.
    if (!in_place && !holds_record(root_fd, name)) continue;
    const UniqueFd marker_fd(::openat(root_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!marker_fd.valid()) {
      if (errno == ENOENT) return again = true, std::nullopt;  // moved since the look
      fail(marker, errno);
    }
    // The lock file is made when missing (a working copy made before it had none).
    UniqueFd fd(::openat(marker_fd.get(), kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == ELOOP) refuse_marker_link(marker / kLockFile);
      if (errno == ENOENT) return again = true, std::nullopt;  // moved since the look
      fail(marker / kLockFile, errno);
    }
    give_to_root_owner(fd.get(), root_fd);
    std::optional<FileLock> lock = FileLock::try_lock(std::move(fd), marker / kLockFile, &holder);
    if (!lock) return std::nullopt;
    if (!in_place) finish_marker_swap(root, root_fd);
    // The lock is the marker's only while its file is still the one in ROOT/.halvorn.
    struct stat now {};
    const std::string in_marker = std::string(kMarkerDir) + "/" + kLockFile;
    if (::fstatat(root_fd, in_marker.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && lock->is(now)) return lock;
    again = true;
    return std::nullopt;
  }
  if (!create) return std::nullopt;
  made = make_marker(root, root_fd) || made;
  again = true;
  return std::nullopt;
}

std::mutex new_ids_mutex;
std::optional<hv::core::WriteOptions::Ids> new_ids;

// What the working copy at `root_fd` gives its new files (working_copy_new_ids).
void note_root_owner(int root_fd) {
  struct stat st {};
  if (::fstat(root_fd, &st) != 0) return;
  const std::lock_guard<std::mutex> hold(new_ids_mutex);
  if (st.st_uid == ::geteuid() && st.st_gid == ::getegid()) {
    new_ids.reset();
  } else {
    new_ids = hv::core::WriteOptions::Ids{st.st_uid, st.st_gid};
  }
}

UniqueFd open_root(const fs::path& root, bool create, bool* made = nullptr) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT && create) {
    if (made != nullptr) *made = true;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) fail(root, ec.value());
    fd = UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd.valid() && !(errno == ENOENT && !create)) fail(root, errno);
  return fd;
}

}  // namespace

WorkingCopyLock::WorkingCopyLock(FileLock lock) : lock_(std::move(lock)) {
  struct stat st {};
  if (::fstat(lock_->fd(), &st) != 0) return;
  HeldLocks& h = held_locks();
  const std::lock_guard<std::mutex> hold(h.mutex);
  h.files.emplace(st.st_dev, st.st_ino);
}

WorkingCopyLock::WorkingCopyLock(WorkingCopyLock&& other) noexcept
    : lock_(std::move(other.lock_)), made_(std::move(other.made_)) {
  other.lock_.reset();
  other.made_.reset();
}

WorkingCopyLock::~WorkingCopyLock() {
  if (!lock_) return;
  if (made_) {
    // A marker made for this lock that holds nothing else when it is let go (a first pull that
    // failed) goes, with the folder made for it: the folder is left as it was found. Removed
    // while the lock is still held: a second writer then finds its lock file gone and looks again.
    std::error_code ec;
    const fs::path marker = made_->root / kMarkerDir;
    fs::directory_iterator entries(marker, ec);
    if (!ec && entries != fs::directory_iterator() && entries->path().filename() == kLockFile &&
        ++entries == fs::directory_iterator()) {
      ::unlink((marker / kLockFile).c_str());
      ::rmdir(marker.c_str());
      if (made_->root_too) ::rmdir(made_->root.c_str());
    }
  }
  struct stat st {};
  if (::fstat(lock_->fd(), &st) != 0) return;
  HeldLocks& h = held_locks();
  const std::lock_guard<std::mutex> hold(h.mutex);
  h.files.erase({st.st_dev, st.st_ino});
}

WorkingCopyLock WorkingCopyLock::take(const fs::path& root, const hv::core::LockWait& wait) {
  bool made_root = false;
  bool made_marker = false;
  const UniqueFd root_fd = open_root(root, true, &made_root);
  FileLock lock = hv::core::wait_for_lock(
      [&](pid_t& holder) -> std::optional<FileLock> {
        for (int looks = 0; looks < 16; ++looks) {
          bool again = false;
          std::optional<FileLock> got = attempt(root, root_fd.get(), true, holder, again, made_marker);
          if (got || !again) return got;
        }
        return std::nullopt;
      },
      wait, busy);
  note_root_owner(root_fd.get());
  WorkingCopyLock out(std::move(lock));
  if (made_marker) out.made_ = Made{root, made_root};
  hv::core::test_hold_point("working-copy-locked");
  return out;
}

std::optional<WorkingCopyLock> WorkingCopyLock::try_take(const fs::path& root) {
  const UniqueFd root_fd = open_root(root, false);
  if (!root_fd.valid()) return std::nullopt;
  pid_t holder = 0;
  for (int looks = 0; looks < 16; ++looks) {
    bool again = false;
    bool made = false;
    std::optional<FileLock> got = attempt(root, root_fd.get(), false, holder, again, made);
    if (got) {
      note_root_owner(root_fd.get());
      return WorkingCopyLock(std::move(*got));
    }
    if (!again) return std::nullopt;
  }
  return std::nullopt;
}

bool WorkingCopyLock::held(const fs::path& marker) {
  struct stat st {};
  if (::lstat((marker / kLockFile).c_str(), &st) != 0) return false;
  HeldLocks& h = held_locks();
  const std::lock_guard<std::mutex> hold(h.mutex);
  return h.files.contains({st.st_dev, st.st_ino});
}

bool may_write_cache(const fs::path& marker, std::optional<WorkingCopyLock>& hold) {
  if (WorkingCopyLock::held(marker)) return true;
  try {
    std::optional<WorkingCopyLock> got = WorkingCopyLock::try_take(marker.parent_path());
    if (!got) return false;
    hold.emplace(std::move(*got));
  } catch (const hv::Error&) {
    return false;  // only an accelerator: a lock that cannot be had leaves it unwritten
  }
  return true;
}

namespace {

// The working copy `require` finds from `start`, read again once its lock is held.
LockedWorkingCopy locked(const fs::path& start, WorkingCopy (*require)(const fs::path&)) {
  const fs::path root = require(start).root;
  WorkingCopyLock lock = WorkingCopyLock::take(root);
  WorkingCopy wc = require(start);
  if (wc.root != root) throw hv::Error("the working copy changed while this command waited for it; run it again");
  return LockedWorkingCopy{std::move(lock), std::move(wc)};
}

}  // namespace

std::optional<hv::core::WriteOptions::Ids> working_copy_new_ids() {
  const std::lock_guard<std::mutex> hold(new_ids_mutex);
  return new_ids;
}

LockedWorkingCopy lock_working_copy(const fs::path& start) { return locked(start, &require_working_copy); }

LockedWorkingCopy lock_whole_base(const fs::path& start) { return locked(start, &require_whole_base); }

}  // namespace hv::cmd

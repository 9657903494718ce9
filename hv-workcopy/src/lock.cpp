// The working copy's lock, ROOT/.halvorn/lock, the permit it gives, and the finish of what a
// stopped command left for the next writer (a new base recorded, a swap of the whole marker).
#include "hv/cmd/workcopy/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "hv/core/folders.hpp"
#include "hv/core/io.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/unique_fd.hpp"
#include "base_update.hpp"
#include "marker_swap.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::FileLock;
using hv::core::UniqueFd;

namespace {

constexpr std::array<const char*, 3> kMarkers = {kMarkerDir, kStagedMarkerDir, kOldMarkerDir};

// The permits of the locks this process holds, by the lock file's device and inode.
struct HeldLocks {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, const WritePermit*> files;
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

// The owner and group a lock file made in the working copy at `root_fd` is given: the root's.
std::optional<hv::core::OwnerIds> root_ids(int root_fd) {
  struct stat st {};
  if (::fstat(root_fd, &st) != 0) return std::nullopt;
  return hv::core::ids_to_give(st);
}

// One look for the lock: a lock, or none when another process holds it (`holder` then says
// who). `again` is set when the marker moved meanwhile (a swap finished): look again at once.
std::optional<FileLock> attempt(const fs::path& root, int root_fd, bool create, pid_t& holder, bool& again,
                                bool& made) {
  again = false;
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
    std::optional<FileLock> lock;
    try {
      lock = hv::core::try_lock_file(
          hv::core::LockFile{marker_fd.get(), kLockFile, marker / kLockFile, 0666, root_ids(root_fd), true}, &holder);
    } catch (const hv::IoError& e) {
      if (e.errnum() == ELOOP) refuse_marker_link(marker / kLockFile);
      if (e.errnum() == ENOENT) return again = true, std::nullopt;  // moved since the look
      throw;
    }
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

// The root folder, open; made when missing with `create` (and its missing folders), given the
// owner and group of the nearest folder there, as what is made beneath it is given the root's:
// run by root in a user's home, a new working copy is the user's.
UniqueFd open_root(const fs::path& root, bool create, bool* made = nullptr) {
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT && create) {
    if (made != nullptr) *made = true;
    hv::core::make_folders(root, hv::core::FolderMode::Ordinary, hv::core::ids_of_nearest_folder(root));
    fd = UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd.valid() && !(errno == ENOENT && !create)) fail(root, errno);
  return fd;
}

// Up to 16 looks at once (a marker swapped meanwhile is looked at again).
std::optional<FileLock> look(const fs::path& root, int root_fd, bool create, pid_t& holder, bool& made) {
  for (int looks = 0; looks < 16; ++looks) {
    bool again = false;
    std::optional<FileLock> got = attempt(root, root_fd, create, holder, again, made);
    if (got || !again) return got;
  }
  return std::nullopt;
}

bool is_regular_at(int dir, const std::string& relative) {
  struct stat st {};
  return ::fstatat(dir, relative.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path WritePermit::root_path() const {
  struct stat was {};
  struct stat now {};
  const fs::path& shown = root_.shown();
  if (::fstat(root_.fd(), &was) == 0 && ::stat(shown.c_str(), &now) == 0 && was.st_dev == now.st_dev &&
      was.st_ino == now.st_ino)
    return shown;
  // Moved: where the system finds the open folder now.
  std::string buf(4096, '\0');
  const std::string proc = "/proc/self/fd/" + std::to_string(root_.fd());
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return shown;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

fs::path WritePermit::folder_path() const {
  const fs::path proc = "/proc/self/fd/" + std::to_string(root_.fd());
  struct stat via {};
  struct stat held {};
  if (::stat(proc.c_str(), &via) == 0 && ::fstat(root_.fd(), &held) == 0 && via.st_dev == held.st_dev &&
      via.st_ino == held.st_ino)
    return proc;
  return root_path();
}

struct WorkingCopyLock::Held {
  explicit Held(FileLock l) : lock(std::move(l)) {}
  FileLock lock;
  std::unique_ptr<WritePermit> permit;
  // The marker (and the root folder) this lock made: removed at release when it holds nothing
  // but the lock file.
  std::optional<fs::path> made_in;
  bool made_root = false;
  std::pair<dev_t, ino_t> file{};
};

WorkingCopyLock::WorkingCopyLock(std::unique_ptr<Held> held) : held_(std::move(held)) {
  struct stat st {};
  if (::fstat(held_->lock.fd(), &st) != 0) return;
  held_->file = {st.st_dev, st.st_ino};
  HeldLocks& h = held_locks();
  const std::lock_guard<std::mutex> hold(h.mutex);
  h.files.insert_or_assign(held_->file, held_->permit.get());
}

WorkingCopyLock::WorkingCopyLock(WorkingCopyLock&& other) noexcept = default;

WorkingCopyLock::~WorkingCopyLock() {
  if (!held_) return;
  if (held_->made_in) {
    // A marker made for this lock that holds nothing else when it is let go (a first pull that
    // failed) goes, with the folder made for it: the folder is left as it was found. Removed
    // while the lock is still held: a second writer then finds its lock file gone and looks again.
    std::error_code ec;
    const fs::path& root = *held_->made_in;
    const fs::path marker = root / kMarkerDir;
    fs::directory_iterator entries(marker, ec);
    if (!ec && entries != fs::directory_iterator() && entries->path().filename() == kLockFile &&
        ++entries == fs::directory_iterator()) {
      ::unlink((marker / kLockFile).c_str());
      ::rmdir(marker.c_str());
      if (held_->made_root) ::rmdir(root.c_str());
    }
  }
  HeldLocks& h = held_locks();
  const std::lock_guard<std::mutex> hold(h.mutex);
  const auto it = h.files.find(held_->file);
  if (it != h.files.end() && it->second == held_->permit.get()) h.files.erase(it);
}

const WritePermit& WorkingCopyLock::permit() const { return *held_->permit; }

WorkingCopyLock WorkingCopyLock::take(const fs::path& root, const hv::core::LockWait& wait) {
  bool made_root = false;
  bool made_marker = false;
  UniqueFd root_fd = open_root(root, true, &made_root);
  FileLock lock = hv::core::wait_for_lock(
      [&](pid_t& holder) { return look(root, root_fd.get(), true, holder, made_marker); }, wait, busy);
  auto held = std::make_unique<Held>(std::move(lock));
  held->permit.reset(new WritePermit(held->lock, std::move(root_fd), root));
  if (made_marker) {
    held->made_in = root;
    held->made_root = made_root;
  }
  WorkingCopyLock out(std::move(held));
  // What a stopped command recorded and left for the next one to finish, before anything is read.
  finish_base_update(out.permit());
  hv::core::test_hold_point("working-copy-locked");
  return out;
}

std::optional<WorkingCopyLock> WorkingCopyLock::try_take(const fs::path& root) {
  UniqueFd root_fd = open_root(root, false);
  if (!root_fd.valid()) return std::nullopt;
  pid_t holder = 0;
  bool made = false;
  std::optional<FileLock> got = look(root, root_fd.get(), false, holder, made);
  if (!got) return std::nullopt;
  auto held = std::make_unique<Held>(std::move(*got));
  held->permit.reset(new WritePermit(held->lock, std::move(root_fd), root));
  return WorkingCopyLock(std::move(held));
}

const WritePermit* WorkingCopyLock::held_permit(const fs::path& marker) {
  struct stat st {};
  if (::lstat((marker / kLockFile).c_str(), &st) != 0) return nullptr;
  HeldLocks& h = held_locks();
  const std::lock_guard<std::mutex> hold(h.mutex);
  const auto it = h.files.find({st.st_dev, st.st_ino});
  return it == h.files.end() ? nullptr : it->second;
}

const WritePermit* cache_permit(const fs::path& marker, std::optional<WorkingCopyLock>& hold) {
  if (const WritePermit* own = WorkingCopyLock::held_permit(marker)) return own;
  // A marker beside its place (a swap an earlier version stopped) is the next writer's to put
  // back: taking the lock would finish the swap, which a reader never does.
  struct stat st {};
  if (marker.filename() != kMarkerDir || ::lstat(marker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  try {
    std::optional<WorkingCopyLock> got = WorkingCopyLock::try_take(marker.parent_path());
    if (!got) return nullptr;
    hold.emplace(std::move(*got));
  } catch (const hv::Error&) {
    return nullptr;  // only an accelerator: a lock that cannot be had leaves it unwritten
  }
  return &hold->permit();
}

std::optional<fs::path> find_working_copy_root(const fs::path& start) {
  for (fs::path dir = start;;) {
    const UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
      for (const char* name : kMarkers) {
        const std::string marker(name);
        if (is_regular_at(fd.get(), marker + "/" + kBaseRecordFile) ||
            is_regular_at(fd.get(), marker + "/" + kPullRecordFile))
          return dir;
      }
    }
    if (!dir.has_parent_path()) break;
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return std::nullopt;
}

fs::path working_copy_root(const fs::path& start) {
  if (std::optional<fs::path> root = find_working_copy_root(start)) return std::move(*root);
  throw hv::Error("not in a working copy (run `halvornctl spec pull` first)");
}

std::optional<pid_t> working_copy_writer(const fs::path& root) {
  const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return std::nullopt;
  for (const char* name : kMarkers) {
    const UniqueFd marker(::openat(root_fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!marker.valid()) continue;
    if (std::optional<pid_t> pid = hv::core::lock_holder_at(marker.get(), kLockFile)) return pid;
  }
  return std::nullopt;
}

void refuse_running_writer(const fs::path& root) {
  if (WorkingCopyLock::held_permit(root / kMarkerDir) != nullptr) return;  // this process is the writer
  if (const std::optional<pid_t> pid = working_copy_writer(root)) busy(*pid);
}

}  // namespace hv::cmd

#include "hv/core/file_lock.hpp"

#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/folders.hpp"
#include "hv/core/io.hpp"
#include "hv/core/random_name.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, int err) { throw IoError(path_text(path) + ": " + os_error_text(err), err); }

constexpr const char* kLockTable = "/proc/locks";
// The table lists every lock of the system; more than this is not read.
constexpr std::size_t kMaxLockTableBytes = std::size_t{16} << 20;

// Takes the lock of `fd` (exclusive, or shared) without waiting: 0, or the error (EWOULDBLOCK:
// held).
int take(int fd, int how) {
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The process id its holder noted in a lock file; 0 when there is none.
pid_t noted_holder(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  long pid = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, pid);
  if (ec != std::errc() || pid <= 0 || end == buf) return 0;
  return static_cast<pid_t>(pid);
}

// What the system's table of locks says of a file.
struct TableAnswer {
  enum { Held, Free, Unknown } state = Unknown;
  pid_t pid = 0;
};

// The exclusive flock held on the file `st` in the table at `table`. A table that cannot be
// read, or that lists a lock on the same inode number of another device (a file system whose
// files carry other device numbers than their mount: a subvolume, an overlay), cannot answer.
TableAnswer ask_table(const struct stat& st, const fs::path& table) {
  std::string text;
  try {
    text = read_file_bytes(table, kMaxLockTableBytes);
  } catch (const Error&) {
    return {};
  }
  TableAnswer answer{TableAnswer::Free, 0};
  const std::string ino = std::to_string(st.st_ino);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    // "N: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE START END"; a waiter's line has "->".
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = line.find(' ');
      words.push_back(line.substr(0, end));
      line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    if (words.size() < 6 || words[1] != "FLOCK" || words[3] != "WRITE") continue;
    const std::string_view where = words[5];
    const std::size_t last = where.rfind(':');
    if (last == std::string_view::npos || where.substr(last + 1) != ino) continue;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    if (where.substr(0, last) != device) {
      answer.state = TableAnswer::Unknown;
      continue;
    }
    pid_t pid = 0;
    std::from_chars(words[4].data(), words[4].data() + words[4].size(), pid);
    return TableAnswer{TableAnswer::Held, pid > 0 ? pid : 0};
  }
  return answer;
}

pid_t holder_of(int fd, const fs::path& table) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  const TableAnswer answer = ask_table(st, table);
  if (answer.state == TableAnswer::Held && answer.pid > 0) return answer.pid;
  return S_ISREG(st.st_mode) ? noted_holder(fd) : 0;
}

void note_holder(int fd) {
  const std::string line = std::to_string(::getpid()) + "\n";
  // Only a help for the message of a second writer: a failure changes nothing of the lock.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// Makes FileLock values for the functions of this file.
class LockTaker {
 public:
  static FileLock made(UniqueFd fd, const struct stat& st) { return FileLock(std::move(fd), st.st_dev, st.st_ino); }
};

namespace {

// Puts a new lock file of its own, locked already, in the place of the held one `old` (which
// has other links): the other names keep the old file as it is. The new lock, or none when it
// cannot be made (the old one is kept then: still a lock, only shared with the other names).
std::optional<FileLock> replace_linked(const LockFile& file, const struct stat& old) {
  const std::string tmp = "." + file.name.substr(0, 200) + "." + random_hex(12) + ".tmp";
  UniqueFd fd(::openat(file.dir, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old.st_mode & 07777));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (take(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0 ||
      give_owner_or_group(fd.get(), OwnerIds{old.st_uid, old.st_gid}) != 0 ||
      ::renameat(file.dir, tmp.c_str(), file.dir, file.name.c_str()) != 0) {
    ::unlinkat(file.dir, tmp.c_str(), 0);
    return std::nullopt;
  }
  return LockTaker::made(std::move(fd), st);
}

}  // namespace

std::chrono::milliseconds LockWait::limit_or(std::chrono::milliseconds fallback) {
  static const std::optional<std::chrono::milliseconds> given = []() -> std::optional<std::chrono::milliseconds> {
    const char* v = std::getenv("HALVORNCTL_LOCK_WAIT_MS");
    long ms = 0;
    if (v == nullptr || *v == '\0') return std::nullopt;
    const std::string_view text(v);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
  }();
  return given.value_or(fallback);
}

std::optional<FileLock> FileLock::try_lock(UniqueFd fd, const fs::path& shown) {
  if (const int err = take(fd.get(), LOCK_EX); err != 0) {
    if (err != EWOULDBLOCK) fail(shown, err);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(shown, errno);
  return FileLock(std::move(fd), st.st_dev, st.st_ino);
}

pid_t lock_holder_of(int fd) { return holder_of(fd, kLockTable); }

std::optional<FileLock> try_lock_file(const LockFile& file, pid_t* holder) {
  // A lock file replaced between the open and the lock (by a holder that gave it a file of its
  // own) is no longer the lock: looked for again.
  for (int looks = 0; looks < 16; ++looks) {
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (file.create ? O_CREAT : 0);
    UniqueFd fd(::openat(file.dir, file.name.c_str(), flags, static_cast<mode_t>(file.mode)));
    if (!fd.valid()) {
      if (errno == ENOENT && !file.create) return std::nullopt;
      fail(file.shown, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(file.shown, errno);
    if (!S_ISREG(st.st_mode)) throw Error(path_text(file.shown) + ": not a regular file");
    // Made by this process: given away where asked (run as root in a user's folder).
    if (file.ids && st.st_uid == ::geteuid() && st.st_nlink == 1) give_owner_or_group(fd.get(), *file.ids);
    if (const int err = take(fd.get(), LOCK_EX); err != 0) {
      if (err != EWOULDBLOCK) fail(file.shown, err);
      if (holder != nullptr) *holder = lock_holder_of(fd.get());
      return std::nullopt;
    }
    struct stat now {};
    if (::fstatat(file.dir, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, st)) continue;
    std::optional<FileLock> lock = LockTaker::made(std::move(fd), st);
    // Another name links to it (a copy made with hard links, or a link to a user's file): this
    // name gets a file of its own, so that the copies no longer lock each other out, and the
    // other file is never written.
    if (now.st_nlink > 1) {
      std::optional<FileLock> own = replace_linked(file, now);
      if (!own) return lock;
      lock = std::move(own);
    }
    note_holder(lock->fd());
    return lock;
  }
  if (holder != nullptr) *holder = 0;
  return std::nullopt;
}

FileLock wait_for_lock(const std::function<std::optional<FileLock>(pid_t& holder)>& attempt, const LockWait& wait,
                       const std::function<void(pid_t holder)>& busy) {
  static const RealClock real_clock;
  static RealSleeper real_sleeper;
  const Clock& clock = wait.clock != nullptr ? *wait.clock : real_clock;
  Sleeper& sleeper = wait.sleeper != nullptr ? *wait.sleeper : real_sleeper;
  const auto deadline = clock.now() + wait.limit;
  std::chrono::milliseconds pause(5);
  for (;;) {
    pid_t holder = 0;
    if (std::optional<FileLock> lock = attempt(holder)) return std::move(*lock);
    const auto now = clock.now();
    if (now >= deadline) {
      busy(holder);
      throw Error("the lock is held by another process");  // `busy` throws; this is its stand-in
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    sleeper.sleep(std::min(pause, std::max(left, std::chrono::milliseconds(1))));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

FileLock lock_file(const fs::path& path, unsigned mode, const LockWait& wait,
                   const std::function<void(pid_t holder)>& busy, const std::optional<OwnerIds>& ids) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail(folder, errno);
  const LockFile file{dir.get(), path.filename().string(), path, mode, ids, true};
  return wait_for_lock([&](pid_t& holder) { return try_lock_file(file, &holder); }, wait, busy);
}

std::optional<FileLock> try_lock_folder(const fs::path& dir, pid_t* holder) {
  make_folders(dir);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail(dir, errno);
  const int err = take(fd.get(), LOCK_EX);
  if (err == EWOULDBLOCK) {
    if (holder != nullptr) *holder = lock_holder_of(fd.get());
    return std::nullopt;
  }
  if (err != 0) fail(dir, err);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(dir, errno);
  return LockTaker::made(std::move(fd), st);
}

LockedFolder::LockedFolder(const FileLock& lock, UniqueFd folder, std::string_view lock_file, fs::path shown)
    : lock_(lock), folder_(std::move(folder)), shown_(std::move(shown)) {
  // The lock's file is looked for beneath the folder as it is open, through no link.
  const UniqueFd file = open_beneath(folder_.get(), lock_file, O_PATH);
  struct stat held {};
  if (!file.valid() || ::fstat(file.get(), &held) != 0 || !lock.is(held))
    throw Error(path_text(shown_ / std::string(lock_file)) + ": the lock held is not this folder's");
  struct stat st {};
  if (::fstat(folder_.get(), &st) == 0) new_ids_ = ids_to_give(st);
}

std::optional<pid_t> lock_holder_at(int dir, const char* name) { return lock_holder_at(dir, name, kLockTable); }

std::optional<pid_t> lock_holder_at(int dir, const char* name, const fs::path& table) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const TableAnswer answer = ask_table(st, table);
  if (answer.state == TableAnswer::Free) return std::nullopt;
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (answer.state == TableAnswer::Held) return answer.pid > 0 || !fd.valid() ? answer.pid : noted_holder(fd.get());
  // The table cannot say: a shared lock, let go at once, asks the file itself.
  if (!fd.valid()) return std::nullopt;
  const int err = take(fd.get(), LOCK_SH);
  if (err == 0) {
    ::flock(fd.get(), LOCK_UN);
    return std::nullopt;
  }
  return noted_holder(fd.get());
}

}  // namespace hv::core

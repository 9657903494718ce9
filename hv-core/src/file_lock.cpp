#include "hv/core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "hv/core/error.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, int err) { throw IoError(path.string() + ": " + os_error_text(err), err); }

// The process id its holder noted in the lock file; 0 when there is none.
pid_t noted_holder(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  long pid = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, pid);
  if (ec != std::errc() || pid <= 0 || end == buf) return 0;
  return static_cast<pid_t>(pid);
}

// A lock file this process made in another user's folder is given to that user.
void give_to_folder_owner(int fd, const fs::path& path) {
  struct stat st {};
  struct stat folder {};
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::stat(dir.c_str(), &folder) != 0) return;
  if (st.st_uid == folder.st_uid && st.st_gid == folder.st_gid) return;
  if (::fchown(fd, folder.st_uid, folder.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
}

void note_holder(int fd) {
  const std::string line = std::to_string(::getpid()) + "\n";
  // Only a help for the message of a second writer: a failure changes nothing of the lock.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
  }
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

std::optional<FileLock> FileLock::try_lock(UniqueFd fd, const fs::path& shown, pid_t* holder) {
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail(shown, errno);
    if (holder != nullptr) *holder = noted_holder(fd.get());
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(shown, errno);
  note_holder(fd.get());
  return FileLock(std::move(fd), st.st_dev, st.st_ino);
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
                   const std::function<void(pid_t holder)>& busy) {
  return wait_for_lock(
      [&](pid_t& holder) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
        if (!fd.valid()) fail(path, errno);
        give_to_folder_owner(fd.get(), path);
        return FileLock::try_lock(std::move(fd), path, &holder);
      },
      wait, busy);
}

}  // namespace hv::core

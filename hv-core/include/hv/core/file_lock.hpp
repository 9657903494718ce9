// One writer at a time: an exclusive flock(2) on a lock file, as git keeps `index.lock`, but
// held by the open file rather than by the file's existence, so that a command that is killed
// leaves no stale lock (the system drops the lock with the process). The holder notes its
// process id in the file, so that a second writer can name it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "hv/core/runtime.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

// How long a second writer waits for the lock, asking again and again, before it gives up;
// the clock and the sleeper are the ones tests replace (none: the real ones).
struct LockWait {
  std::chrono::milliseconds limit = limit_or(std::chrono::seconds(2));
  const Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;

  // HALVORNCTL_LOCK_WAIT_MS when it is a whole number of milliseconds (0: do not wait), else
  // `fallback`.
  static std::chrono::milliseconds limit_or(std::chrono::milliseconds fallback);
};

// An exclusive lock on an open file, held while the object lives.
class FileLock {
 public:
  // Locks the open file `fd` (opened for reading and writing) without waiting and notes this
  // process's id in it; none when another open of the file holds it, with `holder` set to the
  // id its holder noted (0 when none can be read). A failure other than "held" throws
  // "{shown}: {system error}".
  static std::optional<FileLock> try_lock(UniqueFd fd, const std::filesystem::path& shown, pid_t* holder);

  int fd() const { return fd_.get(); }
  // Whether `st` is the status of the locked file (the same device and inode).
  bool is(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }

 private:
  FileLock(UniqueFd fd, dev_t dev, ino_t ino) : fd_(std::move(fd)), dev_(dev), ino_(ino) {}
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Calls `attempt` until it gives a lock, pausing between calls (a few milliseconds, growing to
// a tenth of a second) for as long as `wait` allows; then throws what `busy` makes of the
// holder's id (which it must throw).
FileLock wait_for_lock(const std::function<std::optional<FileLock>(pid_t& holder)>& attempt, const LockWait& wait,
                       const std::function<void(pid_t holder)>& busy);

// The lock of the file `path`, made when missing with `mode` (less the umask), never through a
// link at the file itself, and given the owner and group of its folder where this process may
// (run as root in a user's folder, the file stays the user's); waited for as `wait` says, then
// `busy`. A file that cannot be made or opened is an error naming it.
FileLock lock_file(const std::filesystem::path& path, unsigned mode, const LockWait& wait,
                   const std::function<void(pid_t holder)>& busy);

}  // namespace hv::core

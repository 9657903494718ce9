// Every lock of the program, in one place, as git keeps its lock files in one: one writer at a
// time, by an exclusive flock(2). The lock is held by an open file rather than by a file's
// existence, so a command that is killed leaves no stale lock (the system drops it with the
// process). This file is the only user of flock in the program.
//
// Three kinds of lock:
//   - a lock file, whose only purpose is its lock (the configuration's, the working copy's, a
//     module's compile): made when missing, opened never through a link, never truncated nor
//     written while another name links to it, and its holder notes its process id in it;
//   - a folder locked as itself (a root that an enrollment writes beneath): every path to the
//     folder meets the same lock;
//   - a file of the program's own held while it is written (a temporary, which a sweep must
//     not take for a leftover), and a leftover taken before it is removed.
//
// Every lock can name its holder (lock_holder_of): the system's table of locks says which
// process holds it, and a lock file says what its holder noted. A reader asks whether a lock
// file is held, and by whom, without taking it (lock_holder_at): it never waits for a writer,
// and keeps none out but for the instant of a shared lock where the table cannot answer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/file_owner.hpp"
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

// An exclusive lock on an open file (or folder), held while the object lives.
class FileLock {
 public:
  // Takes the lock of the open file `fd` without waiting and notes nothing in it: none when
  // another open file holds it. For a file of the program's own while it is written, and for a
  // leftover taken before it is removed. A failure other than "held" throws "{shown}: {error}".
  static std::optional<FileLock> try_lock(UniqueFd fd, const std::filesystem::path& shown);

  int fd() const { return fd_.get(); }
  // Whether `st` is the status of the locked file (the same device and inode).
  bool is(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }

 private:
  FileLock(UniqueFd fd, dev_t dev, ino_t ino) : fd_(std::move(fd)), dev_(dev), ino_(ino) {}
  friend class LockTaker;
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The process that holds the lock of the file or folder open as `fd`, asked of the system's
// table of locks, else the id a lock file's holder noted in it; 0 when neither can tell.
pid_t lock_holder_of(int fd);

// ---- Lock files

// Where a lock file is and how it is made.
struct LockFile {
  int dir = AT_FDCWD;           // the open folder that holds it (borrowed)
  std::string name;             // its name in `dir`
  std::filesystem::path shown;  // the file in messages
  unsigned mode = 0600;         // of a lock file made here, less the umask
  std::optional<OwnerIds> ids;  // given to a lock file made here, where this process may
  bool create = true;           // false: a missing file is no lock (none, holder 0)
};

// One look for the lock of `file`, without waiting: the lock, or none when another process
// holds it (`holder` then names it: 0 when it cannot be told). A lock file with other links is
// replaced by one of its own while held (the other name keeps the old file, untouched); where
// none can be made beside it, it is locked as it is and nothing is noted in it. A lock file that
// was replaced meanwhile is looked for again. Throws "{shown}: {error}" when it
// cannot be made or opened (ELOOP: a link at the name), "{shown}: not a regular file" for
// anything else there.
std::optional<FileLock> try_lock_file(const LockFile& file, pid_t* holder);

// Calls `attempt` until it gives a lock, pausing between calls (a few milliseconds, growing to
// a tenth of a second) for as long as `wait` allows; then throws what `busy` makes of the
// holder's id (which it must throw).
FileLock wait_for_lock(const std::function<std::optional<FileLock>(pid_t& holder)>& attempt, const LockWait& wait,
                       const std::function<void(pid_t holder)>& busy);

// The lock file `path`, in a folder that must be there (a missing one is the error ENOENT
// naming it), made when missing with `mode` and given `ids` where this process may; waited for
// as `wait` says, then `busy`.
FileLock lock_file(const std::filesystem::path& path, unsigned mode, const LockWait& wait,
                   const std::function<void(pid_t holder)>& busy, const std::optional<OwnerIds>& ids = std::nullopt);

// ---- Folders locked as themselves

// The lock of the folder `dir` itself (made when missing, with its missing ancestors, as
// make_folders makes them), without waiting: none when another process holds it, `holder`
// naming it. A folder that cannot be made or opened is an error naming it.
std::optional<FileLock> try_lock_folder(const std::filesystem::path& dir, pid_t* holder);

// ---- Writing beneath a locked folder

// A folder that a lock's holder writes beneath while the lock keeps every other writer out (a
// working copy's root). It is made only from a held lock, so a write that asks for one
// (FilesBeneath over it, private_file.hpp) is a write by a lock's holder, and the compiler keeps
// it so; which lock keeps a folder's other writers out is its owner's to say (a working copy's
// root is locked only through its permit, hv-workcopy lock.hpp). It holds the folder open as it was when the lock was taken: what is written
// beneath it goes where the folder is now, also when it was moved meanwhile, and never to a
// folder made since at its old path.
class LockedFolder {
 public:
  // `folder` open (O_PATH is enough), shown as `shown`; `lock` is held for as long as this
  // lives, and is the lock of the file `lock_file` beneath the folder (".halvorn/lock"):
  // the folder's own lock. A lock of any other file (another folder's, or one beside it) is
  // refused with "{shown}/{lock_file}: the lock held is not this folder's" (nothing is
  // written beneath a folder whose writers another lock does not keep out).
  LockedFolder(const FileLock& lock, UniqueFd folder, std::string_view lock_file, std::filesystem::path shown);

  int fd() const { return folder_.get(); }
  // The folder as it was named when it was opened.
  const std::filesystem::path& shown() const { return shown_; }
  // What new files and folders beneath it are given: the folder's owner and group, when they
  // are not this process's own (run by root in a user's folder, what it makes is the user's).
  const std::optional<OwnerIds>& new_ids() const { return new_ids_; }
  const FileLock& lock() const { return lock_; }

 private:
  const FileLock& lock_;
  UniqueFd folder_;
  std::filesystem::path shown_;
  std::optional<OwnerIds> new_ids_;
};

// ---- Readers

// Whether the lock file `name` of the open folder `dir` is held, asked without taking it: the
// holder's process id while it is held (0 when it cannot be told); none when it is free or
// not there. The system's table of locks answers; where it cannot (not readable, or a file
// system whose devices it numbers otherwise), a shared lock is tried and let go at once.
std::optional<pid_t> lock_holder_at(int dir, const char* name);
// The same, asking the table of locks at `table` (tests give one that cannot answer).
std::optional<pid_t> lock_holder_at(int dir, const char* name, const std::filesystem::path& table);

}  // namespace hv::core

// One writer per working copy: the lock ROOT/.halvorn/lock (flock, so a killed command leaves
// no stale lock), held by every command that writes into the working copy from before it
// reads the working copy's state to its end. A second writer waits a short while, then stops
// naming the first; readers never wait, and write their caches only when the lock is free.
//
// The marker folder stays in place when a new base goes in (marker_swap.hpp): the lock file
// is the same file before and after. A swap of the whole marker an earlier version stopped
// between its two renames leaves ROOT/.halvorn.new and ROOT/.halvorn.old without ROOT/.halvorn:
// the next command to take the lock finishes it (the new marker when it is whole, else the old
// one back) before it goes on; readers read the whole one where it is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/private_file.hpp"

namespace hv::cmd {

inline constexpr const char* kLockFile = "lock";
// The new marker and the old one of a swap of the whole marker, as an earlier version made it.
inline constexpr const char* kStagedMarkerDir = ".halvorn.new";
inline constexpr const char* kOldMarkerDir = ".halvorn.old";

// Thrown when another process holds the lock: "another halvornctl command (pid N) is writing
// this working copy; run this one again once it has ended".
class WorkingCopyBusyError : public hv::Error {
 public:
  WorkingCopyBusyError(std::string message, pid_t holder) : hv::Error(std::move(message)), holder_(holder) {}
  pid_t holder() const { return holder_; }
  HV_ERROR_TYPE(WorkingCopyBusyError)

 private:
  pid_t holder_;
};

class WorkingCopyLock {
 public:
  // The lock of the working copy at `root` (made, with ROOT/.halvorn, when missing: the first
  // pull takes it too), waited for as `wait` says; a stopped swap of the marker is finished
  // first. Refuses a ROOT/.halvorn, .halvorn.new or .halvorn.old that is a symbolic link, and a
  // lock file that is one.
  static WorkingCopyLock take(const std::filesystem::path& root, const hv::core::LockWait& wait = {});
  // The same without waiting (and without making anything): none when another process holds
  // it or there is no marker.
  static std::optional<WorkingCopyLock> try_take(const std::filesystem::path& root);
  // Whether this process holds the lock of the marker folder `marker` (ROOT/.halvorn).
  static bool held(const std::filesystem::path& marker);

  WorkingCopyLock(WorkingCopyLock&& other) noexcept;
  WorkingCopyLock& operator=(WorkingCopyLock&&) = delete;
  ~WorkingCopyLock();

 private:
  explicit WorkingCopyLock(hv::core::FileLock lock);
  std::optional<hv::core::FileLock> lock_;
  // The marker (and the root folder) this lock made: removed at release when it holds nothing
  // but the lock file.
  struct Made {
    std::filesystem::path root;
    bool root_too = false;
  };
  std::optional<Made> made_;
};

// The owner and group that the new files and folders of the working copy this process locked
// are given: its root's, when they are not the process's own (run as root in a user's working
// copy, what the command makes stays the user's); none otherwise.
std::optional<hv::core::WriteOptions::Ids> working_copy_new_ids();

// A working copy for a command that writes it: its lock, taken before its records are read,
// and the working copy as read under it.
struct LockedWorkingCopy {
  WorkingCopyLock lock;
  WorkingCopy wc;
};

// require_working_copy (and require_whole_base) with the working copy's lock taken first.
LockedWorkingCopy lock_working_copy(const std::filesystem::path& start);
LockedWorkingCopy lock_whole_base(const std::filesystem::path& start);

// A reader's write of a cache into the marker `marker`: true when this process holds the lock
// or may take it now (then `hold` keeps it until the write is done); false when another
// process holds it (the cache is then not written).
bool may_write_cache(const std::filesystem::path& marker, std::optional<WorkingCopyLock>& hold);

}  // namespace hv::cmd

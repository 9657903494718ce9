// One writer per working copy: the lock ROOT/.halvorn/lock (hv-core's lock API: flock, so a
// killed command leaves no stale lock), taken by every command that writes into the working
// copy before it reads a record, and held to its end. A second writer waits a short while, then
// stops naming the first. Readers never wait for it, and read without it: they ask whether a
// command is writing (working_copy_writer, which takes nothing); only to write their caches do
// they take it, without waiting, and leave the caches unwritten while another holds it
// (cache_permit).
//
// Every write into a working copy (its records, its working files, its pristine tree, its
// caches) takes a WritePermit, which only holding the lock gives: the compiler keeps the rule
// that only the lock's holder writes. The permit holds the root folder open as it was when the
// lock was taken, and every write goes beneath it: a working copy moved while a command runs is
// written where it is now, and nothing is ever made again at its old path.
//
// The marker folder stays in place when a new base goes in (base_update.hpp): the lock file is
// the same file before and after. Before a command that takes the lock goes on, it finishes
// what a stopped one left for it to finish: a new base recorded but not yet wholly in place
// (finish_base_update), and a swap of the whole marker an earlier version stopped between its
// two renames, which leaves ROOT/.halvorn.new and ROOT/.halvorn.old without ROOT/.halvorn (the
// new marker put in place when it is whole, else the old one back); readers read the whole one
// where it is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/private_file.hpp"

namespace hv::cmd {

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

// What only the holder of a working copy's lock has: the right to write into it.
class WritePermit {
 public:
  WritePermit(const WritePermit&) = delete;
  WritePermit& operator=(const WritePermit&) = delete;

  // The root folder, open as it was when the lock was taken: every write goes beneath it.
  const hv::core::LockedFolder& root() const { return root_; }
  // The root as a path now: the path it was locked by while that still names it, else where
  // the folder is now (it was moved meanwhile). For messages and for what is shown: it can name
  // another folder by the time it is used.
  std::filesystem::path root_path() const;
  // A path that leads to the root folder as it is open, whatever happens to the path it was
  // locked by ("/proc/self/fd/N"): what the holder reads of the marker by path (the pristine
  // tree, the caches) is read where the lock was taken. Where the system gives no such paths,
  // root_path().
  std::filesystem::path folder_path() const;

 private:
  friend class WorkingCopyLock;
  // (The lock is the one of the root's own lock file, ROOT/.halvorn/lock: LockedFolder checks.)
  WritePermit(const hv::core::FileLock& lock, hv::core::UniqueFd root, std::filesystem::path shown)
      : root_(lock, std::move(root), std::string(kMarkerDir) + "/" + kLockFile, std::move(shown)) {}
  hv::core::LockedFolder root_;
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
  // The permit of the lock this process holds on the working copy whose marker is `marker`
  // (ROOT/.halvorn); none when it holds none.
  static const WritePermit* held_permit(const std::filesystem::path& marker);

  const WritePermit& permit() const;

  WorkingCopyLock(WorkingCopyLock&& other) noexcept;
  WorkingCopyLock& operator=(WorkingCopyLock&&) = delete;
  ~WorkingCopyLock();

 private:
  struct Held;
  explicit WorkingCopyLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The folder of the working copy that `start` lies in (or is), found without reading a record:
// the first of `start` and its lexical parents whose marker holds a base or pull record (or a
// marker left beside its place by a stopped swap); none when there is none.
std::optional<std::filesystem::path> find_working_copy_root(const std::filesystem::path& start);
// The same, or the error "not in a working copy (run `halvornctl spec pull` first)".
std::filesystem::path working_copy_root(const std::filesystem::path& start);

// A working copy for a command that writes it: its lock, taken before any record is read, and
// the working copy as read under it (at the root the lock holds, where it is now).
struct LockedWorkingCopy {
  WorkingCopyLock lock;
  WorkingCopy wc;
  const WritePermit& permit() const { return lock.permit(); }
  // The working copy as reached beneath the folder the lock was taken in (its root a path that
  // leads there, WritePermit::folder_path), for reading its marker and pristine tree: never
  // another working copy's, whatever the path the command was given leads to by now.
  WorkingCopy beneath_lock() const {
    WorkingCopy out = wc;
    out.root = permit().folder_path();
    return out;
  }
};

// require_working_copy (and require_whole_base) with the working copy's lock taken first
// (waited for as `wait` says): a second writer waits for the first and names it, whatever the
// first left in the records.
LockedWorkingCopy lock_working_copy(const std::filesystem::path& start, const hv::core::LockWait& wait = {});
LockedWorkingCopy lock_whole_base(const std::filesystem::path& start, const hv::core::LockWait& wait = {});
// lock_working_copy when `start` lies in a working copy; none otherwise.
std::optional<LockedWorkingCopy> lock_working_copy_if_any(const std::filesystem::path& start,
                                                          const hv::core::LockWait& wait = {});

// A reader's question: the process id of the command writing the working copy at `root` now
// (0 when it cannot be told); none when no command is. Asked without taking the lock, also of a
// marker a stopped swap left beside its place.
std::optional<pid_t> working_copy_writer(const std::filesystem::path& root);

// Throws WorkingCopyBusyError naming the command that is writing the working copy at `root`,
// when another process is: what its records say is then a command's work in progress, not a
// stopped one.
void refuse_running_writer(const std::filesystem::path& root);

// The permit a reader's write of a cache into the marker `marker` is made with: this process's
// own lock's when it holds it, else one taken now without waiting (`hold` keeps it until the
// write is done); none when another process holds it, or while a stopped swap left the marker
// beside its place (the cache is then not written).
const WritePermit* cache_permit(const std::filesystem::path& marker, std::optional<WorkingCopyLock>& hold);

}  // namespace hv::cmd

// A working copy for a command that writes it: its lock first, then its records read under it.
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// The working copy `require` finds at the root the lock holds, once it is held.
LockedWorkingCopy locked(const fs::path& root, WorkingCopy (*require)(const fs::path&),
                         const hv::core::LockWait& wait) {
  WorkingCopyLock lock = WorkingCopyLock::take(root, wait);
  const fs::path now = lock.permit().root_path();
  WorkingCopy wc = require(now);
  if (wc.root != now) throw hv::Error("the working copy changed while this command waited for it; run it again");
  return LockedWorkingCopy{std::move(lock), std::move(wc)};
}

}  // namespace

LockedWorkingCopy lock_working_copy(const fs::path& start, const hv::core::LockWait& wait) {
  return locked(working_copy_root(start), &require_working_copy, wait);
}

LockedWorkingCopy lock_whole_base(const fs::path& start, const hv::core::LockWait& wait) {
  return locked(working_copy_root(start), &require_whole_base, wait);
}

std::optional<LockedWorkingCopy> lock_working_copy_if_any(const fs::path& start, const hv::core::LockWait& wait) {
  const std::optional<fs::path> root = find_working_copy_root(start);
  if (!root) return std::nullopt;
  return locked(*root, &require_working_copy, wait);
}

}  // namespace hv::cmd

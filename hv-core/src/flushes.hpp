// The flushes of folders written into: at once after a write, or, for the many files of one
// command, once each at its end (flush_deferred_writes, private_file.hpp).
#pragma once

#include <filesystem>

namespace hv::core::detail {

// Flushes the folder `dir` (shown as `shown`), so that a renamed entry is on the device too.
// A folder this user may not read is left to the system's own flush; a file system that
// cannot flush a folder has nothing to flush.
void sync_folder(int dir, const std::filesystem::path& shown);

// Notes the folder `dir` (reached as `shown`) for flush_deferred_writes.
void defer_flush_of(int dir, const std::filesystem::path& shown);

}  // namespace hv::core::detail

// The marker's files that belong to one base: the caches made of its pristine tree
// (stat-cache, base-digests) and the records of a command moving the working copy off it (a
// pull's pull.json, a rebase's rebase.json). Every other file of the marker (the lock, the
// import record, a user's own) is the working copy's and stays whatever base it stands on.
//
// When a new base goes in (base_update.hpp), the caches go before its base record (they would
// vouch for the old tree), the records of the move after it: a record of a move from a base
// that is no longer the working copy's counts for nothing (its `from`), so the move is over the
// moment the new base record is in place, and removing them is tidying up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "hv/cmd/workcopy/base_info.hpp"

namespace hv::cmd {
class WritePermit;
}

namespace hv::cmd {

// Whether the pull record `record` no longer counts for a working copy whose base record is
// `base` (none: there is none yet): the base moved since the pull started, so the pull was
// finished (or ended by a rebase). A record of an earlier version, which does not name its
// start, always counts.
bool pull_record_outlived(const PullRecord& record, const std::optional<BaseInfo>& base);

// The base record in the marker `marker`, read as find_working_copy reads it, never through a
// link; none when there is none. Throws "reading {file}: ..." when it does not parse, and the
// reader's error (naming the file) when it cannot be read.
std::optional<BaseInfo> read_base_record(const std::filesystem::path& marker);
// The same, of the marker beneath the folder the lock's permit holds (a writer's look).
std::optional<BaseInfo> read_base_record(const WritePermit& permit);

// Removes the caches of the pristine tree from the marker.
void drop_base_caches(const WritePermit& permit);

// Removes the records of a move off a base from the marker: those that no longer count for the
// base `base` (a new base of their own `from` would make them count again), or, with `all`,
// every one.
void drop_move_records(const WritePermit& permit, const std::optional<BaseInfo>& base, bool all);

}  // namespace hv::cmd

// The ways of finding the working copy's changes that visit_working_copy_changes chooses
// among: through a stat cache it can trust, through the base's record of digests, or by reading
// both trees whole where there is no record. Each hands the changes over in path order and
// leaves a cache behind for the next run where that run could trust it.
#pragma once

#include <cstdint>
#include <string>

#include "base_digests.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "stat_cache_file.hpp"

namespace hv::cmd {

// What every way is given: the working copy, the start of this run, the build that runs and
// the caller's options.
struct ChangesRun {
  const WorkingCopy& wc;
  std::int64_t now = 0;
  std::string producer;
  const StatusOptions& options;
};

// With a cache that `trusted_cache` gave: the working files it vouches for as unchanged are
// only looked at, the others read and judged by the base's record of digests; the pristine tree
// is read only for the texts wanted, each checked against its digest. False, with nothing handed
// over, where a file is to be judged and the base has no record.
bool visit_with_cache(const ChangesRun& run, const CacheView& known, ChangeVisitor& visitor);

// With the base's record of digests: the working tree read whole, each working file judged by
// its base file's digest (that of its text, else of its canonical text); the base texts wanted
// read, each checked against its digest.
void visit_with_digests(const ChangesRun& run, const RecordedBase& base, ChangeVisitor& visitor);

// Without a record: both trees read whole and compared, the pristine tree as it stands taken for
// the base, and the visitor told that nothing vouches for it; nothing is recorded of it.
void visit_both_trees(const ChangesRun& run, ChangeVisitor& visitor);

}  // namespace hv::cmd

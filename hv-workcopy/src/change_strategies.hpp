// The ways of finding the working copy's changes that visit_working_copy_changes chooses
// among: through a stat cache it can trust, through the pristine tree's digests, or by reading
// both trees whole. Each hands the changes over in path order and leaves a cache behind for
// the next run where that run could trust it.
#pragma once

#include <cstdint>
#include <string>

#include "base_digests.hpp"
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
// only looked at, the others read; the pristine tree is read only for the texts wanted.
void visit_with_cache(const ChangesRun& run, const CacheView& known, ChangeVisitor& visitor);

// With the pristine tree's digests (holding for the tree as it is): the working tree read
// whole, a working file of its base file's size and digest unchanged without the base file
// being read, the base files of the other paths read (of a path gone, only when its text is
// asked for).
void visit_with_digests(const ChangesRun& run, const BaseDigestsView& digests, ChangeVisitor& visitor);

// With neither: both trees read whole and compared; the pristine tree's digests are written
// beside the cache.
void visit_both_trees(const ChangesRun& run, ChangeVisitor& visitor);

}  // namespace hv::cmd

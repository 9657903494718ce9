// When the stat cache can be believed: which cache, which of its records, and who is asking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stat_cache_file.hpp"

namespace hv::cmd {

// The start of this run: the options' time, else now (CLOCK_REALTIME_COARSE).
std::int64_t start_of(const StatusOptions& options);
// The build that runs: the options' name for it, else the running program's file.
std::string producer_of(const StatusOptions& options);

// The cache of a working copy, when this program can trust it: written by the same build, for
// the pristine tree as it is; with the amendments `amends` made to it since, where given, made
// to it and by the same build (stat_cache_amends.hpp). `file` and `amends` must outlive it.
std::optional<CacheView> trusted_cache(const WorkingCopy& wc, const CacheFileBytes& file, const CacheFileBytes* amends,
                                       const std::string& producer);

// Whether record `r` vouches for the working file seen: the same file on disk with the same
// stats, settled when the cache was written.
bool vouches(const CacheView& cache, std::size_t r, const SpecFileSeen& f);

// Record `r` as a rewrite of the cache carries it over. The rewritten file is younger than the
// one read, so a record written in the old file's own clock tick, not trusted there, would be
// trusted in it: such a record loses what it vouched for, and its file is read again.
RecordOut carried_over(const CacheView& cache, std::size_t r);

}  // namespace hv::cmd

#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "stat_cache_trust.hpp"

#include <sys/stat.h>
#include <time.h>

#include "stat_cache_amends.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

std::int64_t coarse_now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The running program: its file's size, times and inode. A rebuilt program makes canonical
// texts of an older one untrusted.
std::string running_program() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return std::string();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// Whether every directory of the pristine tree is as the cache saw it (and was settled then).
bool base_unchanged(const fs::path& base_dir, const CacheView& cache) {
  const StatsTaken taken{cache.base_written, cache.written_from_ns, cache.file_mtime_ns};
  return dirs_unchanged(base_dir, cache.base_dirs, taken);
}

}  // namespace

std::int64_t start_of(const StatusOptions& options) { return options.now_ns ? *options.now_ns : coarse_now_ns(); }

std::string producer_of(const StatusOptions& options) { return options.producer ? *options.producer : running_program(); }

std::optional<CacheView> trusted_cache(const WorkingCopy& wc, const CacheFileBytes& file, const CacheFileBytes* amends,
                                       const std::string& producer) {
  std::optional<CacheView> cache;
  std::optional<CacheView> amended;
  try {
    cache = CacheView::parse(file.bytes());
    if (cache && amends != nullptr) amended = amends_of(file, *amends);
  } catch (const std::bad_alloc&) {
    // A damaged cache asking for more than memory holds is no cache.
  }
  if (!cache) return std::nullopt;
  cache->file_mtime_ns = file.mtime_ns();
  // The outcomes hold only for the pristine tree they were found with, and canonical texts
  // only for the build that made them.
  if (cache->producer != producer || !base_unchanged(pristine_dir(wc), *cache)) return std::nullopt;
  if (amended && amended->producer == producer) cache->amend(std::move(*amended));
  return cache;
}

bool vouches(const CacheView& cache, std::size_t r, const SpecFileSeen& f) {
  const std::uint8_t flags = cache.flags(r);
  return f.regular && (flags & kInWorking) != 0 && cache.file_size(r) == f.size && cache.inode(r) == f.inode &&
         cache.mtime_ns(r) == f.mtime_ns && cache.ctime_ns(r) == f.ctime_ns && cache.raw_path(r) == f.raw_path &&
         stats_trusted(f.mtime_ns, f.ctime_ns, {(flags & kWritten) != 0, cache.written_from_ns, cache.file_mtime_ns_of(r)});
}

RecordOut carried_over(const CacheView& cache, std::size_t r) {
  RecordOut out = cache.out(r);
  if ((out.flags & kWritten) != 0 &&
      !stats_trusted(out.mtime_ns, out.ctime_ns, {true, cache.written_from_ns, cache.file_mtime_ns_of(r)})) {
    out.flags &= static_cast<std::uint8_t>(~kWritten);
    out.outcome = StatCacheEntry::Outcome::Unknown;
  }
  return out;
}

}  // namespace hv::cmd

// The changes of the working copy as status and diff show them, found with the help of a
// private stat cache: ROOT/.halvorn/stat-cache remembers, for every working and pristine spec
// file, its size, modification and change times in nanoseconds, inode, and the digest of its
// text (and, for a working file, of the canonical text it had). A file whose stats are
// unchanged is not read again; the pristine tree is looked at directory by directory (see
// StatCache::base_dirs).
//
// The cache is only an accelerator: a missing, corrupt or stale cache (or one written by
// another build of the program) gives the same answer, only more slowly. An entry whose
// times fall within kRacyWindow of the moment its writer started is never trusted, since
// the file could have changed again without its stats showing it; such a file is read again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/store.hpp"

namespace hv::cmd {

inline constexpr const char* kStatCacheFile = "stat-cache";

// Times this close to the start of the run that wrote the cache, or later, are racy. It
// covers file systems that keep whole seconds (or two) as well as the kernel's coarse clock.
inline constexpr std::chrono::nanoseconds kRacyWindow = std::chrono::seconds(2);

using ContentDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes (linked in: no library is opened for it).
ContentDigest content_digest(std::string_view bytes);

struct StatCacheEntry {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  ContentDigest digest{};
  // Working files only: whether the canonical text is known, and if so whether the file
  // loads (has one) and its digest.
  enum class Canonical : std::uint8_t { Unknown = 0, None = 1, Known = 2 };
  Canonical canonical = Canonical::Unknown;
  ContentDigest canonical_digest{};

  bool operator==(const StatCacheEntry&) const = default;
};

struct StatCache {
  // When the run that wrote it started (CLOCK_REALTIME, nanoseconds).
  std::int64_t written_from_ns = 0;
  // Which build of the program wrote it: canonical texts are only trusted from the same.
  std::string producer;
  std::vector<StatCacheEntry> base;
  std::vector<StatCacheEntry> working;
  // The directories of the pristine tree. While none of them changed, the pristine tree is
  // the one the entries describe and its files are not looked at one by one: it is the
  // program's own record, only ever replaced whole (a new tree swapped in by a rename), so
  // only a file added, removed or renamed in it by hand, never an edit made in place, is
  // something to look for.
  std::vector<SpecDirStat> base_dirs;

  bool operator==(const StatCache&) const = default;
};

// The cache file's bytes, and back: none for anything that is not a whole, intact cache.
std::string stat_cache_bytes(const StatCache& cache);
std::optional<StatCache> parse_stat_cache(std::string_view bytes);

// The cache of a working copy, none when it is missing or unusable.
std::optional<StatCache> read_stat_cache(const WorkingCopy& wc);

// What status and diff show: the changes (as working_copy_status gives them) and the base
// files of the changed paths the base holds, with their texts when `base_texts` is asked
// for (else with empty texts: only the paths).
struct CachedChanges {
  FileChanges changes;
  SpecTree base;
};

struct StatusOptions {
  bool base_texts = true;
  // The start of this run (CLOCK_REALTIME_COARSE when absent); tests set it.
  std::optional<std::int64_t> now_ns;
  // Who writes the cache (the running program's identity when absent); tests set it.
  std::optional<std::string> producer;
};

// working_copy_status through the stat cache, which is brought up to date when it changed
// (replaced atomically; a failure to write it is ignored). Throws the errors of
// working_copy_status.
CachedChanges cached_working_copy_status(const WorkingCopy& wc, const StatusOptions& options = {});

}  // namespace hv::cmd

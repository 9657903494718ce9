// The amendments of the stat cache, ROOT/.halvorn/stat-cache-amends: the records of the files a
// command wrote or removed one by one (restore, import) since the cache was written, kept beside
// it so that the cache itself is not written again for a few files. They name the cache file
// they amend (its inode, modification time, size and checksum): once that file is replaced (a
// status that found something new, a pull, a rebase), they amend nothing and are not read.
//
// The file: a magic line, a checksum of everything after it, then the body: the cache file's
// inode, modification time, size and checksum, then the records as a cache file of their own
// (stat_cache_file.hpp) holds them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "cache_file.hpp"
#include "stat_cache_file.hpp"

namespace hv::cmd {

// The bytes of the amendments `records` (each path once) of the cache file as read, `cache`,
// whose records were seen from `written_from_ns` by `producer`.
CacheBytes amends_bytes(const CacheFileBytes& cache, std::int64_t written_from_ns, std::string_view producer,
                        const Records& records);

// The amendments `amends` holds, where they were made to the cache file `cache` as read and are
// whole; their own file's modification time is the one their written records are trusted by.
std::optional<CacheView> amends_of(const CacheFileBytes& cache, const CacheFileBytes& amends);

// Whether amendments of this many records are still worth keeping beside a cache of `cached`
// records, rather than the cache written again with them.
inline bool amends_worth_keeping(std::size_t records, std::size_t cached) {
  return records <= std::max<std::size_t>(1024, cached / 8);
}

}  // namespace hv::cmd

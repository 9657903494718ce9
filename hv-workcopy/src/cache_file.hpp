// What the working copy's private caches have in common: little-endian numbers and texts, a
// file sealed by a checksum of its body, read whole and replaced whole, and the tests of
// whether a file's stats can be trusted.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/little_endian.hpp"

namespace hv::cmd {

class WritePermit;

// A cache larger than this is not read (50,000 files take under 5 MB).
inline constexpr std::size_t kMaxCacheBytes = std::size_t{256} << 20;

// The bytes of a cache file as they are made: large pages once large.
using CacheBytes = std::basic_string<char, std::char_traits<char>, hv::core::LargePageAllocator<char>>;

template <class Out>
void put_u32(Out& out, std::uint32_t v) {
  hv::core::le::append(out, v);
}
template <class Out>
void put_u64(Out& out, std::uint64_t v) {
  hv::core::le::append(out, v);
}
template <class Out>
void put_text(Out& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}
inline void store_u32(char* p, std::uint32_t v) { hv::core::le::store(p, v); }
inline void store_u64(char* p, std::uint64_t v) { hv::core::le::store(p, v); }
using hv::core::le::load_u32;
using hv::core::le::load_u64;

// Reads numbers and texts off bytes; every read says whether the bytes held it.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t& v) {
    if (bytes_.size() - at_ < 8) return false;
    v = load_u64(here());
    at_ += 8;
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!u64(u)) return false;
    std::memcpy(&v, &u, sizeof v);
    return true;
  }
  bool view(std::string_view& out) {
    if (bytes_.size() - at_ < 4) return false;
    const std::uint32_t n = load_u32(here());
    at_ += 4;
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  // The next `n` bytes.
  bool span(std::size_t n, const unsigned char*& at) {
    if (bytes_.size() - at_ < n) return false;
    at = here();
    at_ += n;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const unsigned char* here() const { return reinterpret_cast<const unsigned char*>(bytes_.data() + at_); }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A sealed file is its magic line, a checksum of everything after it, then the body. `out`
// starts one (the checksum left open); seal() fills the checksum in once the body is there.
void start_sealed(CacheBytes& out, std::string_view magic);
void seal(CacheBytes& out, std::string_view magic);
// The body of a sealed file with this magic line, when it is whole.
std::optional<std::string_view> sealed_body(std::string_view bytes, std::string_view magic);

// Directory stats: written and read back (at most as many as the body could hold).
void put_dirs(CacheBytes& out, const std::vector<SpecDirStat>& dirs);
bool read_dirs(Cursor& in, std::size_t body_size, std::vector<SpecDirStat>& dirs);

// The bytes of a cache file, read (never mapped: a file cut short by another process while
// it is in use must not end this one). Empty when there is none, or it changed while read.
class CacheFileBytes {
 public:
  explicit CacheFileBytes(const std::filesystem::path& path);
  ~CacheFileBytes();
  CacheFileBytes(const CacheFileBytes&) = delete;
  CacheFileBytes& operator=(const CacheFileBytes&) = delete;
  std::string_view bytes() const { return std::string_view(data_ == nullptr ? "" : data_, size_); }
  std::int64_t mtime_ns() const { return mtime_ns_; }
  std::uint64_t inode() const { return inode_; }

 private:
  std::int64_t mtime_ns_ = 0;
  std::uint64_t inode_ = 0;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Replaces a cache file as the records are replaced (a file beside it, renamed over it, so a
// reader sees the old or the new cache whole; two writers each write a file of their own, the
// later rename wins). A cache torn by a power loss fails its checksum and is only rebuilt.
// Failures are ignored. Only the holder of the working copy's lock writes it: a reader writes it when it
// may take the lock at once, and otherwise leaves it unwritten.
void replace_cache_file(const std::filesystem::path& target, std::string_view bytes);
// The same for the holder of the lock: the cache `name` of the marker beneath the folder its
// permit holds (where the lock was taken, whatever the path it was taken by leads to now).
void replace_cache_file(const WritePermit& permit, const char* name, std::string_view bytes);

std::int64_t nanoseconds(const struct timespec& ts);

// Whether an entry with these stats, in a cache its writer started at `from_ns`, can be
// trusted: the file cannot have changed since without its times moving.
bool settled(std::int64_t mtime_ns, std::int64_t ctime_ns, std::int64_t from_ns);

// How a record (the stat cache, its amendments, the base's digests) took the stats it holds.
struct StatsTaken {
  // The command that wrote the record had just written (or checked) those files itself.
  bool by_writer = false;
  // When the run that took them began.
  std::int64_t run_start_ns = 0;
  // The record file's own modification time.
  std::int64_t record_mtime_ns = 0;
};

// The one rule by which recorded stats of a file or folder are believed. Stats a command took of
// what it had just written are trusted while the times lie before the record file's own (the
// record is written after them, on the same file system, so any later change moves the times
// past it); stats a run saw of what it did not write are trusted once they had settled when the
// run began (settled).
bool stats_trusted(std::int64_t mtime_ns, std::int64_t ctime_ns, const StatsTaken& taken);

// Whether every directory of the pristine tree `base_dir` is as `dirs` saw it, each of them
// trusted by its recorded times as stats taken as `taken` says (stats_trusted).
bool dirs_unchanged(const std::filesystem::path& base_dir, const std::vector<SpecDirStat>& dirs,
                    const StatsTaken& taken);

// The pristine tree's directories as a walk of it lists them, taken now from the tree the
// texts of `pristine` were just written to (the folder `pristine_dir` of the marker `marker`);
// empty when one cannot be vouched for (not a directory, or on another file system than the
// marker directory).
std::vector<SpecDirStat> pristine_dirs_now(const std::filesystem::path& marker, const std::filesystem::path& pristine_dir,
                                           const std::vector<PristineFileFacts>& pristine);

}  // namespace hv::cmd

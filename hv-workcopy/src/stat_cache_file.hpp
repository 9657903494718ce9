// The stat cache's file, ROOT/.halvorn/stat-cache: its records as they are written, and a file
// as read, looked at in place.
//
// The file: a magic line, a checksum of everything after it, then the body.
//
//   body:   written_from_ns, record count, slot count, strings size, producer, options,
//           pristine directory count, the directories, the records, the slots, the strings
//   record: path offset and length, raw path offset and length (32 bits each, in the
//           strings), flags, outcome, six bytes of padding, size, inode, mtime_ns, ctime_ns
//   slots:  an open-addressed table of the records by path (record index + 1; 0 is empty),
//           so that a run looks paths up in the file as it was read, building nothing
//
// Numbers are little endian, 64 bits unless said otherwise; texts are a 32-bit length and
// the bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cache_file.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"

namespace hv::cmd {

inline constexpr std::size_t kStatRecordBytes = 56;

// A record's flags.
inline constexpr std::uint8_t kInBase = 1;
inline constexpr std::uint8_t kInWorking = 2;
inline constexpr std::uint8_t kWritten = 4;

// A record to write, its texts seen where they already are.
struct RecordOut {
  std::string_view path;
  std::string_view raw_path;
  std::uint8_t flags = 0;
  StatCacheEntry::Outcome outcome = StatCacheEntry::Outcome::Unknown;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// Records to write: as many as the trees have files.
using Records = std::vector<RecordOut, hv::core::LargePageAllocator<RecordOut>>;

// The record of a working file as it was seen (or left by a write: see seen_as_written).
inline RecordOut seen_record(const SpecFileSeen& f, std::uint8_t flags, StatCacheEntry::Outcome outcome) {
  return RecordOut{f.path, f.raw_path, flags, outcome, f.size, f.inode, f.mtime_ns, f.ctime_ns};
}
// A file at `path` as a write of this program left it, as a walk would have seen it.
inline SpecFileSeen seen_as_written(std::string_view path, const WrittenStamp& stamp) {
  return SpecFileSeen{path, {}, true, stamp.size, stamp.inode, stamp.mtime_ns, stamp.ctime_ns};
}

// An entry of the cache as a record.
inline RecordOut record_of(const StatCacheEntry& e) {
  return RecordOut{e.path,
                   e.raw_path,
                   static_cast<std::uint8_t>((e.in_base ? kInBase : 0) | (e.in_working ? kInWorking : 0) |
                                             (e.written ? kWritten : 0)),
                   e.outcome,
                   e.size,
                   e.inode,
                   e.mtime_ns,
                   e.ctime_ns};
}

// The cache file's bytes: the records in the order given (of a repeated path, the first
// stands), for a run that started at `written_from_ns`.
CacheBytes cache_bytes(std::int64_t written_from_ns, std::string_view producer, const std::vector<SpecDirStat>& dirs,
                       bool base_written, const Records& records);

// A path's place in the table: eight bytes at a time multiplied in and folded, then mixed
// (a table of a user's own working copy: speed, not resistance to chosen paths, is what counts).
inline std::uint64_t path_hash(std::string_view path) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = path.size() * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= path.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, path.data() + i, 8);
    h = std::rotl((h ^ word) * kMultiplier, 29);
  }
  std::uint64_t last = 0;
  if (i < path.size()) std::memcpy(&last, path.data() + i, path.size() - i);
  h = (h ^ last) * kMultiplier;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

// A cache file as read: its records and their table, looked at in place; with the amendments
// made to it since (stat_cache_amends.hpp), whose records come after its own and stand in
// place of its records of the same paths.
class CacheView {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // None for anything that is not a whole, intact cache.
  static std::optional<CacheView> parse(std::string_view bytes);

  std::int64_t written_from_ns = 0;
  std::string_view producer;
  std::vector<SpecDirStat> base_dirs;
  bool base_written = false;
  // The modification time of the cache file read (of the one being made: none), before
  // which the times of written entries must lie.
  std::int64_t file_mtime_ns = std::numeric_limits<std::int64_t>::min();

  // Record `i`'s path is looked up to it: it is not one another record of its path stands in
  // place of.
  bool stands(std::size_t i) const { return amends_ == nullptr || find(path(i)) == i; }
  // The modification time of the file record `i` was read from.
  std::int64_t file_mtime_ns_of(std::size_t i) const {
    return i < count_ ? file_mtime_ns : amends_->file_mtime_ns;
  }
  // Takes `amends` (whose bytes must outlive this view) as made to this cache since.
  void amend(CacheView amends) { amends_ = std::make_shared<const CacheView>(std::move(amends)); }
  bool amended() const { return amends_ != nullptr; }
  // The amendments' own records.
  std::size_t amended_size() const { return amends_ == nullptr ? 0 : amends_->count_; }

  std::size_t size() const { return count_ + amended_size(); }
  std::size_t find(std::string_view path) const {
    if (amends_ != nullptr) {
      if (const std::size_t i = amends_->find(path); i != npos) return count_ + i;
    }
    std::size_t at = path_hash(path) & mask_;
    for (std::size_t probes = 0; probes <= mask_; ++probes) {
      const std::uint32_t s = load_u32(slots_ + at * 4);
      if (s == 0) return npos;
      if (text(record(s - 1)) == path) return s - 1;
      at = (at + 1) & mask_;
    }
    return npos;
  }
  std::string_view path(std::size_t i) const { return i < count_ ? text(record(i)) : amends_->path(i - count_); }
  std::string_view raw_path(std::size_t i) const {
    return i < count_ ? text(record(i) + 8) : amends_->raw_path(i - count_);
  }
  std::uint8_t flags(std::size_t i) const { return i < count_ ? record(i)[16] : amends_->flags(i - count_); }
  StatCacheEntry::Outcome outcome(std::size_t i) const {
    return i < count_ ? static_cast<StatCacheEntry::Outcome>(record(i)[17]) : amends_->outcome(i - count_);
  }
  std::uint64_t file_size(std::size_t i) const { return at(i, 24); }
  std::uint64_t inode(std::size_t i) const { return at(i, 32); }
  std::int64_t mtime_ns(std::size_t i) const { return static_cast<std::int64_t>(at(i, 40)); }
  std::int64_t ctime_ns(std::size_t i) const { return static_cast<std::int64_t>(at(i, 48)); }

  // Record `i` as it stands, to be written again.
  RecordOut out(std::size_t i) const {
    return RecordOut{path(i), raw_path(i), flags(i), outcome(i), file_size(i), inode(i), mtime_ns(i), ctime_ns(i)};
  }

 private:
  const unsigned char* record(std::size_t i) const { return records_ + i * kStatRecordBytes; }
  std::uint64_t at(std::size_t i, std::size_t offset) const {
    return i < count_ ? load_u64(record(i) + offset) : amends_->at(i - count_, offset);
  }
  std::string_view text(const unsigned char* ref) const { return strings_.substr(load_u32(ref), load_u32(ref + 4)); }

  const unsigned char* records_ = nullptr;
  const unsigned char* slots_ = nullptr;
  std::string_view strings_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
  std::shared_ptr<const CacheView> amends_;
};

}  // namespace hv::cmd

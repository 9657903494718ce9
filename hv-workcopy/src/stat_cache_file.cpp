/*
 * Lays out the stat cache as one block of bytes and reads it back in place. A sealed header is
 * followed by fixed-size records, a hash table of slots and the path strings; cache_bytes writes
 * these in the order CacheView::parse expects. A view checks all offsets and slot numbers once, up
 * front, so that lookups can follow them afterwards. stat_cache_bytes and parse_stat_cache convert
 * between this form and a StatCache that owns its data.
 */
#include "stat_cache_file.hpp"

#include <cstring>

#include "shares.hpp"

namespace hv::cmd {

namespace {

constexpr std::string_view kMagic = "hv-stat-cache 5\n";
constexpr std::size_t kHeaderBytes = 32;  // written_from_ns and the three counts

// Options of the whole cache.
constexpr std::uint64_t kBaseWritten = 1;

}  // namespace

// Sizes are worked out first, then the variable-length head is appended, then the rest is filled
// in place. Any change to the order or width of a field must be matched in CacheView::parse.
CacheBytes cache_bytes(std::int64_t written_from_ns, std::string_view producer, const std::vector<SpecDirStat>& dirs,
                      bool base_written, const Records& records) {
  const std::size_t count = records.size();
  // The table is a power of two, at least 16 and at least twice the record count, so a mask can
  // replace the modulo and searches meet an empty slot. For example, 8 records get 16 slots and 9
  // get 32.
  std::size_t slot_count = 16;
  while (slot_count < count * 2) slot_count *= 2;
  const std::size_t mask = slot_count - 1;
  // Where each record's texts go among the strings.
  std::vector<std::uint64_t, hv::core::LargePageAllocator<std::uint64_t>> text_at(count);
  std::uint64_t strings_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Offsets count from the start of the strings. A first record with a 4-byte path and no raw
    // path starts at 0, and the second starts at 4.
    text_at[i] = strings_size;
    strings_size += records[i].path.size() + records[i].raw_path.size();
  }

  CacheBytes out;
  out.reserve(kMagic.size() + 8 + kHeaderBytes + 4 + producer.size() + 16 + dirs.size() * 64 +
              count * kStatRecordBytes + slot_count * 4 + strings_size);
  start_sealed(out, kMagic);
  put_u64(out, static_cast<std::uint64_t>(written_from_ns));
  put_u64(out, count);
  put_u64(out, slot_count);
  put_u64(out, strings_size);
  put_text(out, producer);
  put_u64(out, base_written ? kBaseWritten : 0);
  put_dirs(out, dirs);
  // The rest has its size known: made in place, the records side by side. (Zero-filled: the
  // slots start empty, the padding is zero.)
  const std::size_t records_at = out.size();
  const std::size_t slots_at = records_at + count * kStatRecordBytes;
  const std::size_t strings_at = slots_at + slot_count * 4;
  out.resize(strings_at + strings_size);
  // Taken after the last resize, since growing the buffer could move it and leave the threads
  // writing through a stale pointer.
  char* const bytes = out.data();
  std::vector<std::uint64_t, hv::core::LargePageAllocator<std::uint64_t>> hashes(count);
  // The shares need no lock: each record has its own slice of the records, its own stretch of the
  // strings and its own element of `hashes`.
  run_in_shares(count, 4096, 8, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const RecordOut& r = records[i];
      char* const record = bytes + records_at + i * kStatRecordBytes;
      store_u32(record, static_cast<std::uint32_t>(text_at[i]));
      store_u32(record + 4, static_cast<std::uint32_t>(r.path.size()));
      // The raw path lies directly after the path: a 4-byte path at 10 puts it at 14.
      store_u32(record + 8, static_cast<std::uint32_t>(text_at[i] + r.path.size()));
      store_u32(record + 12, static_cast<std::uint32_t>(r.raw_path.size()));
      record[16] = static_cast<char>(r.flags);
      record[17] = static_cast<char>(r.outcome);
      store_u64(record + 24, r.size);
      store_u64(record + 32, r.inode);
      store_u64(record + 40, static_cast<std::uint64_t>(r.mtime_ns));
      store_u64(record + 48, static_cast<std::uint64_t>(r.ctime_ns));
      char* const text = bytes + strings_at + text_at[i];
      if (!r.path.empty()) std::memcpy(text, r.path.data(), r.path.size());
      if (!r.raw_path.empty()) std::memcpy(text + r.path.size(), r.raw_path.data(), r.raw_path.size());
      hashes[i] = path_hash(r.path);
    }
  });
  // The table, in record order: of a repeated path, the first record stays.
  auto slot = [&](std::size_t at) { return bytes + slots_at + at * 4; };
  // Runs on one thread after the shares are done, because the order of insertion decides which of
  // two equal paths is found.
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = hashes[i] & mask;
    bool repeated = false;
    // A slot holds the record's number plus one, so zero can mean empty. A taken slot with another
    // path moves the search on by one, wrapping at the end. A repeated record keeps its place
    // among the records but gets no slot.
    for (std::uint32_t s; (s = load_u32(reinterpret_cast<const unsigned char*>(slot(at)))) != 0;) {
      if (records[s - 1].path == records[i].path) {
        repeated = true;
        break;
      }
      at = (at + 1) & mask;
    }
    if (!repeated) store_u32(slot(at), static_cast<std::uint32_t>(i + 1));
  }
  // Sealing comes last because the checksum covers everything written after it.
  seal(out, kMagic);
  return out;
}

// The view points into `bytes` rather than copying the records and strings, so the bytes must
// outlive it. Any damage gives none, never a partly filled view.
std::optional<CacheView> CacheView::parse(std::string_view bytes) {
  const std::optional<std::string_view> sealed = sealed_body(bytes, kMagic);
  if (!sealed) return std::nullopt;
  const std::string_view body = *sealed;
  Cursor in(body);
  CacheView v;
  std::uint64_t count = 0;
  std::uint64_t slot_count = 0;
  std::uint64_t strings_size = 0;
  std::uint64_t options = 0;
  if (!in.i64(v.written_from_ns) || !in.u64(count) || !in.u64(slot_count) || !in.u64(strings_size) ||
      !in.view(v.producer) || !in.u64(options) || (options & ~kBaseWritten) != 0 ||
      !read_dirs(in, body.size(), v.base_dirs))
    return std::nullopt;
  v.base_written = (options & kBaseWritten) != 0;
  // Counts beyond what the bytes could hold are damage, not files; the table always has an
  // empty slot to end a search.
  if (count > body.size() / kStatRecordBytes || slot_count > body.size() / 4 || slot_count <= count ||
      (slot_count & (slot_count - 1)) != 0 || strings_size > body.size())
    return std::nullopt;
  if (v.written_from_ns < std::numeric_limits<std::int64_t>::min() / 2) return std::nullopt;
  const unsigned char* strings = nullptr;
  // The three parts must use up the body exactly; bytes left over are refused too.
  if (!in.span(count * kStatRecordBytes, v.records_) || !in.span(slot_count * 4, v.slots_) ||
      !in.span(strings_size, strings) || !in.done())
    return std::nullopt;
  v.count_ = count;
  v.mask_ = slot_count - 1;
  v.strings_ = std::string_view(reinterpret_cast<const char*>(strings), strings_size);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* r = v.record(i);
    // The sums are made in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
    if (std::uint64_t{load_u32(r)} + load_u32(r + 4) > strings_size ||
        std::uint64_t{load_u32(r + 8)} + load_u32(r + 12) > strings_size || r[16] > 7 || r[17] > 2)
      return std::nullopt;
  }
  for (std::size_t s = 0; s < slot_count; ++s) {
    // A slot may hold 0 to `count`; anything higher would lead past the last record.
    if (load_u32(v.slots_ + s * 4) > count) return std::nullopt;
  }
  return v;
}

std::string stat_cache_bytes(const StatCache& cache) {
  Records records;
  records.reserve(cache.entries.size());
  for (const StatCacheEntry& e : cache.entries) records.push_back(record_of(e));
  return std::string(cache_bytes(cache.written_from_ns, cache.producer, cache.base_dirs, cache.base_written, records));
}

// Copies the texts out, so the result does not depend on `bytes`. It walks the records rather than
// the table, so repeated paths come back as well, in their written order.
std::optional<StatCache> parse_stat_cache(std::string_view bytes) {
  const std::optional<CacheView> view = CacheView::parse(bytes);
  if (!view) return std::nullopt;
  StatCache cache;
  cache.written_from_ns = view->written_from_ns;
  cache.producer.assign(view->producer);
  cache.base_dirs = view->base_dirs;
  cache.base_written = view->base_written;
  for (std::size_t i = 0; i < view->size(); ++i) {
    StatCacheEntry e;
    e.path.assign(view->path(i));
    e.raw_path.assign(view->raw_path(i));
    e.in_base = (view->flags(i) & kInBase) != 0;
    e.in_working = (view->flags(i) & kInWorking) != 0;
    e.written = (view->flags(i) & kWritten) != 0;
    e.outcome = view->outcome(i);
    e.size = view->file_size(i);
    e.inode = view->inode(i);
    e.mtime_ns = view->mtime_ns(i);
    e.ctime_ns = view->ctime_ns(i);
    cache.entries.push_back(std::move(e));
  }
  return cache;
}

}  // namespace hv::cmd

/*
 * Wraps a complete inner cache file in a sealed envelope that names the cache it amends, and opens
 * that envelope only for the same cache. Both directions get the name from id_of, so the fields
 * must be written and read in one order.
 */
#include "stat_cache_amends.hpp"

namespace hv::cmd {

namespace {

constexpr std::string_view kAmendsMagic = "hv-stat-cache-amends 1\n";

// What names a cache file as read: its inode, modification time, size and checksum (the eight
// bytes after its magic line, which seal the rest).
struct CacheFileId {
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;
  bool operator==(const CacheFileId&) const = default;
};

// Gives none when there is no newline or fewer than eight bytes follow it; the magic text itself
// is not checked.
std::optional<CacheFileId> id_of(const CacheFileBytes& file) {
  const std::string_view bytes = file.bytes();
  const std::size_t magic_end = bytes.find('\n');
  if (magic_end == std::string_view::npos || bytes.size() - magic_end - 1 < 8) return std::nullopt;
  return CacheFileId{file.inode(), file.mtime_ns(), bytes.size(),
                     load_u64(reinterpret_cast<const unsigned char*>(bytes.data() + magic_end + 1))};
}

}  // namespace

CacheBytes amends_bytes(const CacheFileBytes& cache, std::int64_t written_from_ns, std::string_view producer,
                        const Records& records) {
  // A cache without an id is named with zeros; amends_of returns nothing for such a cache, as
  // id_of fails there too.
  const CacheFileId id = id_of(cache).value_or(CacheFileId{});
  const CacheBytes inner = cache_bytes(written_from_ns, producer, {}, false, records);
  CacheBytes out;
  out.reserve(kAmendsMagic.size() + 8 + 32 + inner.size());
  start_sealed(out, kAmendsMagic);
  put_u64(out, id.inode);
  put_u64(out, static_cast<std::uint64_t>(id.mtime_ns));
  put_u64(out, id.size);
  put_u64(out, id.checksum);
  out.append(inner);
  seal(out, kAmendsMagic);
  return out;
}

std::optional<CacheView> amends_of(const CacheFileBytes& cache, const CacheFileBytes& amends) {
  const std::optional<std::string_view> body = sealed_body(amends.bytes(), kAmendsMagic);
  const std::optional<CacheFileId> id = id_of(cache);
  if (!body || !id) return std::nullopt;
  Cursor in(*body);
  CacheFileId named;
  if (!in.u64(named.inode) || !in.i64(named.mtime_ns) || !in.u64(named.size) || !in.u64(named.checksum) ||
      named != *id)
    return std::nullopt;
  // Skips the four eight-byte fields of the name (4 * 8 = 32); the inner file has its own seal,
  // which parse checks.
  std::optional<CacheView> view = CacheView::parse(body->substr(32));
  if (view) view->file_mtime_ns = amends.mtime_ns();
  return view;
}

}  // namespace hv::cmd

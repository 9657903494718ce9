#include "base_digests.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "cache_file.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace {

// The file: a sealed body of
//
//   written_from_ns, options, the directories, record count, strings size, the records, the
//   strings
//   record: path offset and length, raw path offset and length (32 bits each, in the
//           strings), size, digest (32 bytes)
//
// Numbers are little endian, 64 bits unless said otherwise; the records in path order.
constexpr std::string_view kMagic = "hv-base-digests 2\n";
constexpr std::size_t kRecordBytes = 56;
constexpr std::uint64_t kWrittenOption = 1;

}  // namespace

std::vector<hv::core::Sha256Digest> digests_of(const std::vector<std::string_view>& texts) {
  std::vector<hv::core::Sha256Digest> out(texts.size());
  run_in_shares(texts.size(), 1024, 8, [&](std::size_t from, std::size_t to) {
    hv::core::Sha256 digest;
    for (std::size_t i = from; i < to; ++i) {
      if (i != from) digest.restart();
      digest.update({reinterpret_cast<const std::uint8_t*>(texts[i].data()), texts[i].size()});
      out[i] = digest.finish();
    }
  });
  return out;
}

CacheBytes base_digests_bytes(std::int64_t written_from_ns, bool written, const std::vector<SpecDirStat>& dirs,
                               const std::vector<BaseDigest>& files) {
  std::size_t strings_size = 0;
  for (const BaseDigest& f : files) strings_size += f.path.size() + f.raw_path.size();
  CacheBytes out;
  out.reserve(kMagic.size() + 64 + dirs.size() * 64 + files.size() * kRecordBytes + strings_size);
  start_sealed(out, kMagic);
  put_u64(out, static_cast<std::uint64_t>(written_from_ns));
  put_u64(out, written ? kWrittenOption : 0);
  put_dirs(out, dirs);
  put_u64(out, files.size());
  put_u64(out, strings_size);
  // The records and strings have their size known: made in place.
  const std::size_t records_at = out.size();
  const std::size_t strings_at = records_at + files.size() * kRecordBytes;
  out.resize(strings_at + strings_size);
  char* record = out.data() + records_at;
  char* text = out.data() + strings_at;
  std::uint64_t at = 0;
  for (const BaseDigest& f : files) {
    store_u32(record, static_cast<std::uint32_t>(at));
    store_u32(record + 4, static_cast<std::uint32_t>(f.path.size()));
    at += f.path.size();
    store_u32(record + 8, static_cast<std::uint32_t>(at));
    store_u32(record + 12, static_cast<std::uint32_t>(f.raw_path.size()));
    at += f.raw_path.size();
    store_u64(record + 16, f.size);
    std::memcpy(record + 24, f.digest.data(), f.digest.size());
    record += kRecordBytes;
    if (!f.path.empty()) std::memcpy(text, f.path.data(), f.path.size());
    text += f.path.size();
    if (!f.raw_path.empty()) std::memcpy(text, f.raw_path.data(), f.raw_path.size());
    text += f.raw_path.size();
  }
  seal(out, kMagic);
  return out;
}

void write_base_digests(const std::filesystem::path& marker, std::int64_t written_from_ns, bool written,
                        const std::vector<SpecDirStat>& dirs, std::vector<BaseDigest> files,
                        const std::vector<std::string_view>& texts) {
  if (dirs.empty()) return;
  const std::vector<hv::core::Sha256Digest> digests = digests_of(texts);
  if (digests.size() != files.size()) return;
  for (std::size_t i = 0; i < files.size(); ++i) files[i].digest = digests[i];
  write_base_digests(marker, written_from_ns, written, dirs, files);
}

void write_base_digests(const std::filesystem::path& marker, std::int64_t written_from_ns, bool written,
                        const std::vector<SpecDirStat>& dirs, const std::vector<BaseDigest>& files) {
  if (dirs.empty()) return;
  replace_cache_file(marker / kBaseDigestsFile, base_digests_bytes(written_from_ns, written, dirs, files));
}

std::optional<BaseDigestsView> BaseDigestsView::parse(std::string_view bytes) {
  const std::optional<std::string_view> body = sealed_body(bytes, kMagic);
  if (!body) return std::nullopt;
  Cursor in(*body);
  BaseDigestsView v;
  std::uint64_t options = 0;
  std::uint64_t count = 0;
  std::uint64_t strings_size = 0;
  if (!in.i64(v.written_from_ns) || !in.u64(options) || (options & ~kWrittenOption) != 0 ||
      !read_dirs(in, body->size(), v.dirs) || !in.u64(count) || !in.u64(strings_size) ||
      count > body->size() / kRecordBytes || strings_size > body->size())
    return std::nullopt;
  if (v.written_from_ns < std::numeric_limits<std::int64_t>::min() / 2) return std::nullopt;
  v.written = (options & kWrittenOption) != 0;
  const unsigned char* strings = nullptr;
  if (!in.span(count * kRecordBytes, v.records_) || !in.span(strings_size, strings) || !in.done())
    return std::nullopt;
  v.count_ = count;
  v.strings_ = std::string_view(reinterpret_cast<const char*>(strings), strings_size);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* r = v.records_ + i * kRecordBytes;
    if (std::uint64_t{load_u32(r)} + load_u32(r + 4) > strings_size ||
        std::uint64_t{load_u32(r + 8)} + load_u32(r + 12) > strings_size)
      return std::nullopt;
    // In path order, each path once: what a run pairs the working files with relies on it.
    if (i > 0 && !(v.path(i - 1) < v.path(i))) return std::nullopt;
  }
  return v;
}

std::string_view BaseDigestsView::path(std::size_t i) const {
  const unsigned char* r = records_ + i * kRecordBytes;
  return strings_.substr(load_u32(r), load_u32(r + 4));
}
std::string_view BaseDigestsView::raw_path(std::size_t i) const {
  const unsigned char* r = records_ + i * kRecordBytes + 8;
  return strings_.substr(load_u32(r), load_u32(r + 4));
}
std::uint64_t BaseDigestsView::file_size(std::size_t i) const { return load_u64(records_ + i * kRecordBytes + 16); }
const unsigned char* BaseDigestsView::digest(std::size_t i) const { return records_ + i * kRecordBytes + 24; }

bool base_digests_hold(const BaseDigestsView& record, std::int64_t file_mtime_ns, const std::filesystem::path& base_dir) {
  return dirs_unchanged(base_dir, record.dirs, [&](const SpecDirStat& d) {
    return record.written ? std::max(d.mtime_ns, d.ctime_ns) < file_mtime_ns
                          : settled(d.mtime_ns, d.ctime_ns, record.written_from_ns);
  });
}

}  // namespace hv::cmd

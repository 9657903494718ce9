/*
 * Builds and reads the sealed record of one base revision's files, and refreshes the stats it
 * carries. Texts are hashed in shares, pristine_files_now joins known digests with stats from the
 * disk, and base_digests_bytes lays the result out as fixed-size records followed by one block of
 * strings. BaseDigestsView::parse checks such bytes once and then answers by index straight out of
 * them, so the buffer must outlive the view. The accessors check no bounds themselves and lean on
 * what parse made sure of.
 */
#include "base_digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "cache_file.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/unique_fd.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace {

// The file: a sealed body of
//
//   revision, written_from_ns, options, the directories, record count, strings size, the
//   records, the strings
//   record: path offset and length, raw path offset and length (32 bits each, in the
//           strings), size, digest (32 bytes), inode, mtime_ns, ctime_ns
//
// Numbers are little endian, 64 bits unless said otherwise; the records in path order.
constexpr std::string_view kMagic = "hv-base-digests 3\n";
// Four 32-bit numbers (16), the size (8), the digest (32) and three 64-bit stats (24) make 80. The
// offsets in the writer and the accessors are written out by hand, so a change of the layout must
// reach them all.
constexpr std::size_t kRecordBytes = 80;
constexpr std::uint64_t kWrittenOption = 1;

}  // namespace

std::vector<hv::core::Sha256Digest> digests_of(const std::vector<std::string_view>& texts) {
  std::vector<hv::core::Sha256Digest> out(texts.size());
  // The shares write to separate indexes of a vector that already has its full size, so they need
  // no lock and the digests keep the order of the texts.
  run_in_shares(texts.size(), 1024, 8, [&](std::size_t from, std::size_t to) {
    hv::core::Sha256 digest;
    for (std::size_t i = from; i < to; ++i) {
      // The hasher is new for the first text of a share; before a later one it is restarted, or
      // the digest would not be that of the one text.
      if (i != from) digest.restart();
      digest.update({reinterpret_cast<const std::uint8_t*>(texts[i].data()), texts[i].size()});
      out[i] = digest.finish();
    }
  });
  return out;
}

const std::vector<hv::core::Sha256Digest>& tree_digests(const SpecTree& tree,
                                                        const std::vector<hv::core::Sha256Digest>* given,
                                                        std::vector<hv::core::Sha256Digest>& own) {
  // Only the count is compared, so the caller answers for the order of the given digests. The
  // reference returned is to the given list or to `own`, and is good only as long as that one
  // lives.
  if (given != nullptr && given->size() == tree.size()) return *given;
  std::vector<std::string_view> texts;
  texts.reserve(tree.size());
  for (const auto& [path, text] : tree) texts.push_back(text);
  own = digests_of(texts);
  return own;
}

CacheBytes base_digests_bytes(std::int64_t revision, std::int64_t written_from_ns, bool written,
                              const std::vector<SpecDirStat>& dirs, const std::vector<BaseDigest>& files) {
  // The strings' size is stored ahead of them and fixes the buffer, so it is summed first; the
  // loop below must write exactly as many bytes.
  std::size_t strings_size = 0;
  for (const BaseDigest& f : files) strings_size += f.path.size() + f.raw_path.size();
  CacheBytes out;
  out.reserve(kMagic.size() + 64 + dirs.size() * 64 + files.size() * kRecordBytes + strings_size);
  start_sealed(out, kMagic);
  put_u64(out, static_cast<std::uint64_t>(revision));
  put_u64(out, static_cast<std::uint64_t>(written_from_ns));
  put_u64(out, written ? kWrittenOption : 0);
  put_dirs(out, dirs);
  put_u64(out, files.size());
  put_u64(out, strings_size);
  // The records and strings have their size known: made in place.
  const std::size_t records_at = out.size();
  const std::size_t strings_at = records_at + files.size() * kRecordBytes;
  // The final size is set before the pointers are taken, since growing the buffer later could move
  // it and leave them dangling.
  out.resize(strings_at + strings_size);
  char* record = out.data() + records_at;
  char* text = out.data() + strings_at;
  // Offsets count from the start of the strings. For a path "a/b" without a raw path, then "c",
  // the pairs are 0,3 and 3,0, then 3,1 and 4,0.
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
    store_u64(record + 56, f.inode);
    store_u64(record + 64, static_cast<std::uint64_t>(f.mtime_ns));
    store_u64(record + 72, static_cast<std::uint64_t>(f.ctime_ns));
    record += kRecordBytes;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!f.path.empty()) std::memcpy(text, f.path.data(), f.path.size());
    text += f.path.size();
    if (!f.raw_path.empty()) std::memcpy(text, f.raw_path.data(), f.raw_path.size());
    text += f.raw_path.size();
  }
  seal(out, kMagic);
  return out;
}

std::vector<BaseDigest> pristine_files_now(const std::filesystem::path& pristine_dir,
                                           const std::vector<PristineFileFacts>& files) {
  std::vector<BaseDigest> out(files.size());
  const hv::core::UniqueFd top(::open(pristine_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  run_in_shares(files.size(), 4096, 8, [&](std::size_t from, std::size_t to) {
    // The files of one folder come one after another: it is opened once for them.
    std::string_view folder;
    hv::core::UniqueFd folder_fd;
    for (std::size_t i = from; i < to; ++i) {
      const PristineFileFacts& f = files[i];
      // A file whose stats are not taken below, or whose check there fails, keeps the stats it
      // came with.
      out[i] = BaseDigest{f.path, {}, f.size, f.digest, f.inode, f.mtime_ns, f.ctime_ns};
      if (!f.stat_now) continue;
      const std::size_t slash = f.path.rfind('/');
      const std::string_view here = slash == std::string_view::npos ? std::string_view() : f.path.substr(0, slash);
      // The first file of a share has to open its folder: `folder` starts empty and would match a
      // file at the top while no descriptor is open.
      if (i == from || here != folder) {
        folder = here;
        // For a file at the top the tree's own descriptor is duplicated, so that folder_fd closes
        // a copy and `top` stays open for the other shares.
        folder_fd = here.empty() ? hv::core::UniqueFd(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0))
                                 : hv::core::open_beneath(top.get(), here, O_PATH | O_DIRECTORY);
      }
      struct stat st {};
      // For "a/b.txt" the folder is "a" and the name "b.txt". The copy ends in a null byte, which
      // fstatat needs and a view does not promise.
      const std::string name(f.path.substr(slash == std::string_view::npos ? 0 : slash + 1));
      // New stats are taken only from a regular file of the expected size, never through a link.
      // The content is not read: that it matches the digest rests on the caller.
      if (top.valid() && folder_fd.valid() && ::fstatat(folder_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == f.size) {
        out[i].inode = static_cast<std::uint64_t>(st.st_ino);
        out[i].mtime_ns = nanoseconds(st.st_mtim);
        out[i].ctime_ns = nanoseconds(st.st_ctim);
      }
    }
  });
  return out;
}

std::optional<BaseDigestsView> BaseDigestsView::parse(std::string_view bytes) {
  const std::optional<std::string_view> body = sealed_body(bytes, kMagic);
  if (!body) return std::nullopt;
  Cursor in(*body);
  BaseDigestsView v;
  std::uint64_t options = 0;
  std::uint64_t count = 0;
  std::uint64_t strings_size = 0;
  // The fields come in the order base_digests_bytes puts them. Holding count to the body's size
  // first keeps the multiplication below from overflowing: a body of 800 bytes admits at most 10
  // records.
  if (!in.i64(v.revision) || !in.i64(v.written_from_ns) || !in.u64(options) || (options & ~kWrittenOption) != 0 ||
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
    // The sum is made in 64 bits: in 32 bits an offset of 4294967295 and a length of 2 would wrap
    // to 1 and pass. It comes before path(i), whose substr throws on an offset past the end.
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

// Fills only the inode and the times; path, size and digest keep their defaults. Times that are
// not trusted are still returned, so a caller must look at the inode first.
BaseDigest BaseDigestsView::trusted_stats(std::size_t i, std::int64_t file_mtime_ns) const {
  const unsigned char* r = records_ + i * kRecordBytes;
  BaseDigest out;
  out.inode = load_u64(r + 56);
  out.mtime_ns = static_cast<std::int64_t>(load_u64(r + 64));
  out.ctime_ns = static_cast<std::int64_t>(load_u64(r + 72));
  if (!stats_trusted(out.mtime_ns, out.ctime_ns, {written, written_from_ns, file_mtime_ns})) out.inode = 0;
  return out;
}

// The test for inode 0 comes first because 0 marks stats that are unknown or not trusted, and must
// not match a file seen with the same number.
bool BaseDigestsView::vouches(std::size_t i, const SpecFileSeen& seen, std::int64_t file_mtime_ns) const {
  const BaseDigest recorded = trusted_stats(i, file_mtime_ns);
  return recorded.inode != 0 && seen.regular && seen.inode == recorded.inode && seen.size == file_size(i) &&
         seen.mtime_ns == recorded.mtime_ns && seen.ctime_ns == recorded.ctime_ns && seen.raw_path == raw_path(i);
}

bool recorded_dirs_hold(const BaseDigestsView& record, std::int64_t file_mtime_ns, const std::filesystem::path& base_dir) {
  const StatsTaken taken{record.written, record.written_from_ns, file_mtime_ns};
  return dirs_unchanged(base_dir, record.dirs, taken);
}

}  // namespace hv::cmd

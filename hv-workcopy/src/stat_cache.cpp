#include "hv/cmd/workcopy/stat_cache.hpp"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "hv/core/error.hpp"
#include "hv/core/siphash.hpp"
#include "hv/core/unique_fd.hpp"
#include "base_digests.hpp"
#include "cache_file.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

using Outcome = StatCacheEntry::Outcome;

// ---------------------------------------------------------------------------------------------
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

constexpr std::string_view kMagic = "hv-stat-cache 3\n";
constexpr std::size_t kRecordBytes = 56;
constexpr std::size_t kHeaderBytes = 32;  // written_from_ns and the three counts

constexpr std::uint8_t kInBase = 1;
constexpr std::uint8_t kInWorking = 2;
constexpr std::uint8_t kWritten = 4;

// Options of the whole cache.
constexpr std::uint64_t kBaseWritten = 1;


std::uint64_t path_hash(std::string_view path) { return hv::core::siphash13(path); }

// A record to write, its texts seen where they already are.
struct RecordOut {
  std::string_view path;
  std::string_view raw_path;
  std::uint8_t flags = 0;
  Outcome outcome = Outcome::Unknown;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// Records to write: as many as the trees have files.
using Records = std::vector<RecordOut, hv::core::LargePageAllocator<RecordOut>>;
CacheBytes cache_bytes(std::int64_t written_from_ns, std::string_view producer, const std::vector<SpecDirStat>& dirs,
                      bool base_written, const Records& records) {
  const std::size_t count = records.size();
  std::size_t slot_count = 16;
  while (slot_count < count * 2) slot_count *= 2;
  const std::size_t mask = slot_count - 1;
  // Where each record's texts go among the strings.
  std::vector<std::uint64_t, hv::core::LargePageAllocator<std::uint64_t>> text_at(count);
  std::uint64_t strings_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    text_at[i] = strings_size;
    strings_size += records[i].path.size() + records[i].raw_path.size();
  }

  CacheBytes out;
  out.reserve(kMagic.size() + 8 + kHeaderBytes + 4 + producer.size() + 16 + dirs.size() * 64 +
              count * kRecordBytes + slot_count * 4 + strings_size);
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
  const std::size_t slots_at = records_at + count * kRecordBytes;
  const std::size_t strings_at = slots_at + slot_count * 4;
  out.resize(strings_at + strings_size);
  char* const bytes = out.data();
  std::vector<std::uint64_t, hv::core::LargePageAllocator<std::uint64_t>> hashes(count);
  run_in_shares(count, 4096, 8, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const RecordOut& r = records[i];
      char* const record = bytes + records_at + i * kRecordBytes;
      store_u32(record, static_cast<std::uint32_t>(text_at[i]));
      store_u32(record + 4, static_cast<std::uint32_t>(r.path.size()));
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
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = hashes[i] & mask;
    bool repeated = false;
    for (std::uint32_t s; (s = load_u32(reinterpret_cast<const unsigned char*>(slot(at)))) != 0;) {
      if (records[s - 1].path == records[i].path) {
        repeated = true;
        break;
      }
      at = (at + 1) & mask;
    }
    if (!repeated) store_u32(slot(at), static_cast<std::uint32_t>(i + 1));
  }
  seal(out, kMagic);
  return out;
}

// A cache file as read: its records and their table, looked at in place.
class CacheView {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  static std::optional<CacheView> parse(std::string_view bytes) {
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
    if (count > body.size() / kRecordBytes || slot_count > body.size() / 4 || slot_count <= count ||
        (slot_count & (slot_count - 1)) != 0 || strings_size > body.size())
      return std::nullopt;
    if (v.written_from_ns < std::numeric_limits<std::int64_t>::min() / 2) return std::nullopt;
    const unsigned char* strings = nullptr;
    if (!in.span(count * kRecordBytes, v.records_) || !in.span(slot_count * 4, v.slots_) ||
        !in.span(strings_size, strings) || !in.done())
      return std::nullopt;
    v.count_ = count;
    v.mask_ = slot_count - 1;
    v.strings_ = std::string_view(reinterpret_cast<const char*>(strings), strings_size);
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* r = v.record(i);
      if (std::uint64_t{load_u32(r)} + load_u32(r + 4) > strings_size ||
          std::uint64_t{load_u32(r + 8)} + load_u32(r + 12) > strings_size || r[16] > 7 || r[17] > 2)
        return std::nullopt;
    }
    for (std::size_t s = 0; s < slot_count; ++s) {
      if (load_u32(v.slots_ + s * 4) > count) return std::nullopt;
    }
    return v;
  }

  std::int64_t written_from_ns = 0;
  std::string_view producer;
  std::vector<SpecDirStat> base_dirs;
  bool base_written = false;
  // The modification time of the cache file read (of the one being made: none), before
  // which the times of written entries must lie.
  std::int64_t file_mtime_ns = std::numeric_limits<std::int64_t>::min();

  std::size_t size() const { return count_; }
  std::size_t find(std::string_view path) const {
    std::size_t at = path_hash(path) & mask_;
    for (std::size_t probes = 0; probes <= mask_; ++probes) {
      const std::uint32_t s = load_u32(slots_ + at * 4);
      if (s == 0) return npos;
      if (this->path(s - 1) == path) return s - 1;
      at = (at + 1) & mask_;
    }
    return npos;
  }
  std::string_view path(std::size_t i) const { return text(record(i)); }
  std::string_view raw_path(std::size_t i) const { return text(record(i) + 8); }
  std::uint8_t flags(std::size_t i) const { return record(i)[16]; }
  Outcome outcome(std::size_t i) const { return static_cast<Outcome>(record(i)[17]); }
  std::uint64_t file_size(std::size_t i) const { return load_u64(record(i) + 24); }
  std::uint64_t inode(std::size_t i) const { return load_u64(record(i) + 32); }
  std::int64_t mtime_ns(std::size_t i) const { return static_cast<std::int64_t>(load_u64(record(i) + 40)); }
  std::int64_t ctime_ns(std::size_t i) const { return static_cast<std::int64_t>(load_u64(record(i) + 48)); }

  RecordOut out(std::size_t i) const {
    return RecordOut{path(i), raw_path(i), flags(i), outcome(i), file_size(i), inode(i), mtime_ns(i), ctime_ns(i)};
  }

 private:
  const unsigned char* record(std::size_t i) const { return records_ + i * kRecordBytes; }
  std::string_view text(const unsigned char* ref) const { return strings_.substr(load_u32(ref), load_u32(ref + 4)); }

  const unsigned char* records_ = nullptr;
  const unsigned char* slots_ = nullptr;
  std::string_view strings_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};


// ---------------------------------------------------------------------------------------------
// The run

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


// Whether an entry that was written itself (a file or directory the writer of the cache had
// just written) can be trusted: its times lie before the cache file's own.
bool settled_as_written(std::int64_t mtime_ns, std::int64_t ctime_ns, const CacheView& cache) {
  return std::max(mtime_ns, ctime_ns) < cache.file_mtime_ns;
}

// Whether every directory of the pristine tree is as the cache saw it (and was settled then).
bool base_unchanged(const fs::path& base_dir, const CacheView& cache) {
  return dirs_unchanged(base_dir, cache.base_dirs, [&](const SpecDirStat& d) {
    return cache.base_written ? settled_as_written(d.mtime_ns, d.ctime_ns, cache)
                              : settled(d.mtime_ns, d.ctime_ns, cache.written_from_ns);
  });
}

// Whether record `r` vouches for the working file seen: the same file on disk with the
// same stats, settled when the cache was written.
bool vouches(const CacheView& cache, std::size_t r, std::string_view raw_path, bool regular, std::uint64_t size,
             std::uint64_t inode, std::int64_t mtime_ns, std::int64_t ctime_ns) {
  const std::uint8_t flags = cache.flags(r);
  return regular && (flags & kInWorking) != 0 && cache.file_size(r) == size && cache.inode(r) == inode &&
         cache.mtime_ns(r) == mtime_ns && cache.ctime_ns(r) == ctime_ns && cache.raw_path(r) == raw_path &&
         ((flags & kWritten) != 0 ? settled_as_written(mtime_ns, ctime_ns, cache)
                                  : settled(mtime_ns, ctime_ns, cache.written_from_ns));
}
bool vouches(const CacheView& cache, std::size_t r, const SpecFileSeen& f) {
  return vouches(cache, r, f.raw_path, f.regular, f.size, f.inode, f.mtime_ns, f.ctime_ns);
}



RecordOut record_of(const StatCacheEntry& e) {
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

// The record of a working file as a run saw it.
RecordOut seen_record(const SpecFileSeen& f, std::uint8_t flags, Outcome outcome) {
  return RecordOut{f.path, f.raw_path, flags, outcome, f.size, f.inode, f.mtime_ns, f.ctime_ns};
}

// Whether a cache made of what this run saw is worth writing: only once the pristine tree
// had settled (a later run would not trust it otherwise).
bool dirs_settled(const std::vector<SpecDirStat>& dirs, std::int64_t now) {
  return !dirs.empty() && std::all_of(dirs.begin(), dirs.end(),
                                      [&](const SpecDirStat& d) { return settled(d.mtime_ns, d.ctime_ns, now); });
}

// Both trees read whole, each once, side by side: the pristine tree's texts and its folders'
// stats, the working files' texts with their stats. The pristine tree's failure comes first, as
// working_copy_status reads it first.
std::pair<SpecTreeRead, SpecTreeRead> read_both_trees(const WorkingCopy& wc, const fs::path& base_dir) {
  SpecTreeRead base;
  SpecTreeRead working;
  std::exception_ptr base_failure;
  std::exception_ptr working_failure;
  // The two walks share the processors: more threads than processors only wait on each other.
  const std::size_t share = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  auto read_base = [&] {
    try {
      base = read_spec_tree(base_dir, false, true, share);
    } catch (...) {
      base_failure = std::current_exception();
    }
  };
  std::thread helper;
  try {
    helper = std::thread(read_base);
  } catch (...) {
    read_base();  // no thread: this one reads it
  }
  try {
    working = read_spec_tree(wc.root, true, false, share);
  } catch (...) {
    working_failure = std::current_exception();
  }
  if (helper.joinable()) helper.join();
  if (base_failure) std::rethrow_exception(base_failure);
  if (working_failure) std::rethrow_exception(working_failure);
  return {std::move(base), std::move(working)};
}

// Work done on a thread of its own while the caller goes on; waited for at the latest when
// this goes out of scope. Without a thread, done at once.
class Meanwhile {
 public:
  template <class Work>
  explicit Meanwhile(Work work) {
    try {
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();
    }
  }
  ~Meanwhile() { wait(); }
  Meanwhile(const Meanwhile&) = delete;
  Meanwhile& operator=(const Meanwhile&) = delete;
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Opening the digests' library takes as long as reading a few thousand files: done while
// the files are read. (A failure shows where the digests are computed.)
void open_digests_library() {
  try {
    hv::core::Sha256 opened;
  } catch (const std::exception&) {
  }
}

// A path of either tree, in path order: a working file, a base file, or both.
struct Paired {
  std::string_view path;
  const SpecTreeRead::File* working = nullptr;
  bool in_base = false;
  // The base file's path as on disk (for a path the working copy no longer has), and its
  // text where it was read.
  std::string_view base_raw_path;
  std::optional<std::string_view> base_text;
  // The working file holds its base text byte for byte.
  bool equal = false;
};
using PairedItems = std::vector<Paired, hv::core::LargePageAllocator<Paired>>;

// Hands the changes of `items` over in path order (of two names that read as one path, the
// first stands) and gives the records of a cache of them all. The base texts a comparison
// needs are there; a working file equal to its base text is unchanged without being loaded.
Records hand_over(const PairedItems& items, ChangeVisitor& visitor) {
  std::uint64_t text_bytes = 0;
  for (const Paired& item : items) text_bytes += item.working != nullptr ? item.working->text.size() : 0;
  visitor.expect(text_bytes);
  Records records;
  records.reserve(items.size());
  std::string_view last;
  for (const Paired& item : items) {
    const bool repeated = !records.empty() && item.path == last;
    last = item.path;
    if (item.working == nullptr) {
      records.push_back(RecordOut{item.path, item.base_raw_path, kInBase});
      ChangeSeen change{item.path, std::nullopt, true, item.base_text, nullptr};
      if (!repeated) visitor.change(change);
      continue;
    }
    const SpecFileSeen& f = item.working->seen;
    if (!item.in_base) {
      records.push_back(seen_record(f, kInWorking, Outcome::Unknown));
      ChangeSeen change{item.path, item.working->text, false, std::nullopt, nullptr};
      if (!repeated) visitor.change(change);
      continue;
    }
    std::optional<WorkingFileLoad> load;
    const bool same = item.equal || content_unchanged(f.path, item.working->text, item.base_text.value(), load);
    records.push_back(seen_record(f, kInBase | kInWorking, same ? Outcome::Same : Outcome::Changed));
    if (same || repeated) continue;
    ChangeSeen change{item.path, item.working->text, true, item.base_text, load ? &*load : nullptr};
    visitor.change(change);
  }
  return records;
}

// Records the pristine tree's digests beside the cache: `files` in path order, each path once.
// A tree too small for them has none.
void write_base_digests(const fs::path& marker, std::int64_t from_ns, bool written, std::size_t digests_from,
                        const std::vector<SpecDirStat>& dirs, std::vector<BaseDigest> files,
                        const std::vector<std::string_view>& texts) {
  if (files.size() < digests_from) {
    ::unlink((marker / kBaseDigestsFile).c_str());
    return;
  }
  if (dirs.empty()) return;
  const std::vector<hv::core::Sha256Digest> digests = digests_of(texts);
  if (digests.size() != files.size()) return;
  for (std::size_t i = 0; i < files.size(); ++i) files[i].digest = digests[i];
  replace_cache_file(marker / kBaseDigestsFile, base_digests_bytes(from_ns, written, dirs, files));
}

// The answer without a cache to trust: both trees read whole and compared, a file equal to
// its base text byte for byte unchanged without being loaded; and a cache of it all, with the
// pristine tree's digests.
void visit_both_trees(const WorkingCopy& wc, std::int64_t now, const std::string& producer, std::size_t digests_from,
                      ChangeVisitor& visitor) {
  const fs::path marker = wc.root / kMarkerDir;
  const auto [base, working] = read_both_trees(wc, marker / kPristineDir);
  std::optional<Meanwhile> library;
  if (base.files.size() >= digests_from) library.emplace(open_digests_library);

  // (Of two names that read as the same path, the first met stands, as in walk_spec_files.)
  std::unordered_map<std::string_view, std::size_t> base_at;
  base_at.reserve(base.files.size());
  for (std::size_t i = 0; i < base.files.size(); ++i) base_at.emplace(base.files[i].seen.path, i);
  std::vector<std::uint8_t> base_seen(base.files.size(), 0);

  PairedItems items;
  items.reserve(base.files.size() + working.files.size());
  for (const SpecTreeRead::File& w : working.files) {
    Paired item;
    item.path = w.seen.path;
    item.working = &w;
    const auto b = base_at.find(w.seen.path);
    if (b != base_at.end()) {
      base_seen[b->second] = 1;
      item.in_base = true;
      item.base_raw_path = base.files[b->second].seen.raw_path;
      item.base_text = base.files[b->second].text;
    }
    items.push_back(item);
  }
  for (std::size_t i = 0; i < base.files.size(); ++i) {
    const SpecTreeRead::File& b = base.files[i];
    if (base_seen[i] == 0 && base_at.at(b.seen.path) == i)
      items.push_back(Paired{b.seen.path, nullptr, true, b.seen.raw_path, b.text, false});
  }
  stable_sort_in_shares(items.begin(), items.end(), [](const Paired& a, const Paired& b) { return a.path < b.path; });
  // Which working files hold their base text byte for byte, found side by side: most do.
  run_in_shares(items.size(), 2048, 8, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      Paired& item = items[i];
      item.equal = item.working != nullptr && item.in_base && item.working->text == item.base_text;
    }
  });
  const Records records = hand_over(items, visitor);
  // Only accelerators: a working copy that cannot take them still answers.
  if (!dirs_settled(base.dirs, now)) return;
  replace_cache_file(marker / kStatCacheFile, cache_bytes(now, producer, base.dirs, false, records));
  if (base_at.size() == base.files.size()) {
    std::vector<BaseDigest> files;
    std::vector<std::string_view> texts;
    files.reserve(base.files.size());
    texts.reserve(base.files.size());
    for (const Paired& item : items) {
      if (!item.in_base || (!files.empty() && files.back().path == item.path)) continue;
      files.push_back(BaseDigest{item.path, item.base_raw_path, item.base_text->size()});
      texts.push_back(*item.base_text);
    }
    if (library) library->wait();
    write_base_digests(marker, now, false, digests_from, base.dirs, std::move(files), texts);
  }
}

// The answer without a cache to trust but with the pristine tree's digests: the working tree
// read whole, a working file of its base file's size and digest unchanged without the base
// file being read, the base files of the other paths read (of a path gone, only when its text
// is asked for); and a cache of it all.
void visit_with_digests(const WorkingCopy& wc, const BaseDigestsView& digests, std::int64_t now,
                        const std::string& producer, bool base_texts, ChangeVisitor& visitor) {
  const fs::path marker = wc.root / kMarkerDir;
  Meanwhile library(open_digests_library);
  const SpecTreeRead working = read_spec_tree(wc.root, true, false);
  std::vector<const SpecTreeRead::File*, hv::core::LargePageAllocator<const SpecTreeRead::File*>> files;
  files.reserve(working.files.size());
  for (const SpecTreeRead::File& w : working.files) files.push_back(&w);
  stable_sort_in_shares(files.begin(), files.end(), [](const SpecTreeRead::File* a, const SpecTreeRead::File* b) {
    return a->seen.path < b->seen.path;
  });

  // Both in path order: paired as they come.
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  PairedItems items;
  std::vector<std::size_t, hv::core::LargePageAllocator<std::size_t>> record_at;
  items.reserve(files.size() + digests.size());
  record_at.reserve(files.size() + digests.size());
  std::size_t r = 0;
  bool paired = false;  // record r has a working file
  auto gone = [&] {
    if (!paired) {
      items.push_back(Paired{digests.path(r), nullptr, true, digests.raw_path(r), std::nullopt, false});
      record_at.push_back(r);
    }
    ++r;
    paired = false;
  };
  for (const SpecTreeRead::File* w : files) {
    while (r < digests.size() && digests.path(r) < w->seen.path) gone();
    Paired item;
    item.path = w->seen.path;
    item.working = w;
    if (r < digests.size() && digests.path(r) == w->seen.path) {
      item.in_base = true;
      paired = true;
      record_at.push_back(r);
    } else {
      record_at.push_back(npos);
    }
    items.push_back(item);
  }
  while (r < digests.size()) gone();

  // Which working files have their base file's size and digest, found side by side. (Without
  // digests, when libcrypto cannot be had, the base files are read and compared instead.)
  std::vector<std::size_t> hashed;
  std::vector<std::string_view> hashed_texts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Paired& item = items[i];
    if (item.working == nullptr || !item.in_base || item.working->text.size() != digests.file_size(record_at[i]))
      continue;
    hashed.push_back(i);
    hashed_texts.push_back(item.working->text);
  }
  library.wait();
  const std::vector<hv::core::Sha256Digest> found = digests_of(hashed_texts);
  for (std::size_t k = 0; k < found.size(); ++k) {
    Paired& item = items[hashed[k]];
    item.equal = std::memcmp(found[k].data(), digests.digest(record_at[hashed[k]]), found[k].size()) == 0;
  }

  // The base texts still wanted, read in path order.
  std::vector<SpecFileSeen> wanted;
  std::vector<std::size_t> wanted_items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].in_base || items[i].equal || (items[i].working == nullptr && !base_texts)) continue;
    SpecFileSeen f;
    f.path = digests.path(record_at[i]);
    f.raw_path = digests.raw_path(record_at[i]);
    f.regular = true;  // (its size known from the record)
    f.size = digests.file_size(record_at[i]);
    wanted.push_back(f);
    wanted_items.push_back(i);
  }
  const std::vector<std::string> texts = read_seen_files(marker / kPristineDir, wanted);
  for (std::size_t k = 0; k < texts.size(); ++k) items[wanted_items[k]].base_text = texts[k];

  const Records records = hand_over(items, visitor);
  // Only an accelerator: a working copy that cannot take it still answers.
  replace_cache_file(marker / kStatCacheFile, cache_bytes(now, producer, digests.dirs, digests.written, records));
}

// The cache of a working copy, when this program can trust it: written by the same build, for
// the pristine tree as it is. `file` must outlive it.
std::optional<CacheView> trusted_cache(const WorkingCopy& wc, const CacheFileBytes& file, const std::string& producer) {
  std::optional<CacheView> cache;
  try {
    cache = CacheView::parse(file.bytes());
  } catch (const std::bad_alloc&) {
    // A damaged cache asking for more than memory holds is no cache.
  }
  if (!cache) return std::nullopt;
  cache->file_mtime_ns = file.mtime_ns();
  // The outcomes hold only for the pristine tree they were found with, and canonical texts
  // only for the build that made them.
  if (cache->producer != producer || !base_unchanged(wc.root / kMarkerDir / kPristineDir, *cache)) return std::nullopt;
  return cache;
}

std::int64_t start_of(const StatusOptions& options) { return options.now_ns ? *options.now_ns : coarse_now_ns(); }
std::string producer_of(const StatusOptions& options) {
  return options.producer ? *options.producer : running_program();
}

}  // namespace

std::string stat_cache_bytes(const StatCache& cache) {
  Records records;
  records.reserve(cache.entries.size());
  for (const StatCacheEntry& e : cache.entries) records.push_back(record_of(e));
  return std::string(cache_bytes(cache.written_from_ns, cache.producer, cache.base_dirs, cache.base_written, records));
}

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

void visit_working_copy_changes(const WorkingCopy& wc, ChangeVisitor& visitor, const StatusOptions& options) {
  // Taken before any file is looked at: a file changed after its stats were taken has times
  // from then on.
  const std::int64_t now = start_of(options);
  const std::string producer = producer_of(options);
  const fs::path base_dir = wc.root / kMarkerDir / kPristineDir;
  const fs::path cache_path = wc.root / kMarkerDir / kStatCacheFile;

  const CacheFileBytes file(cache_path);
  const std::optional<CacheView> cache = trusted_cache(wc, file, producer);
  if (!cache) {
    // The pristine tree's digests, when they hold for it, spare reading it.
    const CacheFileBytes digests_file(wc.root / kMarkerDir / kBaseDigestsFile);
    const std::optional<BaseDigestsView> digests = BaseDigestsView::parse(digests_file.bytes());
    if (digests && base_digests_hold(*digests, digests_file.mtime_ns(), base_dir))
      return visit_with_digests(wc, *digests, now, producer, options.base_texts, visitor);
    return visit_both_trees(wc, now, producer, options.digests_from.value_or(kDigestsFrom), visitor);
  }
  const CacheView& known = *cache;

  // The working tree: a file the cache vouches for as having the base text is only counted
  // as seen; every other one is kept, to be read.
  const auto seen = std::make_unique<std::atomic<std::uint8_t>[]>(known.size());
  const SpecTreeRead working = stat_spec_files(wc.root, [&](const SpecFileSeen& f) {
    const std::size_t r = known.find(f.path);
    if (r == CacheView::npos) return true;
    seen[r].store(1, std::memory_order_relaxed);
    return !(known.outcome(r) == Outcome::Same && (known.flags(r) & kInBase) != 0 && vouches(known, r, f));
  });
  std::vector<SpecFileSeen> kept;
  kept.reserve(working.files.size());
  for (const SpecTreeRead::File& f : working.files) kept.push_back(f.seen);

  // What is known of each kept file: its record, and the outcome the record vouches for.
  std::vector<std::size_t> record_of(kept.size());
  std::vector<Outcome> outcomes(kept.size(), Outcome::Unknown);
  std::unordered_map<std::size_t, std::string> base_texts;
  std::vector<SpecFileSeen> base_wanted;
  std::vector<std::size_t> base_wanted_records;
  auto want_base = [&](std::size_t r) {
    if (base_texts.contains(r)) return;
    base_texts.emplace(r, std::string());
    SpecFileSeen f;
    f.path = known.path(r);
    f.raw_path = known.raw_path(r);
    base_wanted.push_back(f);
    base_wanted_records.push_back(r);
  };
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t r = known.find(kept[i].path);
    record_of[i] = r;
    if (r == CacheView::npos || (known.flags(r) & kInBase) == 0) continue;
    if (vouches(known, r, kept[i])) outcomes[i] = known.outcome(r);
    if (outcomes[i] == Outcome::Unknown || options.base_texts) want_base(r);
  }
  std::vector<std::size_t> deleted;
  for (std::size_t r = 0; r < known.size(); ++r) {
    // (A record that another of the same path shadows is never looked up, so never seen.)
    if ((known.flags(r) & kInBase) != 0 && seen[r].load(std::memory_order_relaxed) == 0 &&
        known.find(known.path(r)) == r) {
      deleted.push_back(r);
      if (options.base_texts) want_base(r);
    }
  }
  // The base texts first, as working_copy_status reads the base first.
  if (!base_wanted.empty()) {
    std::vector<std::string> texts = read_seen_files(base_dir, base_wanted);
    for (std::size_t k = 0; k < texts.size(); ++k) base_texts[base_wanted_records[k]] = std::move(texts[k]);
  }
  auto base_text = [&](std::size_t r) -> std::optional<std::string_view> {
    if (!options.base_texts) return std::nullopt;
    return base_texts.at(r);
  };

  // The kept files and the deleted ones in path order; the kept ones read a batch at a time, so
  // that only the texts of one batch are held at once.
  struct Item {
    std::string_view path;
    std::size_t kept = CacheView::npos;
    std::size_t deleted = CacheView::npos;
  };
  std::vector<Item> items;
  items.reserve(kept.size() + deleted.size());
  std::uint64_t text_bytes = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    items.push_back({kept[i].path, i, CacheView::npos});
    text_bytes += kept[i].size;
  }
  for (std::size_t r : deleted) items.push_back({known.path(r), CacheView::npos, r});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  visitor.expect(text_bytes);

  constexpr std::size_t kBatchFiles = 1024;
  constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;
  // The memory of one batch is kept for the next rather than handed back to the system after
  // each and asked for again, a page fault at a time.
#if defined(__GLIBC__)
  if (items.size() > kBatchFiles) ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  std::string_view last;
  bool any = false;
  for (std::size_t from = 0; from < items.size();) {
    std::size_t to = from;
    std::uint64_t bytes = 0;
    std::vector<SpecFileSeen> batch;
    while (to < items.size() && batch.size() < kBatchFiles && bytes < kBatchBytes) {
      if (items[to].kept != CacheView::npos) {
        batch.push_back(kept[items[to].kept]);
        bytes += kept[items[to].kept].size;
      }
      ++to;
    }
    std::vector<std::string> texts = read_seen_files(wc.root, batch);
    std::size_t next_text = 0;
    for (std::size_t k = from; k < to; ++k) {
      const Item& item = items[k];
      const bool repeated = any && item.path == last;
      last = item.path;
      any = true;
      if (item.deleted != CacheView::npos) {
        ChangeSeen change{item.path, std::nullopt, true, base_text(item.deleted), nullptr};
        if (!repeated) visitor.change(change);
        continue;
      }
      const std::size_t i = item.kept;
      const std::string& text = texts[next_text++];
      const std::size_t r = record_of[i];
      const bool in_base = r != CacheView::npos && (known.flags(r) & kInBase) != 0;
      std::optional<WorkingFileLoad> load;
      if (in_base && outcomes[i] == Outcome::Unknown) {
        outcomes[i] = content_unchanged(kept[i].path, text, base_texts.at(r), load) ? Outcome::Same : Outcome::Changed;
      }
      if ((in_base && outcomes[i] == Outcome::Same) || repeated) continue;
      ChangeSeen change{item.path, std::string_view(text), in_base,
                        in_base ? base_text(r) : std::nullopt, load ? &*load : nullptr};
      visitor.change(change);
    }
    from = to;
  }

  // The cache, written only when it would tell a later run something this one did not
  // know: a settled file it could not vouch for, or a file gone. A racy file would not be
  // trusted from it anyway.
  bool worth_writing = false;
  for (std::size_t i = 0; i < kept.size() && !worth_writing; ++i) {
    const std::size_t r = record_of[i];
    worth_writing =
        (r == CacheView::npos || !vouches(known, r, kept[i])) && settled(kept[i].mtime_ns, kept[i].ctime_ns, now);
  }
  for (std::size_t r = 0; r < known.size() && !worth_writing; ++r) {
    worth_writing = (known.flags(r) & kInWorking) != 0 && seen[r].load(std::memory_order_relaxed) == 0;
  }
  if (!worth_writing) return;

  std::vector<std::size_t> kept_of(known.size(), CacheView::npos);
  Records records;
  records.reserve(known.size() + kept.size());
  auto kept_record = [&](std::size_t i, std::uint8_t flags) {
    const SpecFileSeen& f = kept[i];
    return RecordOut{f.path, f.raw_path, flags, outcomes[i], f.size, f.inode, f.mtime_ns, f.ctime_ns};
  };
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t r = record_of[i];
    if (r == CacheView::npos) {
      records.push_back(kept_record(i, kInWorking));
    } else if (kept_of[r] == CacheView::npos) {
      kept_of[r] = i;
    }
  }
  for (std::size_t r = 0; r < known.size(); ++r) {
    const std::uint8_t in_base = known.flags(r) & kInBase;
    if (kept_of[r] != CacheView::npos) {
      records.push_back(kept_record(kept_of[r], in_base | kInWorking));
    } else if (seen[r].load(std::memory_order_relaxed) != 0) {
      records.push_back(known.out(r));  // vouched for: as it was
    } else if (in_base != 0) {
      records.push_back(RecordOut{known.path(r), known.raw_path(r), kInBase});
    }
  }
  // Only an accelerator: a working copy that cannot take it still answers.
  replace_cache_file(cache_path, cache_bytes(now, producer, known.base_dirs, known.base_written, records));
}

CachedChanges cached_working_copy_status(const WorkingCopy& wc, const StatusOptions& options) {
  class Collect : public ChangeVisitor {
   public:
    explicit Collect(bool base_texts) : base_texts_(base_texts) {}
    void change(ChangeSeen& c) override {
      const std::string path(c.path);
      out.changes.emplace_hint(out.changes.end(), path,
                               c.text ? std::optional<std::string>(*c.text) : std::nullopt);
      if (c.in_base) out.base.emplace_hint(out.base.end(), path, base_texts_ ? std::string(c.base_text.value()) : std::string());
      if (c.load != nullptr) out.loads.emplace(path, std::move(*c.load));
    }
    CachedChanges out;

   private:
    bool base_texts_;
  } collect(options.base_texts);
  visit_working_copy_changes(wc, collect, options);
  return std::move(collect.out);
}

// ---------------------------------------------------------------------------------------------
// What a command that wrote the working copy leaves behind

StatCacheRecord::StatCacheRecord(const WorkingCopy& wc, const StatusOptions& options)
    : wc_(wc),
      started_ns_(start_of(options)),
      producer_(producer_of(options)),
      digests_from_(options.digests_from.value_or(kDigestsFrom)) {}

void StatCacheRecord::written(std::string path, const WrittenStamp& stamp, Outcome outcome) {
  StatCacheEntry e;
  e.path = std::move(path);
  e.in_working = true;
  e.written = true;
  e.outcome = outcome;
  e.size = stamp.size;
  e.inode = stamp.inode;
  e.mtime_ns = stamp.mtime_ns;
  e.ctime_ns = stamp.ctime_ns;
  entries_.push_back(std::move(e));
  devices_.push_back(stamp.device);
}

void StatCacheRecord::read(const SpecFileSeen& seen, Outcome outcome) {
  if (!seen.regular) return;  // no record: the next status looks at it
  StatCacheEntry e;
  e.path.assign(seen.path);
  e.raw_path.assign(seen.raw_path);
  e.in_working = true;
  e.outcome = outcome;
  e.size = seen.size;
  e.inode = seen.inode;
  e.mtime_ns = seen.mtime_ns;
  e.ctime_ns = seen.ctime_ns;
  entries_.push_back(std::move(e));
  devices_.push_back(0);
}

void StatCacheRecord::replace(const SpecTree& pristine) {
  try {
    const fs::path marker = wc_.root / kMarkerDir;
    struct stat marker_st {};
    if (::stat(marker.c_str(), &marker_st) != 0) return;
    // (None when the pristine tree cannot be vouched for: the next status reads it.)
    const std::vector<SpecDirStat> dirs = pristine_dirs_now(marker, pristine);
    Records records;
    records.reserve(entries_.size() + pristine.size());
    std::set<std::string_view> told;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      RecordOut r = record_of(entries_[i]);
      told.insert(r.path);
      // The outcome holds against the pristine tree only.
      if (pristine.contains(entries_[i].path)) {
        r.flags |= kInBase;
      } else {
        r.outcome = Outcome::Unknown;
      }
      // Written to another file system than the cache's: its clock cannot vouch for them.
      if (devices_[i] != static_cast<std::uint64_t>(marker_st.st_dev)) r.flags &= ~kWritten;
      records.push_back(r);
    }
    for (const auto& [path, text] : pristine) {
      if (!told.contains(path)) records.push_back(RecordOut{path, {}, kInBase});
    }
    replace_cache_file(marker / kStatCacheFile, cache_bytes(started_ns_, producer_, dirs, true, records));
    std::vector<BaseDigest> files;
    std::vector<std::string_view> texts;
    files.reserve(pristine.size());
    texts.reserve(pristine.size());
    for (const auto& [path, text] : pristine) {
      files.push_back(BaseDigest{path, {}, text.size()});
      texts.push_back(text);
    }
    write_base_digests(marker, started_ns_, true, digests_from_, dirs, std::move(files), texts);
  } catch (const std::exception&) {
    // Only an accelerator.
  }
}

void record_working_file(const WorkingCopy& wc, std::string_view path, const std::optional<WrittenStamp>& stamp,
                         const std::optional<std::string>& text, const StatusOptions& options) {
  try {
    const fs::path marker = wc.root / kMarkerDir;
    const fs::path cache_path = marker / kStatCacheFile;
    const CacheFileBytes file(cache_path);
    const std::optional<CacheView> cache = trusted_cache(wc, file, producer_of(options));
    // A cache it cannot trust is left alone: the next status makes a new one.
    if (!cache) return;
    const std::size_t at = cache->find(path);
    const bool in_base = at != CacheView::npos && (cache->flags(at) & kInBase) != 0;

    Records records;
    records.reserve(cache->size() + 1);
    for (std::size_t r = 0; r < cache->size(); ++r) {
      if (cache->path(r) != path) records.push_back(cache->out(r));
    }
    if (stamp && text) {
      Outcome outcome = Outcome::Unknown;
      if (in_base) {
        SpecFileSeen f;
        f.path = cache->path(at);
        f.raw_path = cache->raw_path(at);
        const std::string base = read_seen_files(marker / kPristineDir, {f}).at(0);
        outcome = content_unchanged(path, *text, base) ? Outcome::Same : Outcome::Changed;
      }
      struct stat marker_st {};
      const bool same_device = ::stat(marker.c_str(), &marker_st) == 0 &&
                               static_cast<std::uint64_t>(marker_st.st_dev) == stamp->device;
      records.push_back(RecordOut{path, {},
                                  static_cast<std::uint8_t>((in_base ? kInBase : 0) | kInWorking |
                                                            (same_device ? kWritten : 0)),
                                  outcome, stamp->size, stamp->inode, stamp->mtime_ns, stamp->ctime_ns});
    } else if (in_base) {
      records.push_back(RecordOut{cache->path(at), cache->raw_path(at), kInBase});
    }
    replace_cache_file(cache_path, cache_bytes(cache->written_from_ns, cache->producer, cache->base_dirs,
                                               cache->base_written, records));
  } catch (const std::exception&) {
    // Only an accelerator.
  }
}

}  // namespace hv::cmd

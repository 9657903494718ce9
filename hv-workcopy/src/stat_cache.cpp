#include "hv/cmd/workcopy/stat_cache.hpp"

#include <fcntl.h>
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
#include <thread>
#include <unordered_map>

#include "hv/core/error.hpp"
#include "hv/core/siphash.hpp"
#include "hv/core/unique_fd.hpp"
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
// A cache larger than this is not read (50,000 files take under 5 MB).
constexpr std::size_t kMaxCacheBytes = std::size_t{256} << 20;
constexpr std::size_t kRecordBytes = 56;
constexpr std::size_t kHeaderBytes = 32;  // written_from_ns and the three counts

constexpr std::uint8_t kInBase = 1;
constexpr std::uint8_t kInWorking = 2;
constexpr std::uint8_t kWritten = 4;

// Options of the whole cache.
constexpr std::uint64_t kBaseWritten = 1;

void put_u32(std::string& out, std::uint32_t v) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, 4);
}
void put_u64(std::string& out, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}
void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}
std::uint32_t load_u32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t load_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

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

std::string cache_bytes(std::int64_t written_from_ns, std::string_view producer, const std::vector<SpecDirStat>& dirs,
                        bool base_written, const std::vector<RecordOut>& records) {
  std::size_t slot_count = 16;
  while (slot_count < records.size() * 2) slot_count *= 2;
  const std::size_t mask = slot_count - 1;
  std::vector<std::uint32_t> slots(slot_count, 0);
  std::size_t strings_size = 0;
  for (const RecordOut& r : records) strings_size += r.path.size() + r.raw_path.size();
  std::string strings;
  strings.reserve(strings_size);

  std::string out;
  out.reserve(kMagic.size() + 8 + kHeaderBytes + 4 + producer.size() + 16 + dirs.size() * 64 +
              records.size() * kRecordBytes + slot_count * 4 + strings_size);
  out += kMagic;
  put_u64(out, 0);  // the checksum, once the body is there
  put_u64(out, static_cast<std::uint64_t>(written_from_ns));
  put_u64(out, records.size());
  put_u64(out, slot_count);
  put_u64(out, strings_size);
  put_text(out, producer);
  put_u64(out, base_written ? kBaseWritten : 0);
  put_u64(out, dirs.size());
  for (const SpecDirStat& d : dirs) {
    put_text(out, d.path);
    put_u64(out, d.inode);
    put_u64(out, static_cast<std::uint64_t>(d.mtime_ns));
    put_u64(out, static_cast<std::uint64_t>(d.ctime_ns));
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordOut& r = records[i];
    put_u32(out, static_cast<std::uint32_t>(strings.size()));
    put_u32(out, static_cast<std::uint32_t>(r.path.size()));
    strings += r.path;
    put_u32(out, static_cast<std::uint32_t>(strings.size()));
    put_u32(out, static_cast<std::uint32_t>(r.raw_path.size()));
    strings += r.raw_path;
    out.push_back(static_cast<char>(r.flags));
    out.push_back(static_cast<char>(r.outcome));
    out.append(6, '\0');
    put_u64(out, r.size);
    put_u64(out, r.inode);
    put_u64(out, static_cast<std::uint64_t>(r.mtime_ns));
    put_u64(out, static_cast<std::uint64_t>(r.ctime_ns));
    std::size_t at = path_hash(r.path) & mask;
    bool repeated = false;
    while (slots[at] != 0) {
      if (records[slots[at] - 1].path == r.path) {
        repeated = true;  // a repeated path: the first stays
        break;
      }
      at = (at + 1) & mask;
    }
    if (!repeated) slots[at] = static_cast<std::uint32_t>(i + 1);
  }
  for (std::uint32_t s : slots) put_u32(out, s);
  out += strings;
  const std::string_view body = std::string_view(out).substr(kMagic.size() + 8);
  const std::uint64_t checksum = hv::core::siphash13(body);
  for (std::size_t i = 0; i < 8; ++i) out[kMagic.size() + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
  return out;
}

// A cache file as read: its records and their table, looked at in place.
class CacheView {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  static std::optional<CacheView> parse(std::string_view bytes) {
    if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    const std::string_view body = bytes.substr(kMagic.size() + 8);
    if (load_u64(reinterpret_cast<const unsigned char*>(bytes.data() + kMagic.size())) != hv::core::siphash13(body))
      return std::nullopt;
    Cursor in(body);
    CacheView v;
    std::uint64_t count = 0;
    std::uint64_t slot_count = 0;
    std::uint64_t strings_size = 0;
    std::uint64_t options = 0;
    std::uint64_t dir_count = 0;
    if (!in.i64(v.written_from_ns) || !in.u64(count) || !in.u64(slot_count) || !in.u64(strings_size) ||
        !in.view(v.producer) || !in.u64(options) || !in.u64(dir_count) || (options & ~kBaseWritten) != 0)
      return std::nullopt;
    v.base_written = (options & kBaseWritten) != 0;
    // Counts beyond what the bytes could hold are damage, not files; the table always has an
    // empty slot to end a search.
    if (count > body.size() / kRecordBytes || slot_count > body.size() / 4 || slot_count <= count ||
        (slot_count & (slot_count - 1)) != 0 || strings_size > body.size() || dir_count > body.size() / 28)
      return std::nullopt;
    if (v.written_from_ns < std::numeric_limits<std::int64_t>::min() / 2) return std::nullopt;
    v.base_dirs.resize(dir_count);
    for (SpecDirStat& d : v.base_dirs) {
      std::string_view path;
      if (!in.view(path) || !in.u64(d.inode) || !in.i64(d.mtime_ns) || !in.i64(d.ctime_ns)) return std::nullopt;
      d.path.assign(path);
    }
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

// The bytes of the cache file, read (never mapped: a file cut short by another process while
// it is in use must not end this one). Empty when there is none, or it changed while read.
class CacheFileBytes {
 public:
  explicit CacheFileBytes(const fs::path& path) {
    const hv::core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxCacheBytes)
      return;
    mtime_ns_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const std::size_t expected = static_cast<std::size_t>(st.st_size);
    // One byte more than expected, to notice a file that grew. Populated at once: a
    // buffer this size otherwise costs a page fault per page as the reads fill it.
    capacity_ = expected + 1;
    void* p = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<char*>(p);
    std::size_t got = 0;
    while (got < capacity_) {
      const ssize_t n = ::read(fd.get(), data_ + got, capacity_ - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == expected) size_ = got;
  }
  ~CacheFileBytes() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  }
  CacheFileBytes(const CacheFileBytes&) = delete;
  CacheFileBytes& operator=(const CacheFileBytes&) = delete;
  std::string_view bytes() const { return std::string_view(data_ == nullptr ? "" : data_, size_); }
  std::int64_t mtime_ns() const { return mtime_ns_; }

 private:
  std::int64_t mtime_ns_ = 0;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The run

std::int64_t coarse_now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t nanoseconds(const struct timespec& ts) {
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

// Whether an entry with these stats, in a cache its writer started at `from_ns`, can be
// trusted: the file cannot have changed since without its times moving.
bool settled(std::int64_t mtime_ns, std::int64_t ctime_ns, std::int64_t from_ns) {
  const std::int64_t window = std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
  return std::max(mtime_ns, ctime_ns) < from_ns - window;
}

// Whether an entry that was written itself (a file or directory the writer of the cache had
// just written) can be trusted: its times lie before the cache file's own.
bool settled_as_written(std::int64_t mtime_ns, std::int64_t ctime_ns, const CacheView& cache) {
  return std::max(mtime_ns, ctime_ns) < cache.file_mtime_ns;
}

// Whether every directory of the pristine tree is as the cache saw it (and was settled then).
bool base_unchanged(const fs::path& base_dir, const CacheView& cache) {
  if (cache.base_dirs.empty()) return false;
  const hv::core::UniqueFd top(::open(base_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.get() < 0) return false;
  for (const SpecDirStat& d : cache.base_dirs) {
    if (cache.base_written ? !settled_as_written(d.mtime_ns, d.ctime_ns, cache)
                           : !settled(d.mtime_ns, d.ctime_ns, cache.written_from_ns))
      return false;
    struct stat st {};
    const int flags = AT_SYMLINK_NOFOLLOW | (d.path.empty() ? AT_EMPTY_PATH : 0);
    if (::fstatat(top.get(), d.path.c_str(), &st, flags) != 0 || !S_ISDIR(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_ino) != d.inode || nanoseconds(st.st_mtim) != d.mtime_ns ||
        nanoseconds(st.st_ctim) != d.ctime_ns)
      return false;
  }
  return true;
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

// Replaces the cache file as the base record is replaced (a file beside it, renamed over it,
// so a reader sees the old or the new cache whole), but without waiting for the device: a
// cache lost or torn by a crash fails its checksum and is only rebuilt. The file beside it
// has a fixed name and is written under a lock, so a writer that died leaves nothing that
// piles up, and two writers never write into one file: the second one gives up (the cache
// is only an accelerator). A link (symbolic or hard) or directory in either place is never
// written through.
void replace_cache_file(const fs::path& target, std::string_view bytes) {
  fs::path staged = target;
  staged += ".tmp";
  const hv::core::UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  // The lock belongs to the file, not to its name: a writer that got the lock only after
  // another renamed the file into place would hold the live cache. Only a file still under
  // the temporary name is written.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd.get(), &held) != 0 || ::lstat(staged.c_str(), &named) != 0 || !S_ISREG(held.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return;
  // A file with another name besides this one (a hard link, as an unpacked archive can hold)
  // is someone's data: only the name is dropped, and the next writer starts a file of its own.
  if (held.st_nlink != 1) {
    ::unlink(staged.c_str());
    return;
  }
  bool ok = ::fchmod(fd.get(), 0600) == 0 && ::ftruncate(fd.get(), 0) == 0;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Renamed while the lock is held, so no other writer can be writing into it.
  if (!ok || ::rename(staged.c_str(), target.c_str()) != 0) ::unlink(staged.c_str());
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

// The answer without a cache to trust: both trees read whole and compared, a file equal to
// its base text byte for byte unchanged without being loaded; and a cache of it all.
void visit_both_trees(const WorkingCopy& wc, std::int64_t now, const std::string& producer, ChangeVisitor& visitor) {
  const fs::path base_dir = wc.root / kMarkerDir / kPristineDir;
  const auto [base, working] = read_both_trees(wc, base_dir);

  // (Of two names that read as the same path, the first met stands, as in walk_spec_files.)
  std::unordered_map<std::string_view, std::size_t> base_at;
  base_at.reserve(base.files.size());
  for (std::size_t i = 0; i < base.files.size(); ++i) base_at.emplace(base.files[i].seen.path, i);
  std::vector<std::uint8_t> base_seen(base.files.size(), 0);

  // Every path of either tree, in path order: a working file, or a base file alone.
  struct Item {
    std::string_view path;
    const SpecTreeRead::File* working = nullptr;
    const SpecTreeRead::File* base = nullptr;
  };
  std::vector<Item> items;
  items.reserve(base.files.size() + working.files.size());
  std::uint64_t text_bytes = 0;
  for (const SpecTreeRead::File& w : working.files) {
    const auto b = base_at.find(w.seen.path);
    const SpecTreeRead::File* in_base = nullptr;
    if (b != base_at.end()) {
      base_seen[b->second] = 1;
      in_base = &base.files[b->second];
    }
    items.push_back({w.seen.path, &w, in_base});
    text_bytes += w.text.size();
  }
  for (std::size_t i = 0; i < base.files.size(); ++i) {
    if (base_seen[i] == 0 && base_at.at(base.files[i].seen.path) == i)
      items.push_back({base.files[i].seen.path, nullptr, &base.files[i]});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  // Which working files hold their base text byte for byte, found side by side: most do.
  std::vector<std::uint8_t> equal(items.size(), 0);
  run_in_shares(items.size(), 2048, 8, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Item& item = items[i];
      equal[i] = item.working != nullptr && item.base != nullptr && item.working->text == item.base->text;
    }
  });

  visitor.expect(text_bytes);
  std::vector<RecordOut> records;
  records.reserve(items.size());
  std::string_view last;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    const bool repeated = !records.empty() && item.path == last;
    last = item.path;
    if (item.working == nullptr) {
      records.push_back(RecordOut{item.base->seen.path, item.base->seen.raw_path, kInBase});
      ChangeSeen change{item.path, std::nullopt, true, item.base->text, nullptr};
      if (!repeated) visitor.change(change);
      continue;
    }
    const SpecFileSeen& f = item.working->seen;
    if (item.base == nullptr) {
      records.push_back(seen_record(f, kInWorking, Outcome::Unknown));
      ChangeSeen change{item.path, item.working->text, false, std::nullopt, nullptr};
      if (!repeated) visitor.change(change);
      continue;
    }
    std::optional<WorkingFileLoad> load;
    const bool same = equal[i] != 0 || content_unchanged(f.path, item.working->text, item.base->text, load);
    records.push_back(seen_record(f, kInBase | kInWorking, same ? Outcome::Same : Outcome::Changed));
    if (same || repeated) continue;
    ChangeSeen change{item.path, item.working->text, true, item.base->text, load ? &*load : nullptr};
    visitor.change(change);
  }
  // Only an accelerator: a working copy that cannot take it still answers.
  if (dirs_settled(base.dirs, now))
    replace_cache_file(wc.root / kMarkerDir / kStatCacheFile, cache_bytes(now, producer, base.dirs, false, records));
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
  std::vector<RecordOut> records;
  records.reserve(cache.entries.size());
  for (const StatCacheEntry& e : cache.entries) records.push_back(record_of(e));
  return cache_bytes(cache.written_from_ns, cache.producer, cache.base_dirs, cache.base_written, records);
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
  if (!cache) return visit_both_trees(wc, now, producer, visitor);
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
  std::vector<RecordOut> records;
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
    : wc_(wc), started_ns_(start_of(options)), producer_(producer_of(options)) {}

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
    // The pristine tree's directories, as a walk of it would list them.
    std::set<std::string> prefixes = {std::string()};
    for (const auto& [path, text] : pristine) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        prefixes.insert(path.substr(0, slash + 1));
    }
    std::vector<SpecDirStat> dirs;
    const hv::core::UniqueFd top(
        ::open((marker / kPristineDir).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const std::string& prefix : prefixes) {
      struct stat st {};
      const int flags = AT_SYMLINK_NOFOLLOW | (prefix.empty() ? AT_EMPTY_PATH : 0);
      if (top.get() < 0 || ::fstatat(top.get(), prefix.c_str(), &st, flags) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_dev != marker_st.st_dev) {
        dirs.clear();  // a pristine tree this cache cannot vouch for: the next status reads it
        break;
      }
      dirs.push_back({prefix, static_cast<std::uint64_t>(st.st_ino), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
    }
    std::vector<RecordOut> records;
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

    std::vector<RecordOut> records;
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

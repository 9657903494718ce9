#include "hv/cmd/workcopy/stat_cache.hpp"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <cstddef>
#include <deque>
#include <type_traits>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/siphash.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

ContentDigest content_digest(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  ContentDigest out{};
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The file: a magic line, a checksum of everything after it, then the body.
//
//   body: written_from_ns, producer, base count, working count, the entries
//   entry: path, size, inode, mtime_ns, ctime_ns, digest [working: canonical, its digest]
//
// Numbers are 64-bit little endian, texts a 32-bit length and the bytes.

constexpr std::string_view kMagic = "hv-stat-cache 1\n";
// A cache larger than this is not read (50,000 files take about 12 MB).
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;

void put_u64(std::string& out, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}
void put_text(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(text);
}
void put_digest(std::string& out, const ContentDigest& d) { out.append(reinterpret_cast<const char*>(d.data()), d.size()); }

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t& v) {
    if (bytes_.size() - at_ < 8) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(i)]);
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
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(i)]);
    at_ += 4;
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool digest_at(const std::uint8_t*& out) {
    if (bytes_.size() - at_ < 32) return false;
    out = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at_);
    at_ += 32;
    return true;
  }
  bool skip(std::size_t n, const unsigned char*& at) {
    if (bytes_.size() - at_ < n) return false;
    at = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
    at_ += n;
    return true;
  }
  bool byte(std::uint8_t& b) {
    if (at_ >= bytes_.size()) return false;
    b = static_cast<std::uint8_t>(bytes_[at_++]);
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void put_entry(std::string& out, const StatCacheEntry& e, bool working) {
  put_text(out, e.path);
  put_u64(out, e.size);
  put_u64(out, e.inode);
  put_u64(out, static_cast<std::uint64_t>(e.mtime_ns));
  put_u64(out, static_cast<std::uint64_t>(e.ctime_ns));
  put_digest(out, e.digest);
  if (!working) return;
  out.push_back(static_cast<char>(e.canonical));
  put_digest(out, e.canonical_digest);
}

void put_dirs(std::string& out, const std::vector<SpecDirStat>& dirs) {
  put_u64(out, dirs.size());
  for (const SpecDirStat& d : dirs) {
    put_text(out, d.path);
    put_u64(out, d.inode);
    put_u64(out, static_cast<std::uint64_t>(d.mtime_ns));
    put_u64(out, static_cast<std::uint64_t>(d.ctime_ns));
  }
}

std::string checksum_text(std::string_view body) {
  std::string out;
  put_u64(out, hv::core::siphash13(body));
  return out;
}

// An entry of the cache as it lies in the file: its path, and its fields read from the bytes
// when asked for (kept small: a cache holds an entry for every file of both trees).
struct EntryView {
  std::string_view path;
  // size, inode, mtime, ctime, digest, and for a working file the canonical outcome and digest
  const unsigned char* rest = nullptr;
  bool working = false;

  std::uint64_t size() const { return load(0); }
  std::uint64_t inode() const { return load(8); }
  std::int64_t mtime_ns() const { return static_cast<std::int64_t>(load(16)); }
  std::int64_t ctime_ns() const { return static_cast<std::int64_t>(load(24)); }
  const std::uint8_t* digest() const { return rest + 32; }
  StatCacheEntry::Canonical canonical() const {
    return working ? static_cast<StatCacheEntry::Canonical>(rest[64]) : StatCacheEntry::Canonical::Unknown;
  }
  const std::uint8_t* canonical_digest() const { return working ? rest + 65 : nullptr; }

 private:
  std::uint64_t load(std::size_t at) const {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | rest[at + static_cast<std::size_t>(i)];
    return v;
  }
};

struct CacheView {
  std::int64_t written_from_ns = 0;
  std::string_view producer;
  std::vector<EntryView> base;
  std::vector<EntryView> working;
  std::vector<SpecDirStat> base_dirs;
};

bool read_entry_view(Cursor& in, EntryView& e, bool working) {
  if (!in.view(e.path)) return false;
  const std::size_t length = working ? 97 : 64;
  if (!in.skip(length, e.rest)) return false;
  e.working = working;
  return !working || e.rest[64] <= 2;
}

std::optional<CacheView> parse_view(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const std::string_view body = bytes.substr(kMagic.size() + 8);
  if (bytes.substr(kMagic.size(), 8) != checksum_text(body)) return std::nullopt;
  Cursor in(body);
  CacheView cache;
  std::uint64_t base_count = 0;
  std::uint64_t working_count = 0;
  if (!in.i64(cache.written_from_ns) || !in.view(cache.producer) || !in.u64(base_count) || !in.u64(working_count))
    return std::nullopt;
  // Each entry takes more than 64 bytes: counts beyond that are damage, not files.
  if (base_count > body.size() / 64 || working_count > body.size() / 64 - base_count) return std::nullopt;
  if (cache.written_from_ns < std::numeric_limits<std::int64_t>::min() / 2) return std::nullopt;
  cache.base.resize(base_count);
  cache.working.resize(working_count);
  for (EntryView& e : cache.base) {
    if (!read_entry_view(in, e, false)) return std::nullopt;
  }
  for (EntryView& e : cache.working) {
    if (!read_entry_view(in, e, true)) return std::nullopt;
  }
  std::uint64_t dir_count = 0;
  if (!in.u64(dir_count) || dir_count > body.size() / 28) return std::nullopt;
  cache.base_dirs.resize(dir_count);
  for (SpecDirStat& d : cache.base_dirs) {
    std::string_view path;
    if (!in.view(path) || !in.u64(d.inode) || !in.i64(d.mtime_ns) || !in.i64(d.ctime_ns)) return std::nullopt;
    d.path.assign(path);
  }
  if (!in.done()) return std::nullopt;
  return cache;
}

ContentDigest digest_from(const std::uint8_t* bytes) {
  ContentDigest d{};
  std::memcpy(d.data(), bytes, d.size());
  return d;
}

StatCacheEntry entry_from(const EntryView& v) {
  StatCacheEntry e;
  e.path.assign(v.path);
  e.size = v.size();
  e.inode = v.inode();
  e.mtime_ns = v.mtime_ns();
  e.ctime_ns = v.ctime_ns();
  e.digest = digest_from(v.digest());
  e.canonical = v.canonical();
  if (v.canonical_digest() != nullptr) e.canonical_digest = digest_from(v.canonical_digest());
  return e;
}

// A read-only mapping of the cache file (empty when there is none to map).
class MappedCache {
 public:
  explicit MappedCache(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxCacheBytes) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedCache() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedCache(const MappedCache&) = delete;
  MappedCache& operator=(const MappedCache&) = delete;
  std::string_view bytes() const { return std::string_view(static_cast<const char*>(data_), size_); }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Paths to positions in a vector of records that begin with their `path`, in one flat table
// (the paths stay in the records).
class PathIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  template <class Record>
  explicit PathIndex(const std::vector<Record>& records)
      : first_(reinterpret_cast<const char*>(records.data())), stride_(sizeof(Record)) {
    static_assert(std::is_standard_layout_v<Record> && offsetof(Record, path) == 0);
    std::size_t capacity = 16;
    while (capacity < records.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view path = records[i].path;
      std::size_t at = std::hash<std::string_view>{}(path) & mask_;
      bool repeated = false;
      while (slots_[at] != 0) {
        if (path_at(slots_[at] - 1) == path) {
          repeated = true;  // a repeated path: the first stays
          break;
        }
        at = (at + 1) & mask_;
      }
      if (!repeated) slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::size_t find(std::string_view path) const {
    std::size_t at = std::hash<std::string_view>{}(path) & mask_;
    while (slots_[at] != 0) {
      if (path_at(slots_[at] - 1) == path) return slots_[at] - 1;
      at = (at + 1) & mask_;
    }
    return npos;
  }
  bool contains(std::string_view path) const { return find(path) != npos; }

 private:
  std::string_view path_at(std::size_t i) const {
    return *reinterpret_cast<const std::string_view*>(first_ + i * stride_);
  }

  const char* first_;
  std::size_t stride_;
  std::vector<std::uint32_t> slots_;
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

bool same_stats(const EntryView& e, const SpecFileStat& s) {
  return s.regular && e.size() == s.size && e.inode() == s.inode && e.mtime_ns() == s.mtime_ns &&
         e.ctime_ns() == s.ctime_ns;
}

// Whether an entry with these stats, in a cache its writer started at `from_ns`, can be
// trusted: the file cannot have changed since without its times moving.
bool settled(std::int64_t mtime_ns, std::int64_t ctime_ns, std::int64_t from_ns) {
  const std::int64_t window = std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
  return std::max(mtime_ns, ctime_ns) < from_ns - window;
}
bool settled(const SpecDirStat& d, std::int64_t from_ns) { return settled(d.mtime_ns, d.ctime_ns, from_ns); }

// Whether every directory of the pristine tree is as the cache saw it (and was settled then).
bool base_unchanged(const fs::path& base_dir, const CacheView& cache) {
  if (cache.base_dirs.empty()) return false;
  for (const SpecDirStat& d : cache.base_dirs) {
    if (!settled(d, cache.written_from_ns)) return false;
    const std::optional<SpecDirStat> now = stat_spec_dir(base_dir, d.path);
    if (!now || !(*now == d)) return false;
  }
  return true;
}

// Whether the directories seen differ from the cached ones in a way worth writing.
bool dirs_changed(std::vector<SpecDirStat> seen, const CacheView& old, std::int64_t now) {
  auto by_path = [](const SpecDirStat& a, const SpecDirStat& b) { return a.path < b.path; };
  std::sort(seen.begin(), seen.end(), by_path);
  if (seen != old.base_dirs) return true;
  for (const SpecDirStat& d : seen) {
    if (!settled(d, old.written_from_ns) && settled(d, now)) return true;
  }
  return false;
}

// One spec file of one of the two trees during the run.
struct Item {
  std::string_view path;
  // What the walk saw; null for a pristine file taken from the cache as it stands.
  const SpecFileStat* stat = nullptr;
  const EntryView* cached = nullptr;  // the trusted entry, if any
  const std::uint8_t* digest = nullptr;  // the text's digest, once known
  std::int32_t text = -1;                // the text, once read, in the run's texts
  StatCacheEntry::Canonical canonical = StatCacheEntry::Canonical::Unknown;
  const std::uint8_t* canonical_digest = nullptr;

  bool regular() const { return stat == nullptr || stat->regular; }
  std::uint64_t size() const { return stat ? stat->size : cached->size(); }
  std::uint64_t inode() const { return stat ? stat->inode : cached->inode(); }
  std::int64_t mtime_ns() const { return stat ? stat->mtime_ns : cached->mtime_ns(); }
  std::int64_t ctime_ns() const { return stat ? stat->ctime_ns : cached->ctime_ns(); }
};

// Texts read and digests computed during the run (stable addresses).
struct RunStore {
  std::deque<std::string> texts;
  std::deque<ContentDigest> digests;

  const std::uint8_t* keep(const ContentDigest& d) {
    digests.push_back(d);
    return digests.back().data();
  }
};

std::vector<Item> items_of(const std::vector<SpecFileStat>& stats, const std::vector<EntryView>* cached,
                           const PathIndex* index, std::int64_t from_ns) {
  std::vector<Item> out(stats.size());
  for (std::size_t i = 0; i < stats.size(); ++i) {
    Item& item = out[i];
    item.stat = &stats[i];
    item.path = stats[i].path;
    if (index == nullptr) continue;
    const std::size_t at = index->find(item.path);
    if (at == PathIndex::npos) continue;
    const EntryView& e = (*cached)[at];
    if (!same_stats(e, stats[i]) || !settled(e.mtime_ns(), e.ctime_ns(), from_ns)) continue;
    item.cached = &e;
    item.digest = e.digest();
    item.canonical = e.canonical();
    item.canonical_digest = e.canonical_digest();
  }
  return out;
}

// The pristine files as the cache describes them, those too recent to trust left unknown.
std::vector<Item> items_of_cache(const std::vector<EntryView>& cached, std::int64_t from_ns) {
  std::vector<Item> out(cached.size());
  for (std::size_t i = 0; i < cached.size(); ++i) {
    out[i].path = cached[i].path;
    out[i].cached = &cached[i];
    if (settled(cached[i].mtime_ns(), cached[i].ctime_ns(), from_ns)) out[i].digest = cached[i].digest();
  }
  return out;
}

// Reads the texts of the items named, on a few threads when there are many. Of several
// failures, the one of the first path is thrown.
void read_texts(const SpecFileReader& reader, std::vector<Item>& items, const std::vector<std::size_t>& which,
                RunStore& store) {
  if (which.empty()) return;
  const std::size_t first_text = store.texts.size();
  store.texts.resize(first_text + which.size());
  std::vector<std::exception_ptr> failures(which.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const Item& item = items[which[k]];
      try {
        if (item.stat != nullptr) {
          store.texts[first_text + k] = reader.read(*item.stat);
        } else {
          SpecFileStat named;
          named.path.assign(item.path);
          store.texts[first_text + k] = reader.read(named);
        }
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  };
  constexpr std::size_t kPerThread = 64;
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, (which.size() + kPerThread - 1) / kPerThread});
  if (threads <= 1) {
    read_range(0, which.size());
  } else {
    std::vector<std::thread> pool;
    const std::size_t share = (which.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
      const std::size_t from = std::min(which.size(), t * share);
      const std::size_t to = std::min(which.size(), from + share);
      try {
        pool.emplace_back(read_range, from, to);
      } catch (...) {
        read_range(from, to);  // no thread: this one reads the share
      }
    }
    read_range(0, std::min(which.size(), share));
    for (std::thread& t : pool) t.join();
  }
  std::size_t first = which.size();
  for (std::size_t k = 0; k < which.size(); ++k) {
    if (failures[k] && (first == which.size() || items[which[k]].path < items[which[first]].path)) first = k;
  }
  if (first != which.size()) std::rethrow_exception(failures[first]);
  for (std::size_t k = 0; k < which.size(); ++k) items[which[k]].text = static_cast<std::int32_t>(first_text + k);
}

// Makes sure every item has its digest, reading those the cache could not vouch for.
void fill_digests(const SpecFileReader& reader, std::vector<Item>& items, RunStore& store) {
  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].digest == nullptr) unread.push_back(i);
  }
  read_texts(reader, items, unread, store);
  for (std::size_t i : unread) items[i].digest = store.keep(content_digest(store.texts[items[i].text]));
}

bool same_digest(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 32) == 0; }

bool same_entry(const EntryView& v, const Item& item, bool working) {
  if (v.size() != item.size() || v.inode() != item.inode() || v.mtime_ns() != item.mtime_ns() ||
      v.ctime_ns() != item.ctime_ns() || !same_digest(v.digest(), item.digest))
    return false;
  if (!working) return true;
  if (v.canonical() != item.canonical) return false;
  return v.canonical() != StatCacheEntry::Canonical::Known || same_digest(v.canonical_digest(), item.canonical_digest);
}

// An item as put_entry writes an entry.
void put_item(std::string& out, const Item& item, bool working) {
  put_text(out, item.path);
  put_u64(out, item.size());
  put_u64(out, item.inode());
  put_u64(out, static_cast<std::uint64_t>(item.mtime_ns()));
  put_u64(out, static_cast<std::uint64_t>(item.ctime_ns()));
  out.append(reinterpret_cast<const char*>(item.digest), 32);
  if (!working) return;
  out.push_back(static_cast<char>(item.canonical));
  if (item.canonical == StatCacheEntry::Canonical::Known) {
    out.append(reinterpret_cast<const char*>(item.canonical_digest), 32);
  } else {
    out.append(32, '\0');
  }
}

// Whether the entries of the run differ from the cache they were read with, in a way that
// writing them would change: an entry new, gone or different, or one that was too recent to
// trust then and is settled now.
bool entries_changed(const std::vector<Item>& items, const std::vector<EntryView>& old, const PathIndex& index,
                     bool working, std::int64_t old_from, std::int64_t now) {
  std::size_t kept = 0;
  for (const Item& item : items) {
    if (!item.regular()) continue;
    ++kept;
    if (item.cached != nullptr && item.digest == item.cached->digest() && item.canonical == item.cached->canonical())
      continue;
    const std::size_t at = index.find(item.path);
    if (at == PathIndex::npos || !same_entry(old[at], item, working)) return true;
    if (!settled(item.mtime_ns(), item.ctime_ns(), old_from) && settled(item.mtime_ns(), item.ctime_ns(), now))
      return true;
  }
  return kept != old.size();
}

// Replaces the cache file as the base record is replaced (a file beside it, renamed over it,
// so a reader sees the old or the new cache whole), but without waiting for the device: a
// cache lost or torn by a crash fails its checksum and is only rebuilt. A link or directory
// in its place is replaced or refused by the rename, never written through.
void replace_cache_file(const fs::path& target, std::string_view bytes) {
  fs::path staged = target;
  staged += ".tmp" + std::to_string(::getpid());
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(staged.c_str());
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(staged.c_str(), target.c_str()) != 0) ::unlink(staged.c_str());
}

}  // namespace

std::string stat_cache_bytes(const StatCache& cache) {
  std::string body;
  put_u64(body, static_cast<std::uint64_t>(cache.written_from_ns));
  put_text(body, cache.producer);
  put_u64(body, cache.base.size());
  put_u64(body, cache.working.size());
  for (const StatCacheEntry& e : cache.base) put_entry(body, e, false);
  for (const StatCacheEntry& e : cache.working) put_entry(body, e, true);
  put_dirs(body, cache.base_dirs);
  std::string out(kMagic);
  out += checksum_text(body);
  out += body;
  return out;
}

std::optional<StatCache> parse_stat_cache(std::string_view bytes) {
  const std::optional<CacheView> view = parse_view(bytes);
  if (!view) return std::nullopt;
  StatCache cache;
  cache.written_from_ns = view->written_from_ns;
  cache.producer.assign(view->producer);
  for (const EntryView& e : view->base) cache.base.push_back(entry_from(e));
  for (const EntryView& e : view->working) cache.working.push_back(entry_from(e));
  cache.base_dirs = view->base_dirs;
  return cache;
}

std::optional<StatCache> read_stat_cache(const WorkingCopy& wc) {
  try {
    return parse_stat_cache(hv::core::read_regular_file(wc.root / kMarkerDir / kStatCacheFile, kMaxCacheBytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CachedChanges cached_working_copy_status(const WorkingCopy& wc, const StatusOptions& options) {
  using Canonical = StatCacheEntry::Canonical;
  // Taken before any file is looked at: a file changed after its stats were taken has times
  // from then on.
  const std::int64_t now = options.now_ns ? *options.now_ns : coarse_now_ns();
  const std::string producer = options.producer ? *options.producer : running_program();

  const fs::path base_dir = wc.root / kMarkerDir / kPristineDir;
  const MappedCache mapped(wc.root / kMarkerDir / kStatCacheFile);
  std::optional<CacheView> old;
  try {
    old = parse_view(mapped.bytes());
  } catch (const std::bad_alloc&) {
    // A damaged cache asking for more than memory holds is no cache.
  }
  if (old && old->producer != producer) old.reset();
  const std::vector<EntryView> none;
  const std::vector<EntryView>& old_base = old ? old->base : none;
  const std::vector<EntryView>& old_working = old ? old->working : none;
  const PathIndex old_base_index(old_base);
  const PathIndex old_working_index(old_working);
  const std::int64_t old_from = old ? old->written_from_ns : 0;
  RunStore store;

  // The base first, as working_copy_status reads it: its failures are the ones reported.
  const bool base_walked = !old || !base_unchanged(base_dir, *old);
  const SpecTreeStats base_stats = base_walked ? stat_spec_files(base_dir) : SpecTreeStats();
  const SpecFileReader base_reader(base_dir);
  std::vector<Item> base = base_walked ? items_of(base_stats.files, &old_base, old ? &old_base_index : nullptr, old_from)
                                       : items_of_cache(old_base, old_from);
  fill_digests(base_reader, base, store);
  const SpecTreeStats working_stats = stat_spec_files(wc.root);
  const SpecFileReader working_reader(wc.root);
  std::vector<Item> working =
      items_of(working_stats.files, &old_working, old ? &old_working_index : nullptr, old_from);
  fill_digests(working_reader, working, store);

  const PathIndex base_at(base);

  // Which working files differ from the base, reading those whose canonical text decides.
  std::vector<std::size_t> changed;
  std::vector<std::size_t> to_canonicalize;
  for (std::size_t i = 0; i < working.size(); ++i) {
    const std::size_t at = base_at.find(working[i].path);
    if (at == PathIndex::npos) {
      changed.push_back(i);
    } else if (!same_digest(working[i].digest, base[at].digest)) {
      if (working[i].canonical == Canonical::Unknown) {
        to_canonicalize.push_back(i);
      } else if (working[i].canonical == Canonical::None ||
                 !same_digest(working[i].canonical_digest, base[at].digest)) {
        changed.push_back(i);
      }
    }
  }
  std::vector<std::size_t> unread;
  for (std::size_t i : to_canonicalize) {
    if (working[i].text < 0) unread.push_back(i);
  }
  read_texts(working_reader, working, unread, store);
  for (std::size_t i : to_canonicalize) {
    Item& item = working[i];
    const hv::spec::CanonicalizeResult canonical =
        hv::spec::canonicalize_spec_text(item.path, store.texts[item.text]);
    item.canonical = canonical.canonical ? Canonical::Known : Canonical::None;
    if (canonical.canonical) item.canonical_digest = store.keep(content_digest(*canonical.canonical));
    if (!canonical.canonical || !same_digest(item.canonical_digest, base[base_at.find(item.path)].digest))
      changed.push_back(i);
  }

  // The texts to show: the changed working files, and their base files when asked for.
  unread.clear();
  for (std::size_t i : changed) {
    if (working[i].text < 0) unread.push_back(i);
  }
  read_texts(working_reader, working, unread, store);
  const PathIndex working_at(working);
  std::vector<std::size_t> base_shown;
  for (std::size_t i : changed) {
    const std::size_t at = base_at.find(working[i].path);
    if (at != PathIndex::npos) base_shown.push_back(at);
  }
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!working_at.contains(base[i].path)) base_shown.push_back(i);
  }
  if (options.base_texts) {
    unread.clear();
    for (std::size_t i : base_shown) {
      if (base[i].text < 0) unread.push_back(i);
    }
    read_texts(base_reader, base, unread, store);
  }

  CachedChanges out;
  for (std::size_t i : changed) out.changes.emplace(std::string(working[i].path), std::move(store.texts[working[i].text]));
  for (std::size_t i : base_shown) {
    const std::string path(base[i].path);
    if (!working_at.contains(path)) out.changes.emplace(path, std::nullopt);
    out.base.emplace(path, options.base_texts ? store.texts[base[i].text] : std::string());
  }

  // The cache, written only when it would say something new.
  if (!old || (base_walked && dirs_changed(base_stats.dirs, *old, now)) ||
      entries_changed(base, old_base, old_base_index, false, old_from, now) ||
      entries_changed(working, old_working, old_working_index, true, old_from, now)) {
    std::vector<SpecDirStat> dirs = base_walked ? base_stats.dirs : old->base_dirs;
    std::sort(dirs.begin(), dirs.end(), [](const SpecDirStat& a, const SpecDirStat& b) { return a.path < b.path; });
    // Written straight from the run, in no particular order (the reader indexes the paths).
    std::string body;
    body.reserve(64 + (base.size() + working.size()) * 160 + dirs.size() * 64);
    put_u64(body, static_cast<std::uint64_t>(now));
    put_text(body, producer);
    auto count_regular = [](const std::vector<Item>& items) {
      return static_cast<std::uint64_t>(
          std::count_if(items.begin(), items.end(), [](const Item& i) { return i.regular(); }));
    };
    put_u64(body, count_regular(base));
    put_u64(body, count_regular(working));
    for (const Item& item : base) {
      if (item.regular()) put_item(body, item, false);
    }
    for (const Item& item : working) {
      if (item.regular()) put_item(body, item, true);
    }
    put_dirs(body, dirs);
    std::string bytes(kMagic);
    bytes += checksum_text(body);
    bytes += body;
    // Only an accelerator: a working copy that cannot take it still answers.
    replace_cache_file(wc.root / kMarkerDir / kStatCacheFile, bytes);
  }
  return out;
}

}  // namespace hv::cmd

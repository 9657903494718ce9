#include "hv/cmd/workcopy/stat_cache.hpp"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_map>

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
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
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
  bool text(std::string& out) {
    if (bytes_.size() - at_ < 4) return false;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes_[at_ + static_cast<std::size_t>(i)]);
    at_ += 4;
    if (bytes_.size() - at_ < n) return false;
    out.assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }
  bool digest(ContentDigest& d) {
    if (bytes_.size() - at_ < d.size()) return false;
    std::memcpy(d.data(), bytes_.data() + at_, d.size());
    at_ += d.size();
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

bool read_entry(Cursor& in, StatCacheEntry& e, bool working) {
  if (!in.text(e.path) || !in.u64(e.size) || !in.u64(e.inode) || !in.i64(e.mtime_ns) || !in.i64(e.ctime_ns) ||
      !in.digest(e.digest))
    return false;
  if (!working) return true;
  std::uint8_t canonical = 0;
  if (!in.byte(canonical) || canonical > 2 || !in.digest(e.canonical_digest)) return false;
  e.canonical = static_cast<StatCacheEntry::Canonical>(canonical);
  return true;
}

std::string checksum_text(std::string_view body) {
  std::string out;
  put_u64(out, hv::core::siphash13(body));
  return out;
}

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

bool same_stats(const StatCacheEntry& e, const SpecFileStat& s) {
  return s.regular && e.size == s.size && e.inode == s.inode && e.mtime_ns == s.mtime_ns && e.ctime_ns == s.ctime_ns;
}

// Whether an entry with these stats, in a cache its writer started at `from_ns`, can be
// trusted: the file cannot have changed since without its times moving.
bool settled(const SpecFileStat& s, std::int64_t from_ns) {
  const std::int64_t window = std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
  return std::max(s.mtime_ns, s.ctime_ns) < from_ns - window;
}

// One spec file of one of the two trees during the run.
struct Item {
  const SpecFileStat* stat = nullptr;
  const StatCacheEntry* cached = nullptr;  // the trusted entry, if any
  bool known = false;                      // `digest` holds the text's digest
  ContentDigest digest{};
  std::optional<std::string> text;
  StatCacheEntry::Canonical canonical = StatCacheEntry::Canonical::Unknown;
  ContentDigest canonical_digest{};
};

using Index = std::unordered_map<std::string_view, const StatCacheEntry*>;

Index index_of(const std::vector<StatCacheEntry>& entries) {
  Index out;
  out.reserve(entries.size());
  for (const StatCacheEntry& e : entries) out.emplace(e.path, &e);
  return out;
}

std::vector<Item> items_of(const std::vector<SpecFileStat>& stats, const Index& cached, std::int64_t from_ns) {
  std::vector<Item> out(stats.size());
  for (std::size_t i = 0; i < stats.size(); ++i) {
    Item& item = out[i];
    item.stat = &stats[i];
    auto it = cached.find(stats[i].path);
    if (it == cached.end() || !same_stats(*it->second, stats[i]) || !settled(stats[i], from_ns)) continue;
    item.cached = it->second;
    item.known = true;
    item.digest = it->second->digest;
    item.canonical = it->second->canonical;
    item.canonical_digest = it->second->canonical_digest;
  }
  return out;
}

// Reads the texts of the items named, on a few threads when there are many. Of several
// failures, the one of the first path is thrown.
void read_texts(const SpecFileReader& reader, std::vector<Item>& items, const std::vector<std::size_t>& which) {
  if (which.empty()) return;
  std::vector<std::exception_ptr> failures(which.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      try {
        items[which[k]].text = reader.read(*items[which[k]].stat);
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
    if (failures[k] && (first == which.size() || items[which[k]].stat->path < items[which[first]].stat->path)) first = k;
  }
  if (first != which.size()) std::rethrow_exception(failures[first]);
}

// Makes sure every item has its digest, reading those the cache could not vouch for.
void fill_digests(const SpecFileReader& reader, std::vector<Item>& items) {
  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].known) unread.push_back(i);
  }
  read_texts(reader, items, unread);
  for (std::size_t i : unread) {
    items[i].digest = content_digest(*items[i].text);
    items[i].known = true;
  }
}

StatCacheEntry entry_of(const Item& item, bool working) {
  StatCacheEntry e;
  e.path = item.stat->path;
  e.size = item.stat->size;
  e.inode = item.stat->inode;
  e.mtime_ns = item.stat->mtime_ns;
  e.ctime_ns = item.stat->ctime_ns;
  e.digest = item.digest;
  if (working) {
    e.canonical = item.canonical;
    if (e.canonical == StatCacheEntry::Canonical::Known) e.canonical_digest = item.canonical_digest;
  }
  return e;
}

// Whether the entries of the run differ from the cache they were read with, in a way that
// writing them would change: an entry new, gone or different, or one that was too recent to
// trust then and is settled now.
bool entries_changed(const std::vector<Item>& items, const Index& old, bool working, std::int64_t old_from,
                     std::int64_t now) {
  std::size_t kept = 0;
  for (const Item& item : items) {
    if (!item.stat->regular) continue;
    ++kept;
    if (item.cached != nullptr && item.canonical == item.cached->canonical) continue;
    auto it = old.find(item.stat->path);
    if (it == old.end() || !(*it->second == entry_of(item, working))) return true;
    if (!settled(*item.stat, old_from) && settled(*item.stat, now)) return true;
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
  std::string out(kMagic);
  out += checksum_text(body);
  out += body;
  return out;
}

std::optional<StatCache> parse_stat_cache(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const std::string_view body = bytes.substr(kMagic.size() + 8);
  if (bytes.substr(kMagic.size(), 8) != checksum_text(body)) return std::nullopt;
  Cursor in(body);
  StatCache cache;
  std::uint64_t base_count = 0;
  std::uint64_t working_count = 0;
  if (!in.i64(cache.written_from_ns) || !in.text(cache.producer) || !in.u64(base_count) || !in.u64(working_count))
    return std::nullopt;
  // Each entry takes more than 64 bytes: counts beyond that are damage, not files.
  if (base_count > body.size() / 64 || working_count > body.size() / 64) return std::nullopt;
  cache.base.resize(base_count);
  cache.working.resize(working_count);
  for (StatCacheEntry& e : cache.base) {
    if (!read_entry(in, e, false)) return std::nullopt;
  }
  for (StatCacheEntry& e : cache.working) {
    if (!read_entry(in, e, true)) return std::nullopt;
  }
  if (!in.done()) return std::nullopt;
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
  std::optional<StatCache> old = read_stat_cache(wc);
  if (old && old->producer != producer) old.reset();
  const Index old_base = old ? index_of(old->base) : Index();
  const Index old_working = old ? index_of(old->working) : Index();
  const std::int64_t old_from = old ? old->written_from_ns : 0;

  // The base first, as working_copy_status reads it: its failures are the ones reported.
  const std::vector<SpecFileStat> base_stats = stat_spec_files(base_dir);
  const SpecFileReader base_reader(base_dir);
  std::vector<Item> base = items_of(base_stats, old_base, old_from);
  fill_digests(base_reader, base);
  const std::vector<SpecFileStat> working_stats = stat_spec_files(wc.root);
  const SpecFileReader working_reader(wc.root);
  std::vector<Item> working = items_of(working_stats, old_working, old_from);
  fill_digests(working_reader, working);

  std::unordered_map<std::string_view, std::size_t> base_at;
  base_at.reserve(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) base_at.emplace(base[i].stat->path, i);

  // Which working files differ from the base, reading those whose canonical text decides.
  std::vector<std::size_t> changed;
  std::vector<std::size_t> to_canonicalize;
  for (std::size_t i = 0; i < working.size(); ++i) {
    auto at = base_at.find(working[i].stat->path);
    if (at == base_at.end()) {
      changed.push_back(i);
    } else if (working[i].digest != base[at->second].digest) {
      if (working[i].canonical == Canonical::Unknown) {
        to_canonicalize.push_back(i);
      } else if (working[i].canonical == Canonical::None ||
                 working[i].canonical_digest != base[at->second].digest) {
        changed.push_back(i);
      }
    }
  }
  std::vector<std::size_t> unread;
  for (std::size_t i : to_canonicalize) {
    if (!working[i].text) unread.push_back(i);
  }
  read_texts(working_reader, working, unread);
  for (std::size_t i : to_canonicalize) {
    Item& item = working[i];
    const hv::spec::CanonicalizeResult canonical = hv::spec::canonicalize_spec_text(item.stat->path, *item.text);
    item.canonical = canonical.canonical ? Canonical::Known : Canonical::None;
    if (canonical.canonical) item.canonical_digest = content_digest(*canonical.canonical);
    if (!canonical.canonical || item.canonical_digest != base[base_at.at(item.stat->path)].digest) changed.push_back(i);
  }

  // The texts to show: the changed working files, and their base files when asked for.
  unread.clear();
  for (std::size_t i : changed) {
    if (!working[i].text) unread.push_back(i);
  }
  read_texts(working_reader, working, unread);
  std::unordered_map<std::string_view, std::size_t> working_at;
  working_at.reserve(working.size());
  for (std::size_t i = 0; i < working.size(); ++i) working_at.emplace(working[i].stat->path, i);
  std::vector<std::size_t> base_shown;
  for (std::size_t i : changed) {
    auto at = base_at.find(working[i].stat->path);
    if (at != base_at.end()) base_shown.push_back(at->second);
  }
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!working_at.contains(base[i].stat->path)) base_shown.push_back(i);
  }
  if (options.base_texts) {
    unread.clear();
    for (std::size_t i : base_shown) {
      if (!base[i].text) unread.push_back(i);
    }
    read_texts(base_reader, base, unread);
  }

  CachedChanges out;
  for (std::size_t i : changed) out.changes.emplace(working[i].stat->path, std::move(*working[i].text));
  for (std::size_t i : base_shown) {
    const std::string& path = base[i].stat->path;
    if (!working_at.contains(path)) out.changes.emplace(path, std::nullopt);
    out.base.emplace(path, options.base_texts ? *base[i].text : std::string());
  }

  // The cache, written only when it would say something new.
  if (!old || entries_changed(base, old_base, false, old_from, now) ||
      entries_changed(working, old_working, true, old_from, now)) {
    StatCache next;
    next.written_from_ns = now;
    next.producer = producer;
    for (const Item& item : base) {
      if (item.stat->regular) next.base.push_back(entry_of(item, false));
    }
    for (const Item& item : working) {
      if (item.stat->regular) next.working.push_back(entry_of(item, true));
    }
    auto by_path = [](const StatCacheEntry& a, const StatCacheEntry& b) { return a.path < b.path; };
    std::sort(next.base.begin(), next.base.end(), by_path);
    std::sort(next.working.begin(), next.working.end(), by_path);
    // Only an accelerator: a working copy that cannot take it still answers.
    replace_cache_file(wc.root / kMarkerDir / kStatCacheFile, stat_cache_bytes(next));
  }
  return out;
}

}  // namespace hv::cmd

#include "cache_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/crc32.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// A body's checksum: its CRC-32 and its length. (It finds damage, as a torn or changed file
// has; a file made to pass it is the user's own doing, as is any file in the folder.)
std::uint64_t body_checksum(std::string_view body) {
  return (std::uint64_t{hv::core::crc32(0, body)} << 32) | (body.size() & 0xffffffffu);
}

}  // namespace

void start_sealed(CacheBytes& out, std::string_view magic) {
  out += magic;
  put_u64(out, 0);  // the checksum, once the body is there
}

void seal(CacheBytes& out, std::string_view magic) {
  const std::string_view body = std::string_view(out).substr(magic.size() + 8);
  const std::uint64_t checksum = body_checksum(body);
  for (std::size_t i = 0; i < 8; ++i) out[magic.size() + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
}

std::optional<std::string_view> sealed_body(std::string_view bytes, std::string_view magic) {
  if (bytes.size() < magic.size() + 8 || bytes.substr(0, magic.size()) != magic) return std::nullopt;
  const std::string_view body = bytes.substr(magic.size() + 8);
  if (load_u64(reinterpret_cast<const unsigned char*>(bytes.data() + magic.size())) != body_checksum(body))
    return std::nullopt;
  return body;
}

void put_dirs(CacheBytes& out, const std::vector<SpecDirStat>& dirs) {
  put_u64(out, dirs.size());
  for (const SpecDirStat& d : dirs) {
    put_text(out, d.path);
    put_u64(out, d.inode);
    put_u64(out, static_cast<std::uint64_t>(d.mtime_ns));
    put_u64(out, static_cast<std::uint64_t>(d.ctime_ns));
  }
}

bool read_dirs(Cursor& in, std::size_t body_size, std::vector<SpecDirStat>& dirs) {
  std::uint64_t count = 0;
  // A count beyond what the bytes could hold is damage, not directories.
  if (!in.u64(count) || count > body_size / 28) return false;
  dirs.resize(count);
  for (SpecDirStat& d : dirs) {
    std::string_view path;
    if (!in.view(path) || !in.u64(d.inode) || !in.i64(d.mtime_ns) || !in.i64(d.ctime_ns)) return false;
    d.path.assign(path);
  }
  return true;
}

CacheFileBytes::CacheFileBytes(const fs::path& path) {
  const hv::core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxCacheBytes)
    return;
  mtime_ns_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  const std::size_t expected = static_cast<std::size_t>(st.st_size);
  // One byte more than expected, to notice a file that grew.
  capacity_ = expected + 1;
  try {
    data_ = capacity_ >= hv::core::kLargeBufferMin ? static_cast<char*>(hv::core::allocate_large(capacity_))
                                                   : new char[capacity_];
  } catch (const std::bad_alloc&) {
    return;  // a cache that does not fit is no cache
  }
  std::size_t got = 0;
  while (got < capacity_) {
    const ssize_t n = ::read(fd.get(), data_ + got, capacity_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == expected) size_ = got;
}

CacheFileBytes::~CacheFileBytes() {
  if (data_ == nullptr) return;
  if (capacity_ >= hv::core::kLargeBufferMin) {
    hv::core::free_large(data_, capacity_);
  } else {
    delete[] data_;
  }
}

void replace_cache_file(const fs::path& target, std::string_view bytes) {
  // Written by the lock's holder only: a reader beside a writer leaves the cache alone.
  std::optional<WorkingCopyLock> hold;
  const fs::path marker = target.parent_path();
  const WritePermit* permit = cache_permit(marker, hold);
  if (permit == nullptr) return;
  try {
    // The marker is taken beneath the root, never through a link.
    hv::core::FilesBeneath(permit->root(), hv::core::LockedFileKind::Cache)
        .write((marker.filename() / target.filename()).native(), bytes);
  } catch (const hv::Error&) {
    // Only an accelerator: the next run builds it again.
  }
}

void replace_cache_file(const WritePermit& permit, const char* name, std::string_view bytes) {
  try {
    hv::core::FilesBeneath(permit.root(), hv::core::LockedFileKind::Cache)
        .write(std::string(kMarkerDir) + "/" + name, bytes);
  } catch (const hv::Error&) {
    // Only an accelerator: the next run builds it again.
  }
}

std::int64_t nanoseconds(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool settled(std::int64_t mtime_ns, std::int64_t ctime_ns, std::int64_t from_ns) {
  const std::int64_t window = std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
  return std::max(mtime_ns, ctime_ns) < from_ns - window;
}

bool stats_trusted(std::int64_t mtime_ns, std::int64_t ctime_ns, const StatsTaken& taken) {
  return taken.by_writer ? std::max(mtime_ns, ctime_ns) < taken.record_mtime_ns
                         : settled(mtime_ns, ctime_ns, taken.run_start_ns);
}

bool dirs_unchanged(const fs::path& base_dir, const std::vector<SpecDirStat>& dirs,
                    const StatsTaken& taken) {
  if (dirs.empty()) return false;
  const hv::core::UniqueFd top(::open(base_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.get() < 0) return false;
  for (const SpecDirStat& d : dirs) {
    if (!stats_trusted(d.mtime_ns, d.ctime_ns, taken)) return false;
    struct stat st {};
    const int flags = AT_SYMLINK_NOFOLLOW | (d.path.empty() ? AT_EMPTY_PATH : 0);
    if (::fstatat(top.get(), d.path.c_str(), &st, flags) != 0 || !S_ISDIR(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_ino) != d.inode || nanoseconds(st.st_mtim) != d.mtime_ns ||
        nanoseconds(st.st_ctim) != d.ctime_ns)
      return false;
  }
  return true;
}

std::vector<SpecDirStat> pristine_dirs_now(const fs::path& marker, const fs::path& pristine_dir,
                                           const std::vector<PristineFileFacts>& pristine) {
  struct stat marker_st {};
  if (::stat(marker.c_str(), &marker_st) != 0) return {};
  std::set<std::string> prefixes = {std::string()};
  // (The paths come in order: the files of one folder one after another, its folders looked at
  // once.)
  std::string_view folder;
  for (const PristineFileFacts& f : pristine) {
    const std::string_view path = f.path;
    const std::size_t last = path.rfind('/');
    if (last == std::string_view::npos || path.substr(0, last + 1) == folder) continue;
    folder = path.substr(0, last + 1);
    for (std::size_t slash = path.find('/'); slash <= last; slash = path.find('/', slash + 1))
      prefixes.emplace(path.substr(0, slash + 1));
  }
  std::vector<SpecDirStat> dirs;
  const hv::core::UniqueFd top(::open(pristine_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (const std::string& prefix : prefixes) {
    struct stat st {};
    const int flags = AT_SYMLINK_NOFOLLOW | (prefix.empty() ? AT_EMPTY_PATH : 0);
    if (top.get() < 0 || ::fstatat(top.get(), prefix.c_str(), &st, flags) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != marker_st.st_dev)
      return {};
    dirs.push_back({prefix, static_cast<std::uint64_t>(st.st_ino), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
  }
  return dirs;
}

}  // namespace hv::cmd

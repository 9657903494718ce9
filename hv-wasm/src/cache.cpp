// Compiled-module cache files.
//
// Layout (integers little-endian):
//   0  "HVCWASM3"
//   8  engine fingerprint (u64)
//   16 build (u64): the build of the program that wrote the file (build_id)
//   24 module id (32 bytes): the SHA-256 of the module the file was made from
//   56 code (32 bytes): HMAC-SHA-256 with the directory's key over the module id, the
//      fingerprint and everything from 88
//   88 memory count (u32), table count (u32), first memory's minimum pages (u64), flags (u32,
//      bit 0: fuel; bit 1: the payload is the engine's optimised encoding of the rewritten
//      module; bit 2: the module is compiled by the baseline tier alone: its optimised code is
//      never made, as the optimising tier cannot afford it, or as a fill started making it and
//      did not finish; bit 3: a load compiles it by the baseline tier alone, the background
//      fill optimises it), length of the
//      "_start" problem text (u32), payload length (u64)
//   120 the "_start" problem text, then the payload: the rewritten module or its encoding
//
// The key and the cache files are written by the program's one file writer
// (hv/core/private_file.hpp, as a private cache: a temporary of its own beside the file, held
// locked while it is written, renamed over it), and the fill's lock is one of hv/core's lock
// files (file_lock.hpp); nothing here writes a file or takes a lock of its own.
//
// Files are kept while they are used: a run that stores a module's file removes that
// module's files made by other builds (each build has its own fingerprint, so nothing else
// would ever remove them), the files of any module not used for 30 days (the modules of an
// agent version nobody runs any more), then the least recently used ones while the whole
// cache is over its size cap, and the writer's temporaries and the fill's locks left for more
// than a day that no process holds. Older builds named their temporaries by their process id
// ("tmp<pid>-<n>", "key-<pid>-<n>.tmp"): those are removed once that process has gone. A file's
// last use is its access or modification time, whichever is later: a load that takes a file
// sets its access time, at most once a day.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "internal.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/folders.hpp"
#include "hv/core/little_endian.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/sha256.hpp"
#include "hv/wasm/cache_note.hpp"

namespace hv::wasm {

namespace {

constexpr char kMagic[8] = {'H', 'V', 'C', 'W', 'A', 'S', 'M', '3'};
constexpr size_t kBuildAt = 16;
constexpr size_t kIdAt = 24;
constexpr size_t kCodeAt = 56;
constexpr size_t kSignedAt = 88;  // what the code covers besides the id and the fingerprint
constexpr size_t kHeaderSize = 120;
// Nothing the host writes comes near this; a larger file is not read.
constexpr uint64_t kMaxCacheFile = uint64_t{1} << 32;
constexpr uint32_t kFlagFuel = 1;
constexpr uint32_t kFlagEncoding = 2;
constexpr uint32_t kFlagBaselineOnly = 4;
constexpr uint32_t kFlagBaselineInRun = 8;

void put_u32(std::vector<uint8_t>& out, uint32_t v) { hv::core::le::append(out, v); }
void put_u64(std::vector<uint8_t>& out, uint64_t v) { hv::core::le::append(out, v); }
uint32_t get_u32(const uint8_t* p) { return hv::core::le::load_u32(p); }
uint64_t get_u64(const uint8_t* p) { return hv::core::le::load_u64(p); }

// HMAC-SHA-256 (RFC 2104) with a 32-byte key over the module id, the fingerprint and `body`.
std::array<uint8_t, 32> code_of(const CacheKey& key, const ModuleId& id, uint64_t fingerprint,
                                std::span<const uint8_t> body) {
  uint8_t pad[64];
  uint8_t fp[8];
  for (int i = 0; i < 8; ++i) fp[i] = static_cast<uint8_t>(fingerprint >> (8 * i));
  auto padded = [&](uint8_t with) {
    std::memset(pad, with, sizeof pad);
    for (size_t i = 0; i < key.size(); ++i) pad[i] ^= key[i];
    return std::span<const uint8_t>(pad, sizeof pad);
  };
  hv::core::Sha256 inner;
  inner.update(padded(0x36));
  inner.update(id.bytes);
  inner.update(fp);
  inner.update(body);
  const hv::core::Sha256Digest inner_digest = inner.finish();
  hv::core::Sha256 outer;
  outer.update(padded(0x5c));
  outer.update(inner_digest);
  const hv::core::Sha256Digest d = outer.finish();
  std::array<uint8_t, 32> out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

// Equal in time independent of where the first difference is.
bool same_code(const uint8_t* a, const uint8_t* b) {
  uint8_t diff = 0;
  for (int i = 0; i < 32; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

IoError not_private(const char* what) {
  return IoError(std::string(what) + " belongs to another user or is open to others", EPERM);
}

// The key in `path`: a regular file of this user, owner-only, of exactly 32 bytes; nothing
// when there is none yet.
std::optional<CacheKey> read_key(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw WasmError::cache(path, IoError(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw WasmError::cache(path, IoError(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    throw WasmError::cache(path, not_private("the key"));
  }
  CacheKey key{};
  if (st.st_size != static_cast<off_t>(key.size()) || ::read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    throw WasmError::cache(path, IoError("the key is damaged", EINVAL));
  }
  return key;
}

}  // namespace

CacheKey open_cache_dir(const std::filesystem::path& dir) {
  try {
    hv::core::make_own_private_folder(dir);
  } catch (const hv::core::FolderError& e) {
    throw WasmError::cache(e.path(), IoError(e.reason(), e.errnum()));
  }
  const std::filesystem::path path = dir / "key";
  if (auto key = read_key(path)) return *key;
  // A new key is made whole beside its place and put there only where none is, so that two
  // runs making one at the same time agree on the one that got there first.
  CacheKey key{};
  for (size_t got = 0; got < key.size();) {
    const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WasmError::cache(path, IoError(errno));
    }
    got += static_cast<size_t>(n);
  }
  try {
    hv::core::write_file(path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                         hv::core::WriteOptions::private_cache(hv::core::IfThere::Refuse));
  } catch (const hv::IoError& e) {
    if (e.errnum() != EEXIST) {
      // A cache that cannot be written is used no further: this run's key stays in memory.
      note_cache_unwritable(dir, e);
      return key;
    }
  }
  if (auto made = read_key(path)) return *made;
  throw WasmError::cache(path, IoError(ENOENT));
}

std::vector<std::uint8_t> encode_cache_file(const CacheKey& key, std::uint64_t fingerprint, const ModuleId& id,
                                            const ModuleInfo& info, std::span<const std::uint8_t> payload,
                                            bool encoding) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + info.start_error.size() + payload.size());
  hv::core::advise_large_pages(out.data(), out.capacity());  // as the module's (prepare_module)
  out.assign(kMagic, kMagic + 8);
  put_u64(out, fingerprint);
  put_u64(out, build_id(engine_api()));
  out.insert(out.end(), id.bytes.begin(), id.bytes.end());
  out.resize(kSignedAt);  // code, filled in below
  put_u32(out, info.memory_count);
  put_u32(out, info.table_count);
  put_u64(out, info.memory_min_pages);
  put_u32(out, (info.fuel ? kFlagFuel : 0) | (encoding ? kFlagEncoding : 0) | (info.optimise ? 0 : kFlagBaselineOnly) |
                   (info.optimise_in_run ? 0 : kFlagBaselineInRun));
  put_u32(out, static_cast<uint32_t>(info.start_error.size()));
  put_u64(out, payload.size());
  out.insert(out.end(), info.start_error.begin(), info.start_error.end());
  out.insert(out.end(), payload.begin(), payload.end());
  auto code = code_of(key, id, fingerprint, std::span<const uint8_t>(out).subspan(kSignedAt));
  std::memcpy(out.data() + kCodeAt, code.data(), 32);
  return out;
}

std::optional<CacheEntry> decode_cache_file(FileBytes file, const CacheKey& key, std::uint64_t fingerprint,
                                            const ModuleId& id) {
  const std::span<const uint8_t> bytes = file.bytes();
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return std::nullopt;
  if (get_u64(bytes.data() + 8) != fingerprint) return std::nullopt;
  if (std::memcmp(bytes.data() + kIdAt, id.bytes.data(), 32) != 0) return std::nullopt;
  const uint8_t* h = bytes.data() + kSignedAt;
  uint64_t start_len = get_u32(h + 20);
  uint64_t payload_len = get_u64(h + 24);
  uint64_t rest = bytes.size() - kHeaderSize;
  if (start_len > rest || payload_len != rest - start_len) return std::nullopt;
  auto code = code_of(key, id, fingerprint, bytes.subspan(kSignedAt));
  if (!same_code(code.data(), bytes.data() + kCodeAt)) return std::nullopt;

  CacheEntry out;
  out.info.memory_count = get_u32(h);
  out.info.table_count = get_u32(h + 4);
  out.info.memory_min_pages = get_u64(h + 8);
  const uint32_t flags = get_u32(h + 16);
  out.info.fuel = (flags & kFlagFuel) != 0;
  out.encoding = (flags & kFlagEncoding) != 0;
  out.info.optimise = (flags & kFlagBaselineOnly) == 0;
  out.info.optimise_in_run = out.info.optimise && (flags & kFlagBaselineInRun) == 0;
  const uint8_t* p = bytes.data() + kHeaderSize;
  out.info.start_error.assign(reinterpret_cast<const char*>(p), start_len);
  out.offset = static_cast<size_t>(kHeaderSize + start_len);
  out.file = std::move(file);
  return out;
}

std::filesystem::path cache_file_path(const std::filesystem::path& dir, const ModuleId& id, std::uint64_t fingerprint) {
  char fp[17];
  std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(fingerprint));
  return dir / (id.to_string() + "-" + fp + ".cwasm");
}

std::optional<FileBytes> FileBytes::map(int fd, std::size_t size) {
  FileBytes out;
  if (size == 0) return out;
  // Populated at once: the pages are the file's own in the page cache, so this costs neither
  // a copy nor fresh memory.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return std::nullopt;
  out.mapped_ = p;
  out.size_ = size;
  return out;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : owned_(std::move(other.owned_)), mapped_(std::exchange(other.mapped_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (mapped_ != nullptr) ::munmap(mapped_, size_);
}

std::optional<FileBytes> read_cache_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO standing at the path must not hang the open. O_NOATIME: a file's use
  // is recorded by the load that takes it (note_cache_file_use), once a day, not by every
  // read (where the system records them at all); only the file's owner may ask for it.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<FileBytes> result;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxCacheFile) {
    result = FileBytes::map(fd, static_cast<size_t>(st.st_size));
  }
  ::close(fd);
  return result;
}

bool write_cache_file(const std::filesystem::path& final_path, std::span<const std::uint8_t> bytes) {
  try {
    // The one writer: a temporary of its own beside the file, renamed over it.
    hv::core::write_file(final_path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         hv::core::WriteOptions::private_cache());
    return true;
  } catch (const hv::Error& e) {
    // Only an accelerator: the command goes on without it, and says so once.
    note_cache_unwritable(final_path.parent_path(), e);
    return false;
  }
}

namespace {

constexpr std::time_t kStaleSeconds = 24 * 60 * 60;
constexpr std::time_t kUnusedSeconds = 30 * 24 * 60 * 60;

struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

// The process id in the name of a temporary file that older builds wrote ("tmp<pid>-<n>",
// "key-<pid>-<n>.tmp"); nothing for any other name.
std::optional<pid_t> temporary_file_writer(std::string_view name) {
  std::string_view rest;
  if (name.starts_with("tmp")) {
    rest = name.substr(3);
  } else if (name.starts_with("key-") && name.ends_with(".tmp")) {
    rest = name.substr(4, name.size() - 8);
  } else {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') return std::nullopt;
  uint64_t counter = 0;
  const auto [counter_end, counter_ec] = std::from_chars(end + 1, rest.data() + rest.size(), counter);
  if (counter_ec != std::errc() || counter_end != rest.data() + rest.size() || counter_end == end + 1) return std::nullopt;
  return pid;
}

bool process_is_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether the file `name` in `dir_fd` was made by the program of build `build` (another
// build wrote another header, or none this one knows).
bool made_by_build(int dir_fd, const char* name, uint64_t build) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t header[kIdAt];
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, kMagic, 8) == 0 &&
         get_u64(header + kBuildAt) == build;
}

// Whether `name` is that of a cache file: "<64 hex digits>-<16 hex digits>.cwasm".
bool is_cache_file_name(std::string_view name) {
  if (name.size() != 64 + 1 + 16 + 6 || name[64] != '-' || !name.ends_with(".cwasm")) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return std::all_of(name.begin(), name.begin() + 64, hex) && std::all_of(name.begin() + 65, name.begin() + 81, hex);
}

std::time_t last_use(const struct stat& st) { return std::max(st.st_atime, st.st_mtime); }

// A cache file kept for now, which the size cap may still take.
struct KeptFile {
  std::string name;
  std::time_t used;
  std::uint64_t size;
};

// Removes the least recently used of `files` while they and `kept_size` together are over
// `max_bytes`.
void remove_over_the_cap(int dir_fd, std::vector<KeptFile> files, std::uint64_t kept_size, std::uint64_t max_bytes) {
  std::uint64_t total = kept_size;
  for (const KeptFile& f : files) total += f.size;
  std::sort(files.begin(), files.end(), [](const KeptFile& a, const KeptFile& b) { return a.used < b.used; });
  for (const KeptFile& f : files) {
    if (total <= max_bytes) break;
    if (::unlinkat(dir_fd, f.name.c_str(), 0) == 0) total -= f.size;
  }
}

// Removes the lock or temporary file `name` in `dir_fd` when no process holds it; taken while
// it is removed, so a process that opened it before waits for nothing.
void remove_unheld(int dir_fd, const char* name) {
  try {
    hv::core::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid() && hv::core::FileLock::try_lock(std::move(fd), name)) ::unlinkat(dir_fd, name, 0);
  } catch (const hv::Error&) {
  }
}

}  // namespace

void note_cache_file_use(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (last_use(st) >= std::time(nullptr) - kStaleSeconds) return;
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void remove_stale_cache_files(const std::filesystem::path& dir, const std::filesystem::path& stored,
                              std::uint64_t build, std::uint64_t max_bytes) {
  try {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    DirCloser closer{d};
    const int dir_fd = ::dirfd(d);
    const std::string stored_name = stored.filename().string();
    const std::string module_prefix = stored_name.substr(0, 65);  // the module id and "-"
    const std::time_t now = std::time(nullptr);
    std::vector<KeptFile> kept;
    std::uint64_t stored_size = 0;
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name = entry->d_name;
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
      if (name == stored_name) {
        stored_size = static_cast<std::uint64_t>(st.st_size);
      } else if (is_cache_file_name(name)) {
        if ((name.starts_with(module_prefix) && !made_by_build(dir_fd, entry->d_name, build)) ||
            last_use(st) < now - kUnusedSeconds) {
          ::unlinkat(dir_fd, entry->d_name, 0);
        } else {
          kept.push_back(KeptFile{std::string(name), last_use(st), static_cast<std::uint64_t>(st.st_size)});
        }
      } else if (st.st_mtime >= now - kStaleSeconds) {
        continue;
      } else if (name.ends_with(".lock") || hv::core::is_write_temporary(name)) {
        remove_unheld(dir_fd, entry->d_name);
      } else if (const auto writer = temporary_file_writer(name); writer && !process_is_alive(*writer)) {
        ::unlinkat(dir_fd, entry->d_name, 0);
      }
    }
    remove_over_the_cap(dir_fd, std::move(kept), stored_size, max_bytes);
  } catch (...) {
  }
}

}  // namespace hv::wasm

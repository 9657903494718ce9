#include "hv/cmd/workcopy/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/path.hpp"
#include "cache_file.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

hv::Error reading_error(const fs::path& p, const hv::Error& cause) {
  return hv::with_context("reading " + hv::core::path_text(p), cause);
}

[[noreturn]] void throw_errno(int err) { throw hv::IoError(err); }

// ---------------------------------------------------------------------------------------------
// The base record

// Members of the two records, in their declaration order.
enum class Role { Other, Base, ChangeSet };

bool known_field(Role role, std::string_view key) {
  if (role == Role::Base) return key == "revision" || key == "change_set";
  if (role == Role::ChangeSet) return key == "id" || key == "number" || key == "state";
  return false;
}

// Finds the first member of a record given twice. The strict reader keeps the last value of
// a repeated name, so the repeat is looked for in the text itself.
class DuplicateFinder : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    Frame& f = frames_.back();
    if (!f.keys.insert(key).second && known_field(f.role, key) && !duplicate) duplicate = key;
    f.last_key = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    Role role = Role::Other;
    std::size_t index = 0;
    std::string last_key;
    std::set<std::string> keys;
  };

  bool open(bool object) {
    Role role = Role::Other;
    if (frames_.empty()) {
      role = Role::Base;
    } else if (frames_.size() == 1 && frames_.back().role == Role::Base) {
      const Frame& parent = frames_.back();
      if ((parent.object && parent.last_key == "change_set") || (!parent.object && parent.index == 1))
        role = Role::ChangeSet;
    }
    frames_.push_back(Frame{object, role, 0, {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return value();
  }
  bool value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }

  std::vector<Frame> frames_;
};

[[noreturn]] void fail_record(std::string message) { throw hv::Error(std::move(message)); }

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + hv::spec::describe_unexpected(v) + ", expected " + std::string(expected);
}

std::int64_t read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail_record("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    return static_cast<std::int64_t>(u);
  }
  fail_record(invalid_type(v, "i64"));
}

std::string read_string(const Json& v) {
  if (!v.is_string()) fail_record(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> read_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

std::string too_long(std::size_t n) {
  return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

ChangeSetRef read_change_set(const Json& v) {
  ChangeSetRef cs;
  if (v.is_object()) {
    const Json* id = nullptr;
    const Json* number = nullptr;
    for (const auto& [key, member] : v.items()) {
      if (key == "id") {
        cs.id = read_string(member);
        id = &member;
      } else if (key == "number") {
        cs.number = read_i64(member);
        number = &member;
      } else if (key == "state") {
        cs.state = read_optional_string(member);
      }
    }
    if (id == nullptr) fail_record("missing field `id`");
    if (number == nullptr) fail_record("missing field `number`");
    return cs;
  }
  if (v.is_array()) {
    if (v.size() < 2)
      fail_record("invalid length " + std::to_string(v.size()) + ", expected struct ChangeSetRef with 3 elements");
    if (v.size() > 3) fail_record(too_long(v.size()));
    cs.id = read_string(v[0]);
    cs.number = read_i64(v[1]);
    if (v.size() == 3) cs.state = read_optional_string(v[2]);
    return cs;
  }
  fail_record(invalid_type(v, "struct ChangeSetRef"));
}

std::optional<ChangeSetRef> read_optional_change_set(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_change_set(v);
}

BaseInfo read_base_info(const Json& v) {
  BaseInfo base;
  if (v.is_object()) {
    bool revision = false;
    for (const auto& [key, member] : v.items()) {
      if (key == "revision") {
        base.revision = read_i64(member);
        revision = true;
      } else if (key == "change_set") {
        base.change_set = read_optional_change_set(member);
      }
    }
    if (!revision) fail_record("missing field `revision`");
    return base;
  }
  if (v.is_array()) {
    if (v.empty()) fail_record("invalid length 0, expected struct BaseInfo with 2 elements");
    if (v.size() > 2) fail_record(too_long(v.size()));
    base.revision = read_i64(v[0]);
    if (v.size() == 2) base.change_set = read_optional_change_set(v[1]);
    return base;
  }
  fail_record(invalid_type(v, "struct BaseInfo"));
}

// ---------------------------------------------------------------------------------------------
// Files

using Fd = hv::core::UniqueFd;

// The whole file. Throws the system's error.
std::string read_file_or_throw(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void create_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw_errno(ec.value());
}

void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) throw_errno(ec.value());
}

void remove_tree_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Puts `staged` in the place of `target`: an atomic exchange when the target exists (the old
// content then lies at `staged` and is removed), a plain rename otherwise. Where the file
// system cannot exchange, the old one is moved aside first, which leaves a short moment
// without a target.
void swap_into_place(const fs::path& staged, const fs::path& target) {
  if (!exists_no_follow(target)) {
    if (::rename(staged.c_str(), target.c_str()) != 0) throw_errno(errno);
    return;
  }
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    remove_tree_quietly(staged);
    return;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw_errno(errno);
  fs::path aside = target;
  aside += ".old";
  remove_tree(aside);
  if (::rename(target.c_str(), aside.c_str()) != 0) throw_errno(errno);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::rename(aside.c_str(), target.c_str());
    throw_errno(err);
  }
  remove_tree_quietly(aside);
}

void write_tree_into(const fs::path& dir, const SpecTree& tree) {
  create_dirs(dir);
  TreeWriter writer(dir);
  for (const auto& [path, text] : tree) writer.write(path, text);
}

// Path components that count: empty ones (from a trailing separator) are left out.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Walking a tree

// Closes the descriptors a reader is done with: one by one, or, in a descriptor table that
// the reading thread owns alone, a run of them with one call.
class DoneDescriptors {
 public:
  explicit DoneDescriptors(bool own_table) : own_table_(own_table) {}
  ~DoneDescriptors() { flush(-1); }
  DoneDescriptors(const DoneDescriptors&) = delete;
  DoneDescriptors& operator=(const DoneDescriptors&) = delete;

  // `fd` is done with; `keep` (or -1) is still in use and stays open.
  void add(int fd, int keep) {
    if (fd < 0) return;
    if (!own_table_) {
      ::close(fd);
      return;
    }
    low_ = count_ == 0 ? fd : std::min(low_, fd);
    high_ = count_ == 0 ? fd : std::max(high_, fd);
    if (++count_ >= kRun) flush(keep);
  }
  // Only this thread's table is touched: other descriptors in the range are this table's
  // copies of the process's own, which stay open there.
  void flush(int keep) {
    if (count_ == 0) return;
    if (keep >= low_ && keep <= high_) {
      close_run(low_, keep - 1);
      close_run(keep + 1, high_);
    } else {
      close_run(low_, high_);
    }
    count_ = 0;
  }

 private:
  static void close_run(int low, int high) {
    if (low > high) return;
    if (::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) != 0) {
      for (int fd = low; fd <= high; ++fd) ::close(fd);
    }
  }

  static constexpr std::size_t kRun = 256;
  bool own_table_;
  std::size_t count_ = 0;
  int low_ = 0;
  int high_ = 0;
};

// The texts (and paths) one walking thread has read, back to back in blocks: each thread
// fills a store of its own, so the threads never wait on each other for memory, and a block
// is never cleared or moved, so the views handed out hold as long as the store.
class TextStore {
 public:
  // The first block is small, so that the walk of a small tree touches little memory; the
  // later ones are large pages.
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
  static constexpr std::size_t kBlock = std::size_t{2} << 20;

  // Room for at least `n` more bytes at tail(), in the current block or a new one.
  void reserve_tail(std::size_t n) {
    if (!blocks_.empty() && blocks_.back().size - used_ >= n) return;
    const std::size_t size = std::max(blocks_.empty() ? kFirstBlock : kBlock, n);
    Block block;
    block.bytes = size >= hv::core::kLargeBufferMin ? static_cast<char*>(hv::core::allocate_large(size)) : new char[size];
    block.size = size;
    blocks_.push_back(std::move(block));
    used_ = 0;
  }
  char* tail() { return blocks_.back().bytes + used_; }
  std::size_t room() const { return blocks_.back().size - used_; }
  // The `n` bytes at tail() are taken: their view.
  std::string_view commit(std::size_t n) {
    const std::string_view taken(tail(), n);
    used_ += n;
    return taken;
  }
  std::string_view add(std::string_view text) {
    reserve_tail(text.size());
    if (!text.empty()) std::memcpy(tail(), text.data(), text.size());
    return commit(text.size());
  }
  // A text read in pieces, kept whole.
  std::string_view keep(std::string text) {
    large_.push_back(std::make_unique<std::string>(std::move(text)));
    return *large_.back();
  }

 private:
  struct Block {
    Block() = default;
    Block(Block&& other) noexcept : bytes(std::exchange(other.bytes, nullptr)), size(other.size) {}
    Block& operator=(Block&&) = delete;
    ~Block() {
      if (bytes == nullptr) return;
      if (size >= hv::core::kLargeBufferMin) {
        hv::core::free_large(bytes, size);
      } else {
        delete[] bytes;
      }
    }
    char* bytes = nullptr;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<std::string>> large_;
};

// A directory still to be listed: on disk, and its spec path prefix ("" for the top,
// otherwise ending in "/").
struct DirToWalk {
  fs::path dir;
  std::string prefix;
  // The prefix from the names as they are on disk (empty when equal to `prefix`).
  std::string raw_prefix;
};

// What a walk does with the spec files and directories it meets.
struct WalkMode {
  // Reads each file whole; otherwise only looks at it.
  bool read = false;
  // Takes each file's stats: from the open file in a walk that reads.
  bool file_stats = false;
  // Records the stats of every directory listed.
  bool dir_stats = false;
  // In a walk that only looks: which files it keeps (all without one).
  const SpecFileFilter* keep = nullptr;
  // The most threads it takes (0: as many as the machine has, at most 8).
  std::size_t max_threads = 0;
};

// What one walking thread found. Paths and texts are views into its store.
struct WalkerResult {
  struct File {
    SpecFileSeen seen;
    std::string_view text;
  };
  // A failure, with the spec path (of the file, or of the directory) it is reported under.
  struct Failure {
    std::string where;
    hv::Error error;
  };
  TextStore store;
  std::vector<File, hv::core::LargePageAllocator<File>> files;
  std::vector<Failure> failures;
  std::vector<SpecDirStat> dirs;
};

// The directories waiting to be listed, shared by the walking threads. A walk is over when
// none is waiting and none is being listed.
class WalkQueue {
 public:
  explicit WalkQueue(DirToWalk top) { waiting_.push_back(std::move(top)); }

  // The next directory, or false when the walk is over.
  bool take(DirToWalk& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !waiting_.empty() || busy_ == 0; });
    if (waiting_.empty()) return false;
    out = std::move(waiting_.back());
    waiting_.pop_back();
    ++busy_;
    return true;
  }
  // Adds the subdirectories of a listed directory and marks it done; returns how many wait.
  std::size_t finish(std::vector<DirToWalk>& found) {
    std::size_t waiting;
    {
      std::lock_guard lock(mutex_);
      for (DirToWalk& d : found) waiting_.push_back(std::move(d));
      --busy_;
      waiting = waiting_.size();
    }
    found.clear();
    ready_.notify_all();
    return waiting;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<DirToWalk> waiting_;
  std::size_t busy_ = 0;
};

void take_stats(const struct stat& st, SpecFileSeen& seen) {
  seen.regular = S_ISREG(st.st_mode);
  if (!seen.regular) return;
  seen.size = static_cast<std::uint64_t>(st.st_size);
  seen.inode = static_cast<std::uint64_t>(st.st_ino);
  seen.mtime_ns = nanoseconds(st.st_mtim);
  seen.ctime_ns = nanoseconds(st.st_ctim);
}

// Reads one spec file of an open directory whole as UTF-8 text into the thread's store. A
// link or a FIFO put in the file's place after the listing is neither followed nor waited on.
// With `stats`, the file's stats are taken from the open file, before it is read.
void read_spec_file(int dfd, const char* name, const fs::path& dir, SpecFileSeen seen, bool stats,
                    WalkerResult& out, DoneDescriptors& done) {
  constexpr std::size_t kChunk = 65536;
  TextStore& store = out.store;
  auto fail = [&](const hv::Error& cause) {
    out.failures.push_back({std::string(seen.path), reading_error(dir / name, cause)});
  };
  const int fd = ::openat(dfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(hv::IoError(errno));
  struct Release {
    DoneDescriptors& done;
    int fd;
    int dfd;
    ~Release() { done.add(fd, dfd); }
  } release{done, fd, dfd};
  if (stats) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(hv::IoError(errno));
    take_stats(st, seen);
  }
  auto read_some = [fd](char* to, std::size_t room) {
    for (;;) {
      ssize_t n = ::read(fd, to, room);
      if (n >= 0 || errno != EINTR) return n;
    }
  };

  store.reserve_tail(kChunk);
  const std::size_t asked = store.room();
  ssize_t n = read_some(store.tail(), asked);
  if (n < 0) return fail(hv::IoError(errno));
  // A regular file reads short only at its end: spec files, which are small, take one read.
  if (static_cast<std::size_t>(n) < asked) {
    if (!hv::core::is_valid_utf8(std::string_view(store.tail(), static_cast<std::size_t>(n))))
      return fail(hv::Error("stream did not contain valid UTF-8"));
    out.files.push_back({seen, store.commit(static_cast<std::size_t>(n))});
    return;
  }
  std::string large(store.tail(), static_cast<std::size_t>(n));
  std::vector<char> buffer(kChunk);
  for (;;) {
    n = read_some(buffer.data(), buffer.size());
    if (n < 0) return fail(hv::IoError(errno));
    if (n == 0) break;
    large.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!hv::core::is_valid_utf8(large)) return fail(hv::Error("stream did not contain valid UTF-8"));
  out.files.push_back({seen, store.keep(std::move(large))});
}

// One spec file of an open directory, with its stats when asked for, without reading it. A
// file that is no longer a regular file is recorded as such, so that reading it reports what
// it has become. Only what `keep` keeps is recorded (everything without one).
void stat_spec_file(int dfd, const char* name, SpecFileSeen seen, bool stats, WalkerResult& out,
                    const SpecFileFilter* keep) {
  struct stat st {};
  if (stats && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) take_stats(st, seen);
  if (keep != nullptr && *keep && !(*keep)(seen)) return;
  out.files.push_back({seen, {}});
}

// Lists one directory: its spec files are read or looked at, as `mode` says, its
// subdirectories collected. `path` and `raw` are the thread's scratch texts for the files'
// paths, so that a file left out costs no allocation.
void walk_one_dir(const DirToWalk& d, WalkerResult& out, std::vector<DirToWalk>& subdirs, DoneDescriptors& done,
                  const WalkMode& mode, std::string& path, std::string& raw) {
  DIR* dh = ::opendir(d.dir.c_str());
  if (dh == nullptr) {
    out.failures.push_back({d.prefix, reading_error(d.dir, hv::IoError(errno))});
    return;
  }
  struct Closer {
    DIR* dh;
    ~Closer() { ::closedir(dh); }
  } closer{dh};
  const int dfd = ::dirfd(dh);
  if (mode.dir_stats) {
    struct stat st {};
    if (::fstat(dfd, &st) != 0) {
      out.failures.push_back({d.prefix, reading_error(d.dir, hv::IoError(errno))});
      return;
    }
    out.dirs.push_back({d.raw_prefix.empty() ? d.prefix : d.raw_prefix, static_cast<std::uint64_t>(st.st_ino),
                        nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
  }
  std::string fixed_name;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dh);
    if (entry == nullptr) {
      if (errno != 0) out.failures.push_back({d.prefix, hv::IoError(errno)});
      return;
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name.empty() || raw_name.front() == '.') continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.failures.push_back({d.prefix, hv::IoError(errno)});
        return;
      }
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // Links are never followed, to files or to directories.
    if (type == DT_LNK) continue;
    if (type != DT_DIR && type != DT_REG) continue;
    if (type == DT_REG && (raw_name.size() < 5 || raw_name.substr(raw_name.size() - 5) != ".toml")) continue;
    std::string_view name = raw_name;
    const bool same_name = hv::core::is_valid_utf8(raw_name);
    if (!same_name) {
      fixed_name = hv::core::to_valid_utf8(raw_name);
      name = fixed_name;
    }
    if (type == DT_DIR) {
      std::string raw_prefix;
      if (!same_name || !d.raw_prefix.empty())
        raw_prefix = (d.raw_prefix.empty() ? d.prefix : d.raw_prefix) + std::string(raw_name) + "/";
      subdirs.push_back({d.dir / raw_name, d.prefix + std::string(name) + "/", std::move(raw_prefix)});
      continue;
    }
    path.assign(d.prefix);
    path.append(name);
    if (!hv::spec::is_valid_spec_path(path)) continue;
    raw.clear();
    if (!same_name || !d.raw_prefix.empty()) {
      raw.assign(d.raw_prefix.empty() ? d.prefix : d.raw_prefix);
      raw.append(raw_name);
    }
    SpecFileSeen seen;
    seen.path = path;
    seen.raw_path = raw;
    if (mode.read) {
      // The paths of the files kept live in the store, beside their texts.
      seen.path = out.store.add(path);
      seen.raw_path = out.store.add(raw);
      read_spec_file(dfd, entry->d_name, d.dir, seen, mode.file_stats, out, done);
      continue;
    }
    const std::size_t before = out.files.size();
    stat_spec_file(dfd, entry->d_name, seen, mode.file_stats, out, mode.keep);
    if (out.files.size() != before) {
      SpecFileSeen& kept = out.files.back().seen;
      kept.path = out.store.add(path);
      kept.raw_path = out.store.add(raw);
    }
  }
}

// Walks a tree with the calling thread and, once enough directories wait, a few more: the
// work is almost all system calls, which run side by side. Every directory is listed and
// every spec file read even after a failure, so the failure reported does not depend on how
// the threads shared the work.
std::vector<WalkerResult> walk_tree(const fs::path& top, const WalkMode& mode) {
  constexpr std::size_t kMaxThreads = 8;
  // (The processor count is a file read: only asked for once a helper could start.)
  std::size_t max_threads = std::min(kMaxThreads, mode.max_threads == 0 ? kMaxThreads : mode.max_threads);
  WalkQueue queue(DirToWalk{top, std::string(), std::string()});
  std::vector<WalkerResult> results(max_threads);
  std::vector<std::thread> threads;
  std::function<void(std::size_t)> start_helpers;

  // Thread `index` takes directories until the walk is over. The calling thread (index 0)
  // starts a helper whenever more directories wait than there are threads to take them.
  auto walk = [&queue, &results, &start_helpers, &mode](std::size_t index, bool own_table) {
    WalkerResult& out = results[index];
    out.files.reserve(512);
    DoneDescriptors done(own_table);
    std::vector<DirToWalk> subdirs;
    std::string path;
    std::string raw;
    DirToWalk d;
    while (queue.take(d)) {
      try {
        walk_one_dir(d, out, subdirs, done, mode, path, raw);
      } catch (const std::exception& e) {
        out.failures.push_back({d.prefix, hv::Error(e.what())});
      }
      const std::size_t waiting = queue.finish(subdirs);
      if (index == 0) start_helpers(waiting);
    }
  };
  bool counted = false;
  start_helpers = [&threads, &walk, &max_threads, &counted](std::size_t waiting) {
    if (!counted && waiting > 1 && max_threads > 1) {
      max_threads = std::min<std::size_t>(max_threads, std::max(1u, std::thread::hardware_concurrency()));
      counted = true;
    }
    while (threads.size() + 1 < max_threads && waiting > threads.size() + 1) {
      try {
        // A helper opens and closes its files in a descriptor table of its own, so the
        // threads do not queue on the lock of one shared table.
        threads.emplace_back([&walk](std::size_t index) { walk(index, ::unshare(CLONE_FILES) == 0); },
                             threads.size() + 1);
      } catch (...) {
        return;  // the threads that run do the rest
      }
    }
  };
  walk(0, false);
  for (std::thread& t : threads) t.join();
  results.resize(threads.size() + 1);
  return results;
}

// Of several failures, the one under the first spec path is thrown.
void throw_first_failure(const std::vector<WalkerResult>& results);

// What the threads of a walk found, kept where they found it.
SpecTreeRead collect_walk(std::vector<WalkerResult> found) {
  auto results = std::make_shared<std::vector<WalkerResult>>(std::move(found));
  throw_first_failure(*results);
  SpecTreeRead out;
  std::size_t n = 0;
  for (const WalkerResult& r : *results) n += r.files.size();
  out.files.reserve(n);
  for (WalkerResult& r : *results) {
    for (const WalkerResult::File& f : r.files) out.files.push_back({f.seen, f.text});
    std::move(r.dirs.begin(), r.dirs.end(), std::back_inserter(out.dirs));
  }
  out.storage_ = std::move(results);
  return out;
}

// A walk of `dir` as `mode` says; a missing directory, or one that is a file, gives nothing.
std::vector<WalkerResult> walk_dir(const fs::path& dir, const WalkMode& mode) {
  struct stat top {};
  if (::stat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return {};
  return walk_tree(dir, mode);
}

// Of several failures, the one under the first spec path is thrown.
void throw_first_failure(const std::vector<WalkerResult>& results) {
  const WalkerResult::Failure* first = nullptr;
  for (const WalkerResult& r : results) {
    for (const WalkerResult::Failure& f : r.failures) {
      if (first == nullptr || f.where < first->where) first = &f;
    }
  }
  if (first != nullptr) throw first->error;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The base record

std::string base_info_text(const BaseInfo& base) {
  std::string out = "{\n  \"revision\": " + std::to_string(base.revision);
  if (base.change_set) {
    const ChangeSetRef& cs = *base.change_set;
    out += ",\n  \"change_set\": {\n    \"id\": " + hv::core::json_string_text(cs.id);
    out += ",\n    \"number\": " + std::to_string(cs.number);
    if (cs.state) out += ",\n    \"state\": " + hv::core::json_string_text(*cs.state);
    out += "\n  }";
  }
  out += "\n}\n";
  return out;
}

BaseInfo parse_base_info(std::string_view bytes) {
  const Json value = hv::core::parse_json(bytes);
  DuplicateFinder finder;
  Json::sax_parse(bytes.begin(), bytes.end(), &finder);
  if (finder.duplicate) fail_record("duplicate field `" + *finder.duplicate + "`");
  return read_base_info(value);
}

// ---------------------------------------------------------------------------------------------
// Finding the working copy

std::optional<WorkingCopy> find_working_copy(const fs::path& start) {
  fs::path dir = start;
  for (;;) {
    const fs::path record = dir / kMarkerDir / kBaseRecordFile;
    if (is_regular_following_links(record)) {
      const std::string bytes = read_file_or_throw(record);
      try {
        return WorkingCopy{dir, parse_base_info(bytes)};
      } catch (const hv::Error& e) {
        throw reading_error(record, e);
      }
    }
    if (!dir.has_parent_path()) return std::nullopt;
    fs::path parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

std::optional<std::int64_t> recorded_change_set_number(const fs::path& start) {
  const std::optional<WorkingCopy> wc = find_working_copy(start);
  if (!wc || !wc->base.change_set) return std::nullopt;
  return wc->base.change_set->number;
}

WorkingCopy require_working_copy(const fs::path& start) {
  if (auto wc = find_working_copy(start)) return std::move(*wc);
  throw hv::Error("not in a working copy (run `halvornctl spec pull` first)");
}

// ---------------------------------------------------------------------------------------------
// Trees

SpecTree walk_spec_files(const fs::path& dir) {
  SpecTree tree;
  WalkMode mode;
  mode.read = true;
  const std::vector<WalkerResult> results = walk_dir(dir, mode);
  throw_first_failure(results);
  for (const WalkerResult& r : results) {
    for (const WalkerResult::File& f : r.files) tree.emplace(f.seen.path, f.text);
  }
  return tree;
}

std::vector<std::string> list_spec_files(const fs::path& dir) {
  const std::vector<WalkerResult> results = walk_dir(dir, WalkMode{});
  throw_first_failure(results);
  std::vector<std::string> out;
  for (const WalkerResult& r : results) {
    for (const WalkerResult::File& f : r.files) out.emplace_back(f.seen.path);
  }
  return out;
}

SpecTreeRead stat_spec_files(const fs::path& dir, const SpecFileFilter& keep) {
  WalkMode mode;
  mode.file_stats = true;
  mode.dir_stats = true;
  mode.keep = &keep;
  return collect_walk(walk_dir(dir, mode));
}

SpecTreeRead read_spec_tree(const fs::path& dir, bool file_stats, bool dir_stats, std::size_t max_threads) {
  WalkMode mode;
  mode.read = true;
  mode.file_stats = file_stats;
  mode.dir_stats = dir_stats;
  mode.max_threads = max_threads;
  return collect_walk(walk_dir(dir, mode));
}

namespace {

// Files larger than this are read in pieces rather than into room made for them at once.
constexpr std::uint64_t kMaxReadAhead = std::uint64_t{16} << 20;

// Opens `relative` below the open directory `dfd` as `flags` say, following no link on the way
// (where the system can refuse them); -1 with errno set on failure.
int open_below(int dfd, const fs::path& whole, const char* relative, int flags) {
#ifdef SYS_openat2
  if (dfd >= 0) {
    struct OpenHow {
      std::uint64_t flags, mode, resolve;
    } how{static_cast<std::uint64_t>(flags), 0, 0x04 | 0x08 /* RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH */};
    const int fd = static_cast<int>(::syscall(SYS_openat2, dfd, relative, &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
      if (fd < 0 && errno == EXDEV) errno = ELOOP;
      return fd;
    }
  }
#endif
  return ::open(whole.c_str(), flags);
}

// Reads the files of one share, opening each folder once: a run of files of one folder (they
// come in path order) is opened relative to it.
class SeenFileReader {
 public:
  SeenFileReader(const fs::path& dir, int dfd) : dir_(dir), dfd_(dfd) {}
  ~SeenFileReader() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }
  SeenFileReader(const SeenFileReader&) = delete;
  SeenFileReader& operator=(const SeenFileReader&) = delete;

  std::string read(const SpecFileSeen& file) {
    const std::string_view relative = file.raw_path.empty() ? file.path : file.raw_path;
    // (The whole path only for the fallback without openat2 and for the message of a failure.)
    auto whole = [&] { return dir_ / fs::path(std::string(relative)); };
    try {
      // Like the walk: no link below the directory is followed, and a link or FIFO in the
      // file's place is neither followed nor waited on.
      constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
      const std::size_t slash = relative.rfind('/');
      const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
      int fd = -1;
      if (folder.empty()) {
        fd = open_below(dfd_, whole(), std::string(relative).c_str(), kFlags);
      } else {
        if (folder_fd_ < 0 || folder != folder_) {
          if (folder_fd_ >= 0) ::close(folder_fd_);
          folder_.assign(folder);
          folder_fd_ = open_below(dfd_, dir_ / fs::path(folder_), folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          folder_errno_ = errno;
        }
        errno = folder_errno_;
        if (folder_fd_ >= 0) fd = ::openat(folder_fd_, std::string(relative.substr(slash + 1)).c_str(), kFlags);
      }
      if (fd < 0) throw_errno(errno == EXDEV ? ELOOP : errno);
      Fd owned(fd);
      // A file named without the walk's stats (a pristine file the stat cache names) takes its
      // size from the open file: otherwise its first read fills one byte and the text then
      // grows by a whole zeroed chunk.
      std::uint64_t size = file.size;
      if (!file.regular) {
        struct stat st {};
        if (::fstat(owned.get(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      }
      // Room for the size the walk saw and a byte more: a regular file reads short only at
      // its end, so a spec file takes one read straight into its text.
      constexpr std::size_t kChunk = 65536;
      std::string text(size < kMaxReadAhead ? static_cast<std::size_t>(size) + 1 : kChunk, '\0');
      std::size_t got = 0;
      for (;;) {
        const std::size_t asked = text.size() - got;
        const ssize_t n = ::read(owned.get(), text.data() + got, asked);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw_errno(errno);
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || static_cast<std::size_t>(n) < asked) break;
        text.resize(text.size() + kChunk);
      }
      text.resize(got);
      if (!hv::core::is_valid_utf8(text)) throw hv::Error("stream did not contain valid UTF-8");
      return text;
    } catch (const hv::Error& e) {
      throw reading_error(whole(), e);
    }
  }

 private:
  const fs::path& dir_;
  int dfd_;
  std::string folder_;
  int folder_fd_ = -1;
  int folder_errno_ = 0;
};

}  // namespace

std::vector<std::string> read_seen_files(const fs::path& dir, const std::vector<SpecFileSeen>& files,
                                         std::size_t max_threads) {
  const Fd dfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> texts(files.size());
  std::vector<std::exception_ptr> failures(files.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    SeenFileReader reader(dir, dfd.get());
    for (std::size_t k = from; k < to; ++k) {
      try {
        texts[k] = reader.read(files[k]);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  };
  run_in_shares(files.size(), 256, max_threads, read_range);
  std::size_t first = files.size();
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (failures[k] && (first == files.size() || files[k].path < files[first].path)) first = k;
  }
  if (first != files.size()) std::rethrow_exception(failures[first]);
  return texts;
}

bool has_spec_files(const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return false;
  // The walk's rules (hidden entries and links skipped, names by the spec path rule), without
  // reading a single file: the first spec file found is enough.
  for (; it != end; it.increment(ec)) {
    if (ec) throw_errno(ec.value());
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (name.empty() || name.front() == '.' || fs::is_symlink(st)) {
      if (fs::is_directory(st)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(st) && hv::spec::is_valid_spec_path(relative_slash_path(dir, p))) return true;
  }
  return false;
}

SpecTree read_base_tree(const WorkingCopy& wc) { return walk_spec_files(wc.root / kMarkerDir / kPristineDir); }

SpecTree read_working_tree(const WorkingCopy& wc) { return walk_spec_files(wc.root); }

// ---------------------------------------------------------------------------------------------
// Writes

void write_base_info(const WorkingCopy& wc) {
  hv::core::replace_file_atomically(wc.root / kMarkerDir / kBaseRecordFile, base_info_text(wc.base), 0644);
}

void write_base_tree(const WorkingCopy& wc, const SpecTree& tree) {
  const fs::path marker = wc.root / kMarkerDir;
  const fs::path target = marker / kPristineDir;
  const fs::path staged = marker / "base.new";
  create_dirs(marker);
  remove_tree(staged);
  write_tree_into(staged, tree);
  swap_into_place(staged, target);
}

void write_base_tree_and_info(const WorkingCopy& wc, const SpecTree& tree) {
  const fs::path marker = wc.root / kMarkerDir;
  fs::path staged = wc.root / kMarkerDir;
  staged += ".new";
  create_dirs(wc.root);
  remove_tree(staged);
  write_tree_into(staged / kPristineDir, tree);
  // The record comes last: a marker without it is no working copy.
  hv::core::replace_file_atomically(staged / kBaseRecordFile, base_info_text(wc.base), 0644);
  swap_into_place(staged, marker);
}

WorkingCopy write_checkout(const fs::path& root, const SpecTree& tree, std::int64_t revision,
                           std::optional<ChangeSetRef> change_set, const StatusOptions* cache_options) {
  create_dirs(root);
  std::vector<std::string> previous = list_spec_files(root / kMarkerDir / kPristineDir);
  std::sort(previous.begin(), previous.end());
  for (const std::string& path : previous) {
    if (!tree.contains(path)) remove_file_and_empty_dirs(root, path);
  }
  WorkingCopy wc{root, BaseInfo{revision, std::move(change_set)}};
  // Every working file gets the text of the pristine tree.
  StatCacheRecord record(wc, cache_options != nullptr ? *cache_options : StatusOptions{});
  TreeWriter writer(root);
  for (const auto& [path, text] : tree)
    record.written(path, writer.write(path, text), StatCacheRecord::Outcome::Same);
  write_base_tree_and_info(wc, tree);
  record.replace(tree);
  return wc;
}

void write_or_remove_file(const WorkingCopy& wc, std::string_view path, const std::optional<std::string>& text,
                          const StatusOptions* cache_options) {
  std::optional<WrittenStamp> stamp;
  if (text) {
    stamp = write_file_creating_dirs(wc.root, path, *text);
  } else {
    remove_file_and_empty_dirs(wc.root, path);
  }
  record_working_file(wc, path, stamp, text, cache_options != nullptr ? *cache_options : StatusOptions{});
}

void refuse_paths_leaving(const fs::path& dir, std::string_view relative) {
  const fs::path rel{std::string(relative)};
  fs::path at = dir;
  for (const fs::path& part : rel) {
    if (part.has_root_path() || part == "..") throw hv::Error(hv::core::path_text(rel) + " is outside " + hv::core::path_text(dir));
    at /= part;
    struct stat st {};
    // The last part is the file itself, whose own rules apply (not followed when written).
    if (at != dir / rel && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw hv::Error(hv::core::path_text(at) + " is a symbolic link");
    }
  }
}

TreeWriter::TreeWriter(fs::path dir) : dir_(std::move(dir)) {}

WrittenStamp TreeWriter::write(std::string_view relative, std::string_view text) {
  const fs::path file = dir_ / fs::path(std::string(relative));
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // A folder checked and made for an earlier file stands; the name in it is the file itself.
  if (relative.empty() || relative.front() == '/' || name == ".." || !ready_.contains(parent)) {
    try {
      refuse_paths_leaving(dir_, relative);
    } catch (const hv::Error& e) {
      throw hv::with_context("writing " + hv::core::path_text(file), e);
    }
    if (file.has_parent_path()) create_dirs(file.parent_path());
    ready_.emplace(parent);
  }
  // Opened without truncating and without waiting: a FIFO, socket or device at the name is
  // refused before anything is written (a FIFO nobody reads fails to open at once, ENXIO).
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  auto fail = [&](int err) { throw hv::with_context("writing " + hv::core::path_text(file), hv::IoError(err)); };
  auto refuse = [&] {
    throw hv::with_context("writing " + hv::core::path_text(file), hv::Error("not a regular file; remove it first"));
  };
  if (fd.get() < 0) {
    if (errno == ENXIO || errno == ENODEV || errno == EOPNOTSUPP) refuse();
    fail(errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail(errno);
  if (!S_ISREG(opened.st_mode)) refuse();
  if (opened.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) fail(errno);
  while (!text.empty()) {
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno);
  if (fd.close() != 0) fail(errno);
  return WrittenStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

WrittenStamp write_file_creating_dirs(const fs::path& dir, std::string_view relative, std::string_view text) {
  return TreeWriter(dir).write(relative, text);
}

void remove_file_and_empty_dirs(const fs::path& dir, std::string_view relative) {
  const fs::path rel(std::string{relative});
  fs::path file = dir / rel;
  try {
    refuse_paths_leaving(dir, relative);
  } catch (const hv::Error& e) {
    throw hv::with_context("removing " + hv::core::path_text(file), e);
  }
  if (exists_no_follow(file)) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw_errno(ec.value());
  }
  // Only the directories named by the relative path are candidates, never `dir` or anything
  // above it.
  std::vector<fs::path> parts = components(rel.parent_path());
  for (const fs::path& c : parts) {
    if (c == "." || c == ".." || c.has_root_path()) return;
  }
  fs::path x = file.parent_path();
  for (std::size_t level = parts.size(); level > 0; --level) {
    DIR* d = ::opendir(x.c_str());
    if (d == nullptr) return;
    bool empty = true;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        empty = false;
        break;
      }
    }
    ::closedir(d);
    if (!empty) return;
    ::rmdir(x.c_str());
    x = x.parent_path();
  }
}

// ---------------------------------------------------------------------------------------------
// Paths

fs::path normalize_path_lexically(const fs::path& path) {
  fs::path out = path.root_path();  // root name and root directory stay
  std::vector<fs::path> names;
  for (const fs::path& c : path.relative_path()) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // Nothing happens when no name is left to remove.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(c);
  }
  for (const fs::path& n : names) out /= n;
  return out;
}

std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  const std::vector<fs::path> b = components(base);
  const std::vector<fs::path> p = components(path);
  std::size_t start = 0;
  if (b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin())) start = b.size();
  std::string out;
  for (std::size_t i = start; i < p.size(); ++i) {
    // The root directory is a component of its own, written "/".
    if (i > start && out.back() != '/') out += '/';
    out += hv::core::path_text(p[i]);
  }
  return out;
}

std::string spec_path_below_root(const fs::path& root, const fs::path& cwd, std::string_view argument) {
  const fs::path joined = normalize_path_lexically(cwd / fs::path(std::string(argument)));
  const fs::path base = normalize_path_lexically(root);
  const std::vector<fs::path> b = components(base);
  const std::vector<fs::path> p = components(joined);
  if (b.size() > p.size() || !std::equal(b.begin(), b.end(), p.begin()))
    throw hv::Error(std::string(argument) + " is outside the working copy " + hv::core::path_text(root));
  std::string out;
  for (std::size_t i = b.size(); i < p.size(); ++i) {
    if (i > b.size()) out += '/';
    out += hv::core::path_text(p[i]);
  }
  return out;
}

std::string spec_path_in_working_copy(const WorkingCopy& wc, const fs::path& cwd, std::string_view argument) {
  return spec_path_below_root(wc.root, cwd, argument);
}

}  // namespace hv::cmd

// The walk of a tree: the spec files below a directory (read, or only looked at) and the
// directories listed, on a few threads at once.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/process_limits.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/load.hpp"
#include "cache_file.hpp"
#include "store_errors.hpp"
#include "walk_memory.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// Closes the descriptors a reader is done with: one by one, or, in a descriptor table that
// the reading thread owns alone, a run of them with one call. The run is sized from the
// process's limit (open_files_gathered), and should the limit be reached all the same, what
// is gathered is closed and the open tried again (make_room).
class DoneDescriptors {
 public:
  DoneDescriptors(bool own_table, std::size_t run) : own_table_(own_table && run > 1), run_(run) {}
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
    if (++count_ >= run_) flush(keep);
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
  // After an open failed with `err`: whether closing what is gathered may let it succeed (it
  // is then closed).
  bool make_room(int err, int keep) {
    if (err != EMFILE || count_ == 0) return false;
    flush(keep);
    return true;
  }

 private:
  static void close_run(int low, int high) {
    if (low > high) return;
    if (::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) != 0) {
      for (int fd = low; fd <= high; ++fd) ::close(fd);
    }
  }

  bool own_table_;
  std::size_t run_;
  std::size_t count_ = 0;
  int low_ = 0;
  int high_ = 0;
};

// How many descriptors a walking thread with a table of its own gathers before it closes
// them: 256, or a quarter of the process's limit on open files when that is lower, so that
// the rest of the limit stays for what the table was copied with and what the process opens
// meanwhile (at `ulimit -n 64`, 16).
std::size_t open_files_gathered() {
  constexpr std::size_t kMostGathered = 256;
  return std::min(kMostGathered, hv::core::open_file_limit() / 4);
}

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
  // The most threads it takes (0: one per processor the process may run on, at most 8).
  std::size_t max_threads = 0;
  // A directory its permissions keep from being listed holds nothing (and is named in
  // `unlistable`) rather than failing the walk.
  bool unlistable_as_empty = false;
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
  BlockList<File> files;
  std::vector<Failure> failures;
  std::vector<SpecDirStat> dirs;
  std::vector<std::string> unlistable;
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
  // What is left of a block is read into when at least this much: a text that does not fit
  // is read on, and kept, apart.
  constexpr std::size_t kLeastRoom = 4096;
  TextStore& store = out.store;
  auto fail = [&](const hv::Error& cause) {
    out.failures.push_back({std::string(seen.path), reading_error(dir / name, cause)});
  };
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::openat(dfd, name, kFlags);
  if (fd < 0 && done.make_room(errno, dfd)) fd = ::openat(dfd, name, kFlags);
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

  // (With the file's size known, a text that fits in a fresh block is read into one.)
  store.reserve_tail(stats ? std::clamp<std::size_t>(seen.size + 1, kLeastRoom, kChunk) : kLeastRoom);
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

// The type of a directory entry, from the listing or, where it does not say, from the entry's
// own stats (links not followed); none when they cannot be had.
std::optional<unsigned char> entry_type(int dfd, const struct dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat st {};
  if (::fstatat(dfd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

bool has_toml_suffix(std::string_view name) { return name.size() >= 5 && name.substr(name.size() - 5) == ".toml"; }

// Lists the directories one walking thread takes: their spec files are read or looked at, as
// the mode says, their subdirectories collected. The scratch texts for the files' paths are
// kept from file to file, so that a file left out costs no allocation.
class DirLister {
 public:
  DirLister(WalkerResult& out, DoneDescriptors& done, const WalkMode& mode) : out_(out), done_(done), mode_(mode) {}

  void list(const DirToWalk& d, std::vector<DirToWalk>& subdirs) {
    DIR* dh = ::opendir(d.dir.c_str());
    if (dh == nullptr && done_.make_room(errno, -1)) dh = ::opendir(d.dir.c_str());
    if (dh == nullptr) {
      if (errno == EACCES && mode_.unlistable_as_empty) {
        out_.unlistable.push_back(d.raw_prefix.empty() ? d.prefix : d.raw_prefix);
        return;
      }
      out_.failures.push_back({d.prefix, reading_error(d.dir, hv::IoError(errno))});
      return;
    }
    struct Closer {
      DIR* dh;
      ~Closer() { ::closedir(dh); }
    } closer{dh};
    const int dfd = ::dirfd(dh);
    if (mode_.dir_stats && !take_dir_stats(d, dfd)) return;
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(dh);
      if (entry == nullptr) {
        if (errno != 0) out_.failures.push_back({d.prefix, hv::IoError(errno)});
        return;
      }
      const std::string_view raw_name = entry->d_name;
      if (raw_name.empty() || raw_name.front() == '.') continue;
      const std::optional<unsigned char> type = entry_type(dfd, *entry);
      if (!type) {
        out_.failures.push_back({d.prefix, hv::IoError(errno)});
        return;
      }
      // Links are never followed, to files or to directories.
      if (*type == DT_DIR) {
        take_dir(d, raw_name, subdirs);
      } else if (*type == DT_REG && has_toml_suffix(raw_name)) {
        take_file(d, dfd, raw_name);
      }
    }
  }

 private:
  bool take_dir_stats(const DirToWalk& d, int dfd) {
    struct stat st {};
    if (::fstat(dfd, &st) != 0) {
      out_.failures.push_back({d.prefix, reading_error(d.dir, hv::IoError(errno))});
      return false;
    }
    out_.dirs.push_back({d.raw_prefix.empty() ? d.prefix : d.raw_prefix, static_cast<std::uint64_t>(st.st_ino),
                         nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
    return true;
  }

  // The name as text: itself when it is valid UTF-8, else with U+FFFD in place of what is not.
  std::string_view name_text(std::string_view raw_name) {
    if (hv::core::is_valid_utf8(raw_name)) return raw_name;
    fixed_name_ = hv::core::to_valid_utf8(raw_name);
    return fixed_name_;
  }

  // Whether the path of an entry named `raw_name` (shown as `name`) differs on disk from the
  // path as text.
  static bool raw_differs(const DirToWalk& d, std::string_view name, std::string_view raw_name) {
    return name.data() != raw_name.data() || !d.raw_prefix.empty();
  }

  void take_dir(const DirToWalk& d, std::string_view raw_name, std::vector<DirToWalk>& subdirs) {
    const std::string_view name = name_text(raw_name);
    std::string raw_prefix;
    if (raw_differs(d, name, raw_name))
      raw_prefix = (d.raw_prefix.empty() ? d.prefix : d.raw_prefix) + std::string(raw_name) + "/";
    subdirs.push_back({d.dir / raw_name, d.prefix + std::string(name) + "/", std::move(raw_prefix)});
  }

  // (`raw_name` is the listing's own, ended by a NUL.)
  void take_file(const DirToWalk& d, int dfd, std::string_view raw_name) {
    const std::string_view name = name_text(raw_name);
    path_.assign(d.prefix);
    path_.append(name);
    if (!hv::spec::is_valid_spec_path(path_)) return;
    raw_.clear();
    if (raw_differs(d, name, raw_name)) {
      raw_.assign(d.raw_prefix.empty() ? d.prefix : d.raw_prefix);
      raw_.append(raw_name);
    }
    SpecFileSeen seen;
    seen.path = path_;
    seen.raw_path = raw_;
    if (mode_.read) {
      // The paths of the files kept live in the store, beside their texts.
      seen.path = out_.store.add(path_);
      seen.raw_path = out_.store.add(raw_);
      read_spec_file(dfd, raw_name.data(), d.dir, seen, mode_.file_stats, out_, done_);
      return;
    }
    const std::size_t before = out_.files.size();
    stat_spec_file(dfd, raw_name.data(), seen, mode_.file_stats, out_, mode_.keep);
    if (out_.files.size() != before) {
      SpecFileSeen& kept = out_.files.back().seen;
      kept.path = out_.store.add(path_);
      kept.raw_path = out_.store.add(raw_);
    }
  }

  WalkerResult& out_;
  DoneDescriptors& done_;
  const WalkMode& mode_;
  std::string path_;
  std::string raw_;
  std::string fixed_name_;
};

// Walks a tree with the calling thread and, once enough directories wait, a few more: the
// work is almost all system calls, which run side by side. Every directory is listed and
// every spec file read even after a failure, so the failure reported does not depend on how
// the threads shared the work.
std::vector<WalkerResult> walk_tree(const fs::path& top, const WalkMode& mode) {
  constexpr std::size_t kMaxThreads = 8;
  // (The processors are only asked for once a helper could start.)
  std::size_t max_threads = std::min(kMaxThreads, mode.max_threads == 0 ? kMaxThreads : mode.max_threads);
  WalkQueue queue(DirToWalk{top, std::string(), std::string()});
  std::vector<WalkerResult> results(max_threads);
  std::vector<std::thread> threads;
  std::function<void(std::size_t)> start_helpers;

  // Thread `index` takes directories until the walk is over. The calling thread (index 0)
  // starts a helper whenever more directories wait than there are threads to take them.
  const std::size_t gathered = open_files_gathered();
  auto walk = [&queue, &results, &start_helpers, &mode, gathered](std::size_t index, bool own_table) {
    WalkerResult& out = results[index];
    DoneDescriptors done(own_table, gathered);
    DirLister lister(out, done, mode);
    std::vector<DirToWalk> subdirs;
    DirToWalk d;
    while (queue.take(d)) {
      try {
        lister.list(d, subdirs);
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
      max_threads = std::min(max_threads, hv::core::usable_processors());
      counted = true;
    }
    while (threads.size() + 1 < max_threads && waiting > threads.size() + 1) {
      try {
        // A helper opens and closes its files in a descriptor table of its own, so the
        // threads do not queue on the lock of one shared table. (Without it, status without a
        // cache takes 1.04–1.22x the time and 1.08–1.27x the processor time, 10k–50k files.)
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
void throw_first_failure(const std::vector<WalkerResult>& results) {
  const WalkerResult::Failure* first = nullptr;
  for (const WalkerResult& r : results) {
    for (const WalkerResult::Failure& f : r.failures) {
      if (first == nullptr || f.where < first->where) first = &f;
    }
  }
  if (first != nullptr) throw first->error;
}

// What the threads of a walk found, kept where they found it.
SpecTreeRead collect_walk(std::vector<WalkerResult> found) {
  auto results = std::make_shared<std::vector<WalkerResult>>(std::move(found));
  throw_first_failure(*results);
  SpecTreeRead out;
  std::size_t n = 0;
  for (const WalkerResult& r : *results) n += r.files.size();
  out.files.reserve(n);
  for (WalkerResult& r : *results) {
    r.files.each([&](const WalkerResult::File& f) { out.files.push_back({f.seen, f.text}); });
    std::move(r.dirs.begin(), r.dirs.end(), std::back_inserter(out.dirs));
    std::move(r.unlistable.begin(), r.unlistable.end(), std::back_inserter(out.unlistable));
  }
  std::sort(out.unlistable.begin(), out.unlistable.end());
  out.storage_ = std::move(results);
  return out;
}

// A walk of `dir` as `mode` says; a missing directory, or one that is a file, gives nothing.
std::vector<WalkerResult> walk_dir(const fs::path& dir, const WalkMode& mode) {
  struct stat top {};
  if (::stat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return {};
  return walk_tree(dir, mode);
}

}  // namespace

SpecTree walk_spec_files(const fs::path& dir) {
  SpecTree tree;
  WalkMode mode;
  mode.read = true;
  const std::vector<WalkerResult> results = walk_dir(dir, mode);
  throw_first_failure(results);
  for (const WalkerResult& r : results) {
    r.files.each([&](const WalkerResult::File& f) { tree.emplace(f.seen.path, f.text); });
  }
  return tree;
}

std::vector<std::string> list_spec_files(const fs::path& dir) {
  const std::vector<WalkerResult> results = walk_dir(dir, WalkMode{});
  throw_first_failure(results);
  std::vector<std::string> out;
  for (const WalkerResult& r : results) {
    r.files.each([&](const WalkerResult::File& f) { out.emplace_back(f.seen.path); });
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

SpecTreeRead stat_pristine_files(const fs::path& dir) {
  WalkMode mode;
  mode.file_stats = true;
  mode.dir_stats = true;
  mode.unlistable_as_empty = true;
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

SpecTree read_working_tree(const WorkingCopy& wc) { return walk_spec_files(wc.root); }

}  // namespace hv::cmd

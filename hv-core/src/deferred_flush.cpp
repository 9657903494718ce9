// The flushes of folders written into: at once, or once each at the end of a command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "flushes.hpp"
#include "folder_walk.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

// At most this many threads flush folders at once.
constexpr std::size_t kFlushThreads = 16;

}  // namespace

namespace detail {

void sync_folder(int dir, const fs::path& shown) {
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) fail(shown, errno);
}

}  // namespace detail

namespace {

// The folders written into with `defer_flush` and not flushed yet, each once (by its device
// and inode), by the path it was reached by: kept open, a pull's thousands of folders would
// take the process's descriptors.
struct DeferredFlushes {
  std::mutex lock;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<fs::path> folders;
};

DeferredFlushes& deferred_flushes() {
  static DeferredFlushes* flushes = new DeferredFlushes;  // used until the process ends
  return *flushes;
}

}  // namespace

void detail::defer_flush_of(int dir, const fs::path& shown) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return;
  DeferredFlushes& d = deferred_flushes();
  const std::lock_guard<std::mutex> hold(d.lock);
  if (d.seen.emplace(st.st_dev, st.st_ino).second) d.folders.push_back(shown);
}

void flush_deferred_writes() {
  DeferredFlushes& d = deferred_flushes();
  const std::lock_guard<std::mutex> hold(d.lock);
  // A folder renamed or removed since (a staged pristine tree swapped in) is flushed with the
  // folder that holds it, when that one was written into too.
  std::atomic<std::size_t> next{0};
  auto flush_some = [&] {
    for (std::size_t i = next++; i < d.folders.size(); i = next++) {
      const UniqueFd fd(::open(d.folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.valid()) ::fsync(fd.get());
    }
  };
  // Each flush waits for the device, not the processor, and flushes that wait together are
  // served together: 600 folders took 227 ms one by one, 49 ms from 16 threads (ext4 on a
  // virtual disk). A thread for every 32 folders, at most 16.
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(kFlushThreads, d.folders.size() / 32 + 1); ++t) {
    try {
      helpers.emplace_back(flush_some);
    } catch (const std::system_error&) {
      break;  // no more threads now: the others do it
    }
  }
  flush_some();
  for (std::thread& t : helpers) t.join();
  d.seen.clear();
  d.folders.clear();
}

}  // namespace hv::core

/*
 * Answers how many processors this process may use, how many files it may open and which memory
 * limit it would reach first. The answers come from the kernel at the moment of the call, and
 * nothing is cached. A failed query gives a fallback instead of an error: one processor, the
 * largest size for files, or a limit treated as unset for memory.
 */
#include "hv/core/process_limits.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>

namespace hv::core {

std::size_t usable_processors() {
  cpu_set_t fixed;
  CPU_ZERO(&fixed);
  if (::sched_getaffinity(0, sizeof fixed, &fixed) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&fixed)));
  // More processors than a fixed set holds: a set as large as the kernel asks for.
  int err = errno;
  // The kernel answers EINVAL when the set is smaller than its own mask, so the size doubles from
  // twice CPU_SETSIZE up to 1048576 processors. Another error ends the loop.
  for (int cpus = 2 * CPU_SETSIZE; err == EINVAL && cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
    // Saved before CPU_FREE can change errno, because the loop condition reads it.
    err = errno;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return static_cast<std::size_t>(std::max(1, count));
  }
  return 1;
}

std::size_t open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= static_cast<rlim_t>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

namespace {

std::optional<rlim_t> soft_limit(int resource) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur;
}

// A size of /proc/self/status in bytes ("VmData", "VmSize"); 0 when it cannot be read.
std::uint64_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);) {
    // The number is in kB, so a line with 2048 kB gives 2097152.
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  }
  return 0;
}

std::string limit_text(const char* what, rlim_t bytes) {
  return std::string(what) + " limit of " + std::to_string(bytes) + " bytes";
}

}  // namespace

std::string memory_limit_text() {
  const std::optional<rlim_t> data = soft_limit(RLIMIT_DATA);
  const std::optional<rlim_t> space = soft_limit(RLIMIT_AS);
  if (!data && !space) return {};
  if (!space) return limit_text("data", *data);
  if (!data) return limit_text("address-space", *space);
  // Clamped at 0, since unsigned subtraction would wrap once usage exceeds the limit. Limits of
  // 100 with 90 used and 500 with 495 used leave 10 and 5, so the address space is named.
  const auto room = [](rlim_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; };
  return room(*data, status_bytes("VmData")) <= room(*space, status_bytes("VmSize")) ? limit_text("data", *data)
                                                                                      : limit_text("address-space", *space);
}

}  // namespace hv::core

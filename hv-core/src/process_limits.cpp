#include "hv/core/process_limits.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace hv::core {

std::size_t usable_processors() {
  cpu_set_t fixed;
  CPU_ZERO(&fixed);
  if (::sched_getaffinity(0, sizeof fixed, &fixed) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&fixed)));
  // More processors than a fixed set holds: a set as large as the kernel asks for.
  int err = errno;
  for (int cpus = 2 * CPU_SETSIZE; err == EINVAL && cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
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

}  // namespace hv::core

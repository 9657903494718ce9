// What the process may use of the machine: the processors it may run on and the descriptors
// it may hold open. Thread pools and anything that keeps files open are sized from these, not
// from the machine's own counts.
#pragma once

#include <cstddef>

namespace hv::core {

// The processors the process may run on: those of its affinity mask (a container or `taskset`
// gives fewer than the machine has), at least 1. One system call; nothing is read from a file.
std::size_t usable_processors();

// The soft limit on open descriptors (RLIMIT_NOFILE); SIZE_MAX when there is none or it
// cannot be had.
std::size_t open_file_limit();

}  // namespace hv::core

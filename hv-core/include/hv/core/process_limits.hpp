// What the process may use of the machine: the processors it may run on, the descriptors it
// may hold open and the memory limits of its own. Thread pools and anything that keeps files
// open are sized from these, not from the machine's own counts.
#pragma once

#include <cstddef>
#include <string>

namespace hv::core {

// The processors the process may run on: those of its affinity mask (a container or `taskset`
// gives fewer than the machine has), at least 1. One system call; nothing is read from a file.
std::size_t usable_processors();

// The soft limit on open descriptors (RLIMIT_NOFILE); SIZE_MAX when there is none or it
// cannot be had.
std::size_t open_file_limit();

// The memory limit of the process's own that a failure to get memory most likely met, for its
// message: "data limit of N bytes" (RLIMIT_DATA, `ulimit -d`) or "address-space limit of N
// bytes" (RLIMIT_AS, `ulimit -v`); of both, the one with less room left now (what the process
// maps against the first, all it maps against the second); empty when neither is set.
std::string memory_limit_text();

}  // namespace hv::core

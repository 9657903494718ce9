// Random parts of names the program makes (temporaries, kept files): new at every call.
#pragma once

#include <cstddef>
#include <string>

namespace hv::core {

// `digits` (at most 16) lower-case hex digits: a number drawn once per process (getrandom, else
// the clock and the process id) mixed with a count, so that every call of the process gives
// new ones, another process's are unlike them, and no call costs a system call.
std::string random_hex(std::size_t digits);

}  // namespace hv::core

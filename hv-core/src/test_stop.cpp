/*
 * Kills its own process with SIGKILL at the N-th count, N being read from an environment variable.
 */
#include "hv/core/test_stop.hpp"

#include <signal.h>

#include <cstdlib>

namespace hv::core {

TestStop::TestStop(const char* variable) {
  if (const char* value = std::getenv(variable)) after_ = std::strtol(value, nullptr, 10);
}

void TestStop::count() {
  if (after_ > 0 && ++counted_ >= after_) ::raise(SIGKILL);
}

}  // namespace hv::core

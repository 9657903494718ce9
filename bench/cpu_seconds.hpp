// The clock of the in-process benchmarks.
#pragma once

#include <ctime>

namespace hv_bench {

// Processor time of one run of the (single-threaded) process: other work on the machine
// disturbs it less than the wall clock.
template <class F>
double cpu_seconds(F&& run) {
  const std::clock_t start = std::clock();
  run();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace hv_bench

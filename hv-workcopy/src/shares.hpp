// Work over a range cut into shares, one per thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "hv/core/process_limits.hpp"

namespace hv::cmd {

// Calls run(from, to) over [0, count) cut into equal shares, one per thread: at most
// `max_threads` of them, one per processor the process may run on, and no share under
// `per_thread` items. The calling thread takes the first share and waits for the others; a
// share whose thread cannot be started is run by the calling thread. (The processors are not
// asked for when one thread does.)
template <class Run>
void run_in_shares(std::size_t count, std::size_t per_thread, std::size_t max_threads, const Run& run) {
  const std::size_t threads =
      count <= per_thread || max_threads <= 1
          ? 1
          : std::min<std::size_t>({hv::core::usable_processors(), max_threads,
                                   (count + per_thread - 1) / per_thread});
  if (threads <= 1) {
    run(std::size_t{0}, count);
    return;
  }
  std::vector<std::thread> pool;
  const std::size_t share = (count + threads - 1) / threads;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t from = std::min(count, t * share);
    const std::size_t to = std::min(count, from + share);
    try {
      pool.emplace_back([&run, from, to] { run(from, to); });
    } catch (...) {
      run(from, to);
    }
  }
  run(std::size_t{0}, std::min(count, share));
  for (std::thread& t : pool) t.join();
}

// Calls aside() on a thread of its own (on the calling thread when none can be started) and
// here() on the calling thread, and returns once both are done; what either throws is thrown
// then, aside()'s first.
template <class Aside, class Here>
void run_beside(const Aside& aside, const Here& here) {
  std::exception_ptr aside_failure;
  std::thread thread;
  try {
    thread = std::thread([&] {
      try {
        aside();
      } catch (...) {
        aside_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    aside();
  }
  std::exception_ptr here_failure;
  try {
    here();
  } catch (...) {
    here_failure = std::current_exception();
  }
  if (thread.joinable()) thread.join();
  if (aside_failure) std::rethrow_exception(aside_failure);
  if (here_failure) std::rethrow_exception(here_failure);
}

}  // namespace hv::cmd

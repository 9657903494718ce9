/*
 * Makes short hexadecimal names by mixing a seed drawn once per process with a count that grows on
 * each call, so concurrent callers work from different counts.
 */
#include "hv/core/random_name.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace hv::core {

namespace {

std::uint64_t seed() {
  static const std::uint64_t drawn = [] {
    std::uint64_t r = 0;
    // GRND_NONBLOCK fails instead of waiting for the entropy pool early in boot; clock and process
    // id then stand in.
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    return r;
  }();
  return drawn;
}

}  // namespace

std::string random_hex(std::size_t digits) {
  static std::atomic<std::uint64_t> counter{0};
  // The seed and a count mixed (splitmix64).
  std::uint64_t r = seed() + (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ull;
  r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
  r ^= r >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // 64 bits hold 16 digits, so a longer request still gets 16. The lowest four bits come first.
  for (std::size_t i = 0; i < digits && i < 16; ++i) out += kHex[(r >> (i * 4)) & 0xF];
  return out;
}

}  // namespace hv::core

// Counts taken from platform answers, computed without overflow: they stop at the 64-bit
// bounds instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace hv::cmd::suite {

// n + 1, or the largest signed 64-bit value when that is n already.
constexpr std::int64_t saturating_add_one(std::int64_t n) {
  return n == std::numeric_limits<std::int64_t>::max() ? n : n + 1;
}

// How many of `total` cases have not ended when `finished` have: total - finished, never
// below 0 (a negative or short total gives 0).
constexpr std::uint64_t not_ended_count(std::int64_t total, std::uint64_t finished) {
  if (total <= 0) return 0;
  const auto t = static_cast<std::uint64_t>(total);
  return t > finished ? t - finished : 0;
}

}  // namespace hv::cmd::suite

// Durations ("1h30m", "500ms", "36500d") and dotted keys with double-quoted segments.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::core {

// A non-negative time span: whole seconds and nanoseconds below one second.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // always below 1'000'000'000

  static constexpr Duration from_seconds(std::uint64_t s) { return Duration{s, 0}; }
  static constexpr Duration from_millis(std::uint64_t ms) {
    return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  // The span in seconds as a double (nearest value).
  double as_seconds_f64() const {
    return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
  }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// The longest span parse_duration accepts: 100 years of 365 days.
inline constexpr std::uint64_t kMaxDurationSeconds = 3'153'600'000;

// A duration text that does not parse; the message is one of the short texts below.
class DurationError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(DurationError)
};

// Reads a sum of terms <number><unit> (units d h m s ms us µs ns, case-sensitive), after
// trimming Unicode white space. A lone "0" needs no unit. The sum is formed in double
// precision and rounded to the nearest nanosecond (ties to even).
// Throws DurationError: "empty duration", "invalid duration {}", "missing unit in {}",
// "invalid number in {}", "unknown unit {} in {}", "duration {} exceeds 100 years".
Duration parse_duration(std::string_view text);

// A dotted key that does not split.
class KeySegmentError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(KeySegmentError)
};

// Splits a dotted key at full stops; a segment may be double-quoted to hold full stops
// (inside quotes a backslash takes the next character literally). No trimming.
// Throws KeySegmentError: "empty segment in {}", "unterminated quote in {}",
// "unexpected {} after quoted segment in {}", "dangling escape".
std::vector<std::string> split_key_segments(std::string_view text);

// Joins segments with full stops: a non-empty segment of ASCII letters, digits, '-' and
// '_' stands bare, every other one between double quotes with '"' and '\' escaped by a
// backslash, so that split_key_segments reads back exactly the same segments.
std::string join_key_segments(const std::vector<std::string>& segments);

}  // namespace hv::core

#include "hv/core/duration.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <system_error>

#include "hv/core/text.hpp"

namespace hv::core {
namespace {

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Seconds per unit; nullopt for anything else.
std::optional<double> unit_factor(std::string_view unit) {
  if (unit == "d") return 86400.0;
  if (unit == "h") return 3600.0;
  if (unit == "m") return 60.0;
  if (unit == "s") return 1.0;
  if (unit == "ms") return 0.001;
  if (unit == "us" || unit == "\xC2\xB5s") return 0.000001;  // "µs" with U+00B5 MICRO SIGN
  if (unit == "ns") return 0.000000001;
  return std::nullopt;
}

// The decimal run (digits and full stops) as the nearest double; nullopt when it is not
// a decimal number. A run too large for a double gives infinity, one too small gives 0.
std::optional<double> decimal_value(std::string_view run) {
  double value = 0;
  const char* end = run.data() + run.size();
  const auto [ptr, ec] = std::from_chars(run.data(), end, value, std::chars_format::fixed);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range with only digits and one full stop: a non-zero integer part
    // overflowed, otherwise the value underflowed.
    const std::string_view integer = run.substr(0, run.find('.'));
    return integer.find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0.0;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// The fraction 0 <= f < 1 in nanoseconds, rounded to nearest with ties to even,
// computed exactly from the binary value of f.
std::uint32_t fraction_nanos(double f) {
  if (!(f > 0)) return 0;
  int exponent = 0;
  const double mantissa = std::frexp(f, &exponent);  // f = mantissa * 2^exponent, exponent <= 0
  // f = m / 2^k with m an integer below 2^53.
  const auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  const int k = 53 - exponent;  // >= 53
  // f * 1e9 = m * 1e9 / 2^k; m * 1e9 < 2^83, so a shift of 84 or more leaves less than half.
  if (k >= 84) return 0;
  __extension__ using u128 = unsigned __int128;
  const u128 product = static_cast<u128>(m) * 1'000'000'000u;
  u128 quotient = product >> k;
  const u128 remainder = product - (quotient << k);
  const u128 half = static_cast<u128>(1) << (k - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  return static_cast<std::uint32_t>(quotient);  // at most 1'000'000'000
}

}  // namespace

Duration parse_duration(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) throw DurationError("empty duration");
  if (t == "0") return Duration{};

  double sum = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t number_end = pos;
    while (number_end < t.size() && is_number_char(t[number_end])) ++number_end;
    if (number_end == pos) throw DurationError("invalid duration " + quoted(t));
    if (number_end == t.size()) throw DurationError("missing unit in " + quoted(t));
    const auto number = decimal_value(t.substr(pos, number_end - pos));
    if (!number) throw DurationError("invalid number in " + quoted(t));

    std::size_t unit_end = number_end;
    while (unit_end < t.size() && !is_number_char(t[unit_end])) ++unit_end;
    const std::string_view unit = t.substr(number_end, unit_end - number_end);
    const auto factor = unit_factor(unit);
    if (!factor) throw DurationError("unknown unit " + quoted(unit) + " in " + quoted(t));

    sum += *number * *factor;
    pos = unit_end;
  }

  if (!(sum <= static_cast<double>(kMaxDurationSeconds))) {
    throw DurationError("duration " + quoted(t) + " exceeds 100 years");
  }
  const double whole = std::floor(sum);
  Duration d{static_cast<std::uint64_t>(whole), fraction_nanos(sum - whole)};
  if (d.nanos >= 1'000'000'000u) {
    d.seconds += 1;
    d.nanos = 0;
  }
  return d;
}

namespace {

// The code point that starts at `text[pos]`; U+FFFD for a malformed sequence.
char32_t code_point_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_bare_segment(std::string_view segment) {
  if (segment.empty()) return false;
  for (const char c : segment) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> split_key_segments(std::string_view text) {
  std::vector<std::string> segments;
  std::string buffer;
  bool was_quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '.') {
      if (buffer.empty() && !was_quoted) throw KeySegmentError("empty segment in " + quoted(text));
      segments.push_back(std::move(buffer));
      buffer.clear();
      was_quoted = false;
      ++i;
    } else if (was_quoted) {
      throw KeySegmentError("unexpected " + quoted_char(code_point_at(text, i)) +
                            " after quoted segment in " + quoted(text));
    } else if (c == '"' && buffer.empty()) {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char q = text[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\') {
          if (i + 1 == text.size()) throw KeySegmentError("dangling escape");
          buffer.push_back(text[i + 1]);
          i += 2;
        } else {
          buffer.push_back(q);
          ++i;
        }
      }
      if (!closed) throw KeySegmentError("unterminated quote in " + quoted(text));
      was_quoted = true;
    } else {
      buffer.push_back(c);
      ++i;
    }
  }
  if (buffer.empty() && !was_quoted) throw KeySegmentError("empty segment in " + quoted(text));
  segments.push_back(std::move(buffer));
  return segments;
}

std::string join_key_segments(const std::vector<std::string>& segments) {
  std::string out;
  for (std::size_t n = 0; n < segments.size(); ++n) {
    if (n > 0) out.push_back('.');
    const std::string& segment = segments[n];
    if (is_bare_segment(segment)) {
      out += segment;
      continue;
    }
    // Only the two characters the splitter treats specially are escaped; any other
    // escape would not read back as the same segment.
    out.push_back('"');
    for (const char c : segment) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace hv::core

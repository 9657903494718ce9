// The token level of the strict JSON readers (json_scan.hpp).
#include "hv/core/json_scan.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "hv/core/text.hpp"
#include "utf8_step.hpp"

namespace hv::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::pair<std::size_t, std::size_t> JsonScanner::line_and_column(std::size_t index) const {
  const std::size_t nl = index == 0 ? std::string_view::npos : s_.rfind('\n', index - 1);
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + line_start, '\n'));
  return {line, index - line_start};
}

namespace {

std::string located(std::string_view what, std::size_t line, std::size_t column) {
  return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// Does not return. Callers rely on that: they read s_[pos_] right after a check that ends here.
void JsonScanner::fail_at(std::string_view what, std::size_t index) const {
  const auto [line, column] = line_and_column(index);
  throw JsonError(located(what, line, column), line, column);
}

// `what` gets the position added for the message, while `refused` goes into the exception without
// one, beside the fault's kind.
void JsonScanner::refuse_at(std::string_view what, std::size_t index, JsonFault fault, std::string refused) const {
  const auto [line, column] = line_and_column(index);
  throw JsonRefused(located(what, line, column), line, column, fault, std::move(refused));
}

// For a fault at a byte looked at but not yet consumed, hence the one added; at the end of the
// text the index is held to its size.
void JsonScanner::peek_error(std::string_view what) const { fail_at(what, std::min(s_.size(), pos_ + 1)); }

// True means s_[pos_] can be read; false means the text has ended.
bool JsonScanner::skip_space() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

char JsonScanner::peek_value() {
  if (!skip_space()) peek_error("EOF while parsing a value");
  return s_[pos_];
}

void JsonScanner::finish() {
  if (skip_space()) peek_error("trailing characters");
}

// Called with the opening bracket still unread, so the fault falls on that bracket. The test comes
// before the count: with a limit of 128, 128 levels may be open and the 129th is refused, which
// bounds the callers' recursion.
void JsonScanner::enter() {
  if (depth_ == max_depth_) {
    refuse_at("recursion limit exceeded", std::min(s_.size(), pos_ + 1), JsonFault::Depth,
              "nesting deeper than " + std::to_string(max_depth_) + " levels");
  }
  ++depth_;
}

// The caller has consumed the first letter. What follows the word is not looked at here: in
// "nullx" the x is left for the next step, which refuses it as a missing separator or as trailing
// characters.
void JsonScanner::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= s_.size()) error("EOF while parsing a value");
    if (s_[pos_++] != expected) error("expected ident");
  }
}

// Called before each element, once the '[' is consumed. True leaves pos_ at the first byte of what
// should be an element; false means the ']' has been consumed.
bool JsonScanner::array_next(bool first) {
  if (!skip_space()) peek_error("EOF while parsing a list");
  if (s_[pos_] == ']') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (s_[pos_] != ',') peek_error("expected `,` or `]`");
    ++pos_;
    if (!skip_space()) peek_error("EOF while parsing a value");
    // "[1,]" gets a message of its own here; otherwise the bracket would be reported as a missing
    // value.
    if (s_[pos_] == ']') peek_error("trailing comma");
  }
  return true;
}

// Shared by the two key readers. True means the key's opening quote is consumed, where scan_string
// expects to start; false means the '}' is.
bool JsonScanner::object_step(bool first) {
  if (!skip_space()) peek_error("EOF while parsing an object");
  if (s_[pos_] == '}') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (s_[pos_] != ',') peek_error("expected `,` or `}`");
    ++pos_;
    if (!skip_space()) peek_error("EOF while parsing a value");
    if (s_[pos_] == '}') peek_error("trailing comma");
  }
  if (s_[pos_] != '"') peek_error("key must be a string");
  ++pos_;
  return true;
}

// Returns with pos_ just past the colon. Repeated keys are not noticed here; what becomes of them
// is up to the caller.
std::optional<std::string> JsonScanner::object_next(bool first) {
  if (!object_step(first)) return std::nullopt;
  std::string key = parse_string();
  if (!skip_space()) peek_error("EOF while parsing an object");
  if (s_[pos_] != ':') peek_error("expected `:`");
  ++pos_;
  return key;
}

bool JsonScanner::object_skip_key(bool first, bool check) {
  if (!object_step(first)) return false;
  scan_string(nullptr, check);
  if (!skip_space()) peek_error("EOF while parsing an object");
  if (s_[pos_] != ':') peek_error("expected `:`");
  ++pos_;
  return true;
}

std::string JsonScanner::parse_string() {
  std::string out;
  scan_string(&out, true);
  return out;
}

// Escapes and control characters are still refused; only the check of raw UTF-8 is left out.
void JsonScanner::skip_string() { scan_string(nullptr, false); }

void JsonScanner::check_string() { scan_string(nullptr, true); }

// Starts after the opening quote and ends after the closing one. Plain bytes are copied in runs:
// `start` marks the first byte not yet copied, and a run is appended when a quote, backslash or
// control byte ends it. For a\nb the run "a" is appended, then the decoded newline, then "b" at
// the quote. With a null `out` nothing is kept.
void JsonScanner::scan_string(std::string* out, bool check_utf8) {
  std::string scratch;
  std::size_t start = pos_;
  bool bad_utf8 = false;
  for (;;) {
    while (pos_ < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      if (b < 0x80 || !check_utf8) {
        ++pos_;
      } else {
        const Utf8Char ch = detail::decode_utf8_multibyte(s_, pos_);
        // Only remembered, and refused at the closing quote, so a later fault in the same string,
        // such as a bad escape or a missing end, is the one reported.
        bad_utf8 = bad_utf8 || !ch.valid;
        pos_ += ch.length;
      }
    }
    if (pos_ >= s_.size()) {
      pos_ = s_.size();
      error("EOF while parsing a string");
    }
    const char c = s_[pos_];
    if (out != nullptr) out->append(s_.data() + start, pos_ - start);
    ++pos_;
    if (c == '"') {
      if (bad_utf8) refuse_at("invalid unicode code point", pos_, JsonFault::InvalidUtf8, "invalid UTF-8 in a string");
      return;
    }
    if (c != '\\') {
      refuse_at("control character (\\u0000-\\u001F) found while parsing a string", pos_, JsonFault::ControlCharacter,
                c == '\0' ? "a NUL byte in a string" : "a control character in a string");
    }
    scratch.clear();
    // Escapes are decoded even when the text is dropped, since decoding is what checks them; the
    // scratch string takes the result.
    parse_escape(out != nullptr ? *out : scratch);
    start = pos_;
  }
}

void JsonScanner::parse_escape(std::string& out) {
  if (pos_ >= s_.size()) error("EOF while parsing a string");
  switch (s_[pos_++]) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      const unsigned first = hex4();
      if (first >= 0xDC00 && first <= 0xDFFF) lone_surrogate("lone leading surrogate in hex escape");
      if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return;
      }
      for (const char expected : {'\\', 'u'}) {
        if (pos_ >= s_.size()) error("EOF while parsing a string");
        if (s_[pos_++] != expected) lone_surrogate("unexpected end of hex escape");
      }
      const unsigned second = hex4();
      if (second < 0xDC00 || second > 0xDFFF) lone_surrogate("lone leading surrogate in hex escape");
      // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
      // 0x10000 makes U+1F600.
      append_utf8(out, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
      break;
    }
    default: error("invalid escape");
  }
}

// All four bytes are consumed before a bad digit is reported, so the fault is placed at the last
// of them.
unsigned JsonScanner::hex4() {
  if (s_.size() - pos_ < 4) {
    pos_ = s_.size();
    error("EOF while parsing a string");
  }
  unsigned value = 0;
  bool ok = true;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = hex_digit_value(s_[pos_ + i]);
    ok = ok && h >= 0;
    value = (value << 4) | static_cast<unsigned>(h & 0xF);
  }
  pos_ += 4;
  if (!ok) error("invalid escape");
  return value;
}

// Checks the grammar first and converts afterwards, because from_chars alone would take forms JSON
// forbids, such as "01" or "1.". The caller must have seen a '-' or a digit at pos_.
JsonScanner::Number JsonScanner::parse_number() {
  const std::size_t start = pos_;
  const bool negative = s_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= s_.size()) error("EOF while parsing a value");
  const char lead = s_[pos_++];
  if (lead == '0') {
    if (pos_ < s_.size() && is_digit(s_[pos_])) peek_error("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  } else {
    error("invalid number");
  }
  bool is_float = false;
  if (pos_ < s_.size() && s_[pos_] == '.') {
    is_float = true;
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    if (pos_ == digits) peek_error(pos_ < s_.size() ? "invalid number" : "EOF while parsing a value");
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size()) error("EOF while parsing a value");
    if (!is_digit(s_[pos_++])) error("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }

  const char* first = s_.data() + start;
  const char* last = s_.data() + pos_;
  Number n;
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // The minus sign is stepped over because from_chars does not take one for an unsigned type.
    // 18446744073709551615 still fits; one more overflows and goes on to be read as a double.
    const auto [ptr, ec] = std::from_chars(negative ? first + 1 : first, last, magnitude);
    if (ec == std::errc() && ptr == last) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        n.kind = Number::Unsigned;
        n.u = magnitude;
        return n;
      }
      // An integer has no negative zero, so "-0" is kept as a double to preserve its sign, while
      // "0" is Unsigned.
      if (magnitude == 0) {
        n.f = -0.0;
        return n;
      }
      if (magnitude <= kMinMagnitude) {
        n.kind = Number::Signed;
        // 2^63 does not fit an int64_t before it is negated, so the lowest value is given
        // directly; -9223372036854775809 is already past it and becomes a double.
        n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
      }
    }
    // Beyond the 64-bit integers: read as a double below.
  }
  const auto [ptr, ec] = std::from_chars(first, last, n.f);
  // from_chars gives this one code for too large and too small alike and leaves n.f unchanged, so
  // the direction is worked out from the digits and the zero is set by hand.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is refused.
    if (magnitude_exponent_positive(start)) out_of_range();
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    error("invalid number");
  } else if (std::isinf(n.f)) {
    out_of_range();
  }
  return n;
}

void JsonScanner::lone_surrogate(std::string_view what) const {
  refuse_at(what, pos_, JsonFault::LoneSurrogate, "a lone surrogate in a string");
}

void JsonScanner::out_of_range() const {
  refuse_at("number out of range", pos_, JsonFault::NumberRange, "a number out of range");
}

// For a number that a double cannot hold: true when it is too large (as opposed to too
// small). Computes the decimal exponent of its first significant digit.
bool JsonScanner::magnitude_exponent_positive(std::size_t i) const {
  if (s_[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < pos_ && is_digit(s_[i])) ++i;
  const std::size_t int_end = i;
  long long magnitude = 0;
  bool found = false;
  for (std::size_t k = int_start; k < int_end && !found; ++k) {
    if (s_[k] != '0') {
      // The power of ten of that digit: in "123e400" the 1 stands for 10^2, and 2 + 400 = 402
      // means too large.
      magnitude = static_cast<long long>(int_end - k) - 1;
      found = true;
    }
  }
  if (i < pos_ && s_[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < pos_ && is_digit(s_[i])) ++i;
    for (std::size_t k = frac_start; k < i && !found; ++k) {
      if (s_[k] != '0') {
        // In "0.00012e-400" the 1 follows three zeros, giving -4, and -4 - 400 = -404 means too
        // small.
        magnitude = -static_cast<long long>(k - frac_start) - 1;
        found = true;
      }
    }
  }
  // With no digit but zeros the number is zero, whatever its exponent.
  if (!found) return false;
  long long exponent = 0;
  if (i < pos_ && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    bool negative = false;
    if (s_[i] == '+' || s_[i] == '-') negative = s_[i++] == '-';
    for (; i < pos_; ++i) {
      // Further digits are dropped once the exponent reaches 10^12, so it stays below 10^13 and
      // cannot overflow however many digits the text has.
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (s_[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The sign is enough to decide: a number outside a double's range is hundreds of powers of ten
  // away from 1.
  return magnitude + exponent >= 0;
}

}  // namespace hv::core

#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/json_pieces.hpp"
#include "hv/core/json_scan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "hv/core/text.hpp"
#include "utf8_step.hpp"

namespace hv::core {

namespace {

// ---------------------------------------------------------------------------------------
// Reader

constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The memory the reader's values take, estimated a little over what they take on a 64-bit
// system with the C++ library's containers and the C library's allocator (chunks of 16 bytes,
// 32 at least, 8 of them its own): the one estimate of what a reading holds, so a listing's
// pages are held within a budget of bytes rather than of values alone.
namespace held {
// A value's slot in its array (room for the array's growth: twice its 16 bytes) or the
// document's.
constexpr std::size_t kSlot = 32;
// The heap part of an array (a vector) and of an object (a map).
constexpr std::size_t kArray = 32;
constexpr std::size_t kObject = 64;
// A string value's heap string, and an object member's node (links, key, value).
constexpr std::size_t kString = 48;
constexpr std::size_t kMember = 96;

// The heap bytes of a string's text past what the string holds inline (15 bytes).
std::size_t text(std::size_t length) {
  if (length <= 15) return 0;
  return std::max<std::size_t>(32, (length + 1 + 8 + 15) / 16 * 16);
}
}  // namespace held

// Recursive-descent reader of one value over the shared scanner.
class Reader : JsonScanner {
 public:
  Reader(std::string_view text, const JsonBudget& budget) : JsonScanner(text, kMaxDepth), budget_(budget) {}

  Json document() {
    // U+FEFF before the value: a text saved by an editor that marks UTF-8, never an answer.
    if (s_.starts_with("\xEF\xBB\xBF")) refuse_at("byte-order mark", 1, JsonFault::ByteOrderMark, "a byte-order mark");
    Json value = parse_value();
    finish();
    return value;
  }

  const JsonTaken& taken() const { return taken_; }

 private:
  // Each value is counted as it begins, before anything of it is built.
  void count_value() {
    if (taken_.values == budget_.values) {
      const std::string limit = "more than " + grouped_digits(budget_.values) + " JSON values";
      refuse_at(limit, std::min(s_.size(), pos_ + 1), JsonFault::Values, limit);
    }
    ++taken_.values;
  }

  // Adds `bytes` to the memory taken; past the budget the reading stops, the fault placed at
  // the byte at `index`.
  void hold(std::size_t bytes, std::size_t index) {
    taken_.bytes += bytes;
    if (taken_.bytes > budget_.bytes) {
      const std::string limit = "more than " + byte_size_text(budget_.bytes) + " of JSON values in memory";
      refuse_at(limit, index, JsonFault::Memory, limit);
    }
  }
  // At the value that begins at the next byte.
  std::size_t next() const { return std::min(s_.size(), pos_ + 1); }

  Json parse_value() {
    const char first = peek_value();
    count_value();
    hold(held::kSlot, next());
    switch (first) {
      case 'n':
        ++pos_;
        expect_ident("ull");
        return Json(nullptr);
      case 't':
        ++pos_;
        expect_ident("rue");
        return Json(true);
      case 'f':
        ++pos_;
        expect_ident("alse");
        return Json(false);
      case '"': {
        ++pos_;
        std::string text = parse_string();
        hold(held::kString + held::text(text.size()), pos_);
        return Json(std::move(text));
      }
      case '[':
        hold(held::kArray, next());
        return parse_array();
      case '{':
        hold(held::kObject, next());
        return parse_object();
      default: {
        if (s_[pos_] != '-' && !is_digit(s_[pos_])) peek_error("expected value");
        const Number n = parse_number();
        if (n.kind == Number::Unsigned) return Json(n.u);
        if (n.kind == Number::Signed) return Json(n.i);
        return Json(n.f);
      }
    }
  }

  Json parse_array() {
    enter();
    ++pos_;
    Json result = Json::array();
    auto& items = result.get_ref<Json::array_t&>();
    for (bool first = true; array_next(first); first = false) items.push_back(parse_value());
    leave();
    return result;
  }

  Json parse_object() {
    enter();
    ++pos_;
    Json result = Json::object();
    auto& members = result.get_ref<Json::object_t&>();
    for (bool first = true;; first = false) {
      std::optional<std::string> key = object_next(first);
      if (!key) break;
      hold(held::kMember + held::text(key->size()), pos_);
      members.insert_or_assign(std::move(*key), parse_value());
    }
    leave();
    return result;
  }

  JsonBudget budget_;
  JsonTaken taken_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The scanner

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

void JsonScanner::fail_at(std::string_view what, std::size_t index) const {
  const auto [line, column] = line_and_column(index);
  throw JsonError(located(what, line, column), line, column);
}

void JsonScanner::refuse_at(std::string_view what, std::size_t index, JsonFault fault, std::string refused) const {
  const auto [line, column] = line_and_column(index);
  throw JsonRefused(located(what, line, column), line, column, fault, std::move(refused));
}

void JsonScanner::peek_error(std::string_view what) const { fail_at(what, std::min(s_.size(), pos_ + 1)); }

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

void JsonScanner::enter() {
  if (depth_ == max_depth_) {
    refuse_at("recursion limit exceeded", std::min(s_.size(), pos_ + 1), JsonFault::Depth,
              "nesting deeper than " + std::to_string(max_depth_) + " levels");
  }
  ++depth_;
}

void JsonScanner::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= s_.size()) error("EOF while parsing a value");
    if (s_[pos_++] != expected) error("expected ident");
  }
}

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
    if (s_[pos_] == ']') peek_error("trailing comma");
  }
  return true;
}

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

std::optional<std::string> JsonScanner::object_next(bool first) {
  if (!object_step(first)) return std::nullopt;
  std::string key = parse_string();
  if (!skip_space()) peek_error("EOF while parsing an object");
  if (s_[pos_] != ':') peek_error("expected `:`");
  ++pos_;
  return key;
}

bool JsonScanner::object_skip_key(bool first) {
  if (!object_step(first)) return false;
  skip_string();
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

void JsonScanner::skip_string() { scan_string(nullptr, false); }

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
      append_utf8(out, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
      break;
    }
    default: error("invalid escape");
  }
}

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
    const auto [ptr, ec] = std::from_chars(negative ? first + 1 : first, last, magnitude);
    if (ec == std::errc() && ptr == last) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        n.kind = Number::Unsigned;
        n.u = magnitude;
        return n;
      }
      if (magnitude == 0) {
        n.f = -0.0;
        return n;
      }
      if (magnitude <= kMinMagnitude) {
        n.kind = Number::Signed;
        n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
      }
    }
    // Beyond the 64-bit integers: read as a double below.
  }
  const auto [ptr, ec] = std::from_chars(first, last, n.f);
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
      magnitude = static_cast<long long>(int_end - k) - 1;
      found = true;
    }
  }
  if (i < pos_ && s_[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < pos_ && is_digit(s_[i])) ++i;
    for (std::size_t k = frac_start; k < i && !found; ++k) {
      if (s_[k] != '0') {
        magnitude = -static_cast<long long>(k - frac_start) - 1;
        found = true;
      }
    }
  }
  if (!found) return false;
  long long exponent = 0;
  if (i < pos_ && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    bool negative = false;
    if (s_[i] == '+' || s_[i] == '-') negative = s_[i++] == '-';
    for (; i < pos_; ++i) {
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (s_[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

namespace {

// ---------------------------------------------------------------------------------------
// Writers

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+16".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  char digits[32];
  std::size_t n = 0;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.' && n < sizeof digits) digits[n++] = sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  const std::string_view d(digits, n);

  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += d;
    } else {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (n <= int_len) {
        out += d;
        out.append(int_len - n, '0');
        out += ".0";
      } else {
        out += d.substr(0, int_len);
        out += '.';
        out += d.substr(int_len);
      }
    }
    return;
  }
  out += d[0];
  if (n > 1) {
    out += '.';
    out += d.substr(1);
  }
  out += 'e';
  char exp_buf[16];
  const auto exp_res = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exponent);
  out.append(exp_buf, exp_res.ptr);
}

template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// 0: copied as is; 1: escaped; 2: start of a non-ASCII sequence. DEL and the C1 controls
// are escaped as well, so that printed JSON cannot drive a terminal either.
constexpr std::array<unsigned char, 256> kStringClass = [] {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = 1;
  t[0x7F] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int b = 0x80; b < 0x100; ++b) t[b] = 2;
  return t;
}();

// Of the eight bytes of `w` (little endian), those append_string must look at: below 0x20,
// '"', '\\', DEL, or not ASCII. The lowest byte marked is always one of them (bytes above it
// may be marked without being one).
std::uint64_t look_mask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
         has_zero(w ^ (kOnes * 0x7F));
}

// The string's text between its quotes.
void append_string_body(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight plain bytes at a time while there are, then straight to the first one to look at.
    std::uint64_t word = 0;
    while (s.size() - i >= sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      const std::uint64_t mask = look_mask(word);
      if (mask != 0) {
        i += static_cast<std::size_t>(std::countr_zero(mask)) / 8;
        break;
      }
      i += sizeof word;
    }
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char cls = kStringClass[b];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      const Utf8Char ch = detail::decode_utf8_multibyte(s, i);
      if (ch.valid && ch.code > 0x9F) {
        i += ch.length;
        continue;
      }
      if (ch.valid) {  // C1
        out.append(s.data() + run, i - run);
        const char esc[6] = {'\\', 'u', '0', '0', kHex[ch.code >> 4], kHex[ch.code & 0xF]};
        out.append(esc, sizeof esc);
        i += ch.length;
        run = i;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      i += ch.length;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  append_string_body(out, s);
  out += '"';
}

// Where a text written a piece at a time is cut: pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// The end of a slice of `s` from `start` of at most `most` bytes that no UTF-8 sequence
// crosses, so that each slice is escaped as the whole string is: the last byte that begins a
// character within three bytes of the cut. (The reader of a sequence never takes a byte that
// cannot continue it, so a cut before such a byte changes nothing; four continuation bytes in
// a row hold no sequence to cut.)
std::size_t slice_end(std::string_view s, std::size_t start, std::size_t most) {
  const std::size_t end = start + most;
  if (end >= s.size()) return s.size();
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  for (std::size_t cut = end; cut > start && cut + 3 >= end; --cut) {
    if (!continues(cut)) return cut;
  }
  return end;
}

class Writer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // With `sink`, the text is handed to it a piece at a time (spill()). With `limit`, the
  // writing stops once the text holds that many bytes (a head of it).
  Writer(std::string& out, bool pretty, const Sink* sink = nullptr, std::size_t limit = SIZE_MAX)
      : out_(out), pretty_(pretty), sink_(sink), limit_(limit) {}

  void value(const Json& v, std::size_t level) {
    if (full()) return;
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        append_integer(out_, v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        append_integer(out_, v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isfinite(d)) {
          append_number(out_, d);
        } else {
          out_ += "null";
        }
        break;
      }
      case Json::value_t::string:
        string(v.get_ref<const Json::string_t&>());
        break;
      case Json::value_t::array: {
        const auto& items = v.get_ref<const Json::array_t&>();
        if (items.empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        bool first = true;
        for (const Json& item : items) {
          if (full()) return;
          separator(first, level + 1);
          value(item, level + 1);
        }
        close(level, ']');
        break;
      }
      case Json::value_t::object: {
        const auto& members = v.get_ref<const Json::object_t&>();
        if (members.empty()) {
          out_ += "{}";
          break;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
          if (full()) return;
          separator(first, level + 1);
          string(key);
          if (full()) return;
          out_ += pretty_ ? ": " : ":";
          value(member, level + 1);
        }
        close(level, '}');
        break;
      }
      case Json::value_t::binary: {
        const auto& bytes = v.get_binary();
        if (bytes.empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        bool first = true;
        for (const std::uint8_t byte : bytes) {
          if (full()) return;
          separator(first, level + 1);
          append_integer(out_, static_cast<unsigned>(byte));
        }
        close(level, ']');
        break;
      }
    }
  }

  // Hands what is written so far to the sink, once it is a piece's worth.
  void spill() {
    if (sink_ == nullptr || out_.size() < kPieceBytes) return;
    (*sink_)(out_);
    out_.clear();
  }

 private:
  std::string& out_;
  bool pretty_;
  const Sink* sink_;
  std::size_t limit_;

  bool full() const { return out_.size() >= limit_; }

  void string(std::string_view s) {
    if (limit_ != SIZE_MAX) return string_head(s);
    if (sink_ == nullptr || s.size() <= kPieceBytes) return append_string(out_, s);
    // A long string a slice at a time, so that its escaped text is never held whole.
    out_ += '"';
    for (std::size_t start = 0; start < s.size();) {
      const std::size_t end = slice_end(s, start, kPieceBytes);
      append_string_body(out_, s.substr(start, end - start));
      spill();
      start = end;
    }
    out_ += '"';
  }

  // A string, of which no more than the room left is read; one cut has no closing quote.
  void string_head(std::string_view s) {
    const std::size_t room = limit_ - std::min(limit_, out_.size());
    append_string(out_, s.substr(0, room));
    if (s.size() > room) out_.pop_back();
  }

  void separator(bool& first, std::size_t level) {
    spill();
    if (!first) out_ += ',';
    first = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * level, ' ');
    }
  }

  void close(std::size_t level, char bracket) {
    if (full()) return;
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * level, ' ');
    }
    out_ += bracket;
  }
};

std::string write_json(const Json& value, bool pretty) {
  std::string out;
  out.reserve(128);
  Writer(out, pretty).value(value, 0);
  return out;
}

bool integers_equal(const Json& a, const Json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

Json parse_json(std::string_view text) { return Reader(text, JsonBudget{}).document(); }

Json parse_json(std::string_view text, std::size_t max_values, std::size_t* values_read) {
  Reader reader(text, JsonBudget{max_values, SIZE_MAX});
  Json value = reader.document();
  if (values_read != nullptr) *values_read = reader.taken().values;
  return value;
}

Json parse_json(std::string_view text, const JsonBudget& budget, JsonTaken* taken) {
  Reader reader(text, budget);
  Json value = reader.document();
  if (taken != nullptr) *taken = reader.taken();
  return value;
}

std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return grouped_digits(bytes / kMiB) + " MiB";
  return grouped_digits(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string number_text(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string to_pretty_json(const Json& value) { return write_json(value, true); }

std::string to_compact_json(const Json& value) { return write_json(value, false); }

void write_pretty_json(const Json& value, std::size_t level, const std::function<void(std::string_view)>& write) {
  std::string out;
  out.reserve(kPieceBytes + 1024);
  Writer writer(out, true, &write);
  writer.value(value, level);
  if (!out.empty()) write(out);
}

std::string compact_json_head(const Json& value, std::size_t max_bytes) {
  std::string out;
  Writer(out, false, nullptr, max_bytes).value(value, 0);
  return out;
}

std::string json_string_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

bool json_equal_exact(const Json& a, const Json& b) {
  if (a.is_number_integer() || b.is_number_integer()) {
    return a.is_number_integer() && b.is_number_integer() && integers_equal(a, b);
  }
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      return x.size() == y.size() &&
             std::equal(x.begin(), x.end(), y.begin(), [](const Json& p, const Json& q) {
               return json_equal_exact(p, q);
             });
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      return x.size() == y.size() &&
             std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
               return p.first == q.first && json_equal_exact(p.second, q.second);
             });
    }
    default:
      return a == b;
  }
}

const Json& json_member(const Json& value, std::string_view key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace hv::core

/*
 * Reads one JSON text with a cursor, pos_, that only moves forward, and turns it into strings,
 * numbers, Json trees or records of named fields. sequence and map check the brackets and
 * separators and hand control to a callback, which must consume exactly one value; record is built
 * on both and passes members it does not know to skip_value. Failures are thrown as JsonError with
 * a line and column, and neither cursor nor depth is put back, so a failed reader must not be used
 * again. After the outermost value, finish has to be called to refuse further text.
 */
#include "answer_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::cmd::tools {

namespace {

constexpr int kMaxDepth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted_for_message(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

AnswerReader::AnswerReader(std::span<const std::uint8_t> bytes)
    : s_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

void AnswerReader::fail_at(std::string_view what, std::size_t index) const {
  // At index 0, `index - 1` would wrap to the largest value and the search would cover the whole
  // text.
  const std::size_t nl = index == 0 ? std::string_view::npos : s_.rfind('\n', index - 1);
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  const std::size_t column = index - line_start;
  std::string message(what);
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  throw hv::core::JsonError(std::move(message), line, column);
}

// For a character that was looked at but not consumed: the one added counts it in the column, and
// the minimum keeps a failure at the end of the text inside it. Empty input gives column 0.
void AnswerReader::peek_error(std::string_view what) const { fail_at(what, std::min(s_.size(), pos_ + 1)); }

bool AnswerReader::skip_space() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

char AnswerReader::peek_value() {
  if (!skip_space()) peek_error("EOF while parsing a value");
  return s_[pos_];
}

void AnswerReader::finish() {
  if (skip_space()) peek_error("trailing characters");
}

// Called with the bracket still unread, so the error points at it. The 127th open container is
// accepted and the 128th refused.
void AnswerReader::enter() {
  if (depth_ == kMaxDepth) peek_error("recursion limit exceeded");
  ++depth_;
}

// `rest` is the word after its first letter, which the caller has consumed. What follows the word
// is not looked at: `nullx` passes here and fails at the next separator or in finish.
void AnswerReader::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= s_.size()) error("EOF while parsing a value");
    if (s_[pos_++] != expected) error("expected ident");
  }
}

bool AnswerReader::take_null() {
  // A false return leaves the value unread for the caller. Once an `n` is seen there is no way
  // back: `nope` throws instead of returning false.
  if (peek_value() != 'n') return false;
  ++pos_;
  expect_ident("ull");
  return true;
}

// Starts after the opening quote. Runs of plain bytes are appended in one piece; `start` marks
// where the current run began and has to be reset after each escape, or the escape's raw text
// would be copied too.
std::string AnswerReader::parse_string() {
  std::string out;
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ >= s_.size()) error("EOF while parsing a string");
    const char c = s_[pos_];
    out.append(s_.data() + start, pos_ - start);
    ++pos_;
    if (c == '"') {
      // The bytes are checked as a whole at the closing quote, since a run takes in bytes from
      // 0x80 up unexamined.
      if (!hv::core::is_valid_utf8(out)) error("invalid unicode code point");
      return out;
    }
    if (c != '\\') error("control character (\\u0000-\\u001F) found while parsing a string");
    parse_escape(out);
    start = pos_;
  }
}

void AnswerReader::parse_escape(std::string& out) {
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
      if (first >= 0xDC00 && first <= 0xDFFF) error("lone leading surrogate in hex escape");
      if (first < 0xD800 || first > 0xDBFF) {
        hv::core::append_utf8(out, first);
        return;
      }
      for (const char expected : {'\\', 'u'}) {
        if (pos_ >= s_.size()) error("EOF while parsing a string");
        if (s_[pos_++] != expected) error("unexpected end of hex escape");
      }
      const unsigned second = hex4();
      if (second < 0xDC00 || second > 0xDFFF) error("lone leading surrogate in hex escape");
      hv::core::append_utf8(out, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
      return;
    }
    default:
      error("invalid escape");
  }
}

unsigned AnswerReader::hex4() {
  if (s_.size() - pos_ < 4) {
    pos_ = s_.size();
    error("EOF while parsing a string");
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(s_[pos_ + static_cast<std::size_t>(i)]);
    if (h < 0) {
      pos_ += static_cast<std::size_t>(i) + 1;
      error("invalid escape");
    }
    value = (value << 4) | static_cast<unsigned>(h);
  }
  pos_ += 4;
  return value;
}

// The caller must have seen a `-` or a digit, as the first read has no bounds check. Integers from
// 0 to 2^64 - 1 come back as Unsigned, negative ones down to -2^63 as Signed, and the rest as
// Float, including integers too large for either.
AnswerReader::Number AnswerReader::parse_number() {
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
  Number n{Number::Float};
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // from_chars takes no minus sign for an unsigned type, so the sign is stepped over. When the
    // digits overflow, as 18446744073709551616 does, control falls through to the floating point
    // reading.
    const auto [ptr, ec] = std::from_chars(negative ? first + 1 : first, last, magnitude);
    if (ec == std::errc() && ptr == last) {
      if (!negative) {
        n.kind = Number::Unsigned;
        n.u = magnitude;
        return n;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // An integer zero has no sign, so `-0` is kept as the float -0.0.
      if (magnitude == 0) {
        n.f = -0.0;
        return n;
      }
      if (magnitude <= kMinMagnitude) {
        n.kind = Number::Signed;
        // The magnitude 2^63 has no positive int64 counterpart to negate, so its result is given
        // directly.
        n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
      }
    }
  }
  const auto [ptr, ec] = std::from_chars(first, last, n.f);
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is refused.
    bool tiny = false;
    for (const char* p = first; p < last; ++p) {
      if (*p == 'e' || *p == 'E') {
        tiny = p + 1 < last && p[1] == '-';
        break;
      }
    }
    if (!tiny) error("number out of range");
    // from_chars leaves n.f unchanged when out of range, so the zero is set here, with the sign of
    // the text.
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    error("invalid number");
  } else if (std::isinf(n.f)) {
    error("number out of range");
  }
  return n;
}

std::string AnswerReader::string_value() {
  if (peek_value() != '"') invalid_type("a string");
  ++pos_;
  return parse_string();
}

bool AnswerReader::bool_value() {
  const char c = peek_value();
  if (c == 't') {
    ++pos_;
    expect_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    expect_ident("alse");
    return false;
  }
  invalid_type("a boolean");
}

// The first character decides whether this is a number at all; then the kind decides the wording.
// For a u32, 4294967296 is an invalid value, being Unsigned but above `max`, while 1.5 and
// integers beyond 64 bits are an invalid type, being Float.
std::uint64_t AnswerReader::unsigned_value(std::uint64_t max, const char* type) {
  const char c = peek_value();
  if (c != '-' && !is_digit(c)) invalid_type(type);
  const Number n = parse_number();
  if (n.kind == Number::Unsigned && n.u <= max) return n.u;
  if (n.kind == Number::Float) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, n.f);
    error("invalid type: floating point `" + std::string(buf, res.ptr) + "`, expected " + type);
  }
  const std::string value = n.kind == Number::Signed ? std::to_string(n.i) : std::to_string(n.u);
  error("invalid value: integer `" + value + "`, expected " + type);
}

hv::core::Json AnswerReader::any_value() {
  using hv::core::Json;
  switch (peek_value()) {
    case 'n':
      take_null();
      return Json(nullptr);
    case 't':
    case 'f':
      return Json(bool_value());
    case '"':
      ++pos_;
      return Json(parse_string());
    case '[': {
      Json out = Json::array();
      // The recursion is bounded, as sequence and map count each open container through enter.
      sequence([&] { out.push_back(any_value()); });
      return out;
    }
    case '{': {
      Json out = Json::object();
      map([&](std::string key) { out[key] = any_value(); });
      return out;
    }
    default: {
      const char c = s_[pos_];
      if (c != '-' && !is_digit(c)) peek_error("expected value");
      const Number n = parse_number();
      if (n.kind == Number::Unsigned) return Json(n.u);
      if (n.kind == Number::Signed) return Json(n.i);
      return Json(n.f);
    }
  }
}

void AnswerReader::sequence(const std::function<void()>& element) {
  if (peek_value() != '[') invalid_type("a sequence");
  enter();
  ++pos_;
  for (bool first = true;; first = false) {
    if (!skip_space()) peek_error("EOF while parsing a list");
    if (s_[pos_] == ']') {
      ++pos_;
      break;
    }
    // The first round skips the comma check, so `[1]` needs no separator. `[1,]` is caught here as
    // a trailing comma, and `[,1]` is left to the callback to refuse.
    if (!first) {
      if (s_[pos_] != ',') peek_error("expected `,` or `]`");
      ++pos_;
      if (!skip_space()) peek_error("EOF while parsing a value");
      if (s_[pos_] == ']') peek_error("trailing comma");
    }
    element();
  }
  leave();
}

void AnswerReader::map(const std::function<void(std::string key)>& member) {
  if (peek_value() != '{') invalid_type("a map");
  enter();
  ++pos_;
  for (bool first = true;; first = false) {
    if (!skip_space()) peek_error("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
      break;
    }
    if (!first) {
      if (s_[pos_] != ',') peek_error("expected `,` or `}`");
      ++pos_;
      if (!skip_space()) peek_error("EOF while parsing a value");
      if (s_[pos_] == '}') peek_error("trailing comma");
    }
    if (s_[pos_] != '"') peek_error("key must be a string");
    ++pos_;
    std::string key = parse_string();
    if (!skip_space()) peek_error("EOF while parsing an object");
    if (s_[pos_] != ':') peek_error("expected `:`");
    ++pos_;
    // The cursor is now behind the colon, and the key has its escapes decoded. Repeated keys are
    // passed on; refusing them is up to the callback.
    member(std::move(key));
  }
  leave();
}

void AnswerReader::record(std::string_view name, std::span<const FieldSpec> fields,
                          const std::function<void(std::size_t)>& read) {
  const std::string expected = "struct " + std::string(name);
  const char c = peek_value();
  auto read_member = [&](std::size_t i) {
    // An Optional field given as null is consumed here and `read` is not called, so its target
    // stays as it was. Otherwise `read(i)` must consume the value of field i.
    if (fields[i].presence == Presence::Optional && take_null()) return;
    read(i);
  };
  if (c == '{') {
    std::vector<bool> seen(fields.size(), false);
    map([&](std::string key) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldSpec& f) { return f.name == key; });
      if (it == fields.end()) {
        skip_value();
        return;
      }
      auto i = static_cast<std::size_t>(it - fields.begin());
      if (seen[i]) error("duplicate field `" + key + "`");
      seen[i] = true;
      read_member(i);
    });
    // Runs after the closing brace, so the members may come in any order; the first missing one in
    // declaration order is reported.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        error("missing field `" + std::string(fields[i].name) + "`");
      }
    }
    return;
  }
  if (c == '[') {
    std::size_t count = 0;
    const std::string with = expected + " with " + std::to_string(fields.size()) +
                             (fields.size() == 1 ? " element" : " elements");
    sequence([&] {
      // An extra element is refused before it is read, and the length counts it: with 5 fields the
      // sixth gives `invalid length 6`. Elements after it are not counted.
      if (count == fields.size()) {
        error("invalid length " + std::to_string(count + 1) + ", expected " + with);
      }
      read_member(count++);
    });
    for (std::size_t i = count; i < fields.size(); ++i) {
      // A field left over must be allowed to trail as well as not be Required, so an Optional
      // field can be mandatory in array form although an object may omit it.
      if (fields[i].presence == Presence::Required || !fields[i].may_trail) {
        error("invalid length " + std::to_string(count) + ", expected " + with);
      }
    }
    return;
  }
  invalid_type(expected);
}

// Reads a scalar in order to name it in the message, so a broken scalar such as `nul` raises its
// own syntax error instead. Arrays and objects are named by kind and left unread. Does not return.
void AnswerReader::invalid_type(std::string_view expected) {
  const char c = peek_value();
  std::string what;
  switch (c) {
    case 'n':
      take_null();
      what = "null";
      break;
    case 't':
    case 'f':
      what = bool_value() ? "boolean `true`" : "boolean `false`";
      break;
    case '"':
      ++pos_;
      what = "string " + quoted_for_message(parse_string());
      break;
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) peek_error("expected value");
      const Number n = parse_number();
      if (n.kind == Number::Unsigned) {
        what = "integer `" + std::to_string(n.u) + "`";
      } else if (n.kind == Number::Signed) {
        what = "integer `" + std::to_string(n.i) + "`";
      } else {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, n.f);
        what = "floating point `" + std::string(buf, res.ptr) + "`";
      }
    }
  }
  error("invalid type: " + what + ", expected " + std::string(expected));
}

void AnswerReader::skip_string() {
  // After the opening quote.
  for (;;) {
    while (pos_ < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ >= s_.size()) error("EOF while parsing a string");
    const char c = s_[pos_++];
    if (c == '"') return;
    if (c != '\\') error("control character (\\u0000-\\u001F) found while parsing a string");
    // The decoded text is thrown away, but a bad escape still fails. The string's UTF-8 is not
    // checked here, unlike in parse_string.
    std::string scratch;
    parse_escape(scratch);
  }
}

void AnswerReader::skip_value() {
  // Iterative, with its own stack of open containers: no depth limit and no recursion.
  std::vector<char> open;
  for (;;) {
    // A value.
    switch (peek_value()) {
      case 'n':
        ++pos_;
        expect_ident("ull");
        break;
      case 't':
        ++pos_;
        expect_ident("rue");
        break;
      case 'f':
        ++pos_;
        expect_ident("alse");
        break;
      case '"':
        ++pos_;
        skip_string();
        break;
      case '[':
        ++pos_;
        if (!skip_space()) peek_error("EOF while parsing a list");
        if (s_[pos_] == ']') {
          ++pos_;
          break;
        }
        open.push_back('[');
        // Goes back to read the first element; an empty array broke out above, as a finished
        // value.
        continue;
      case '{':
        ++pos_;
        if (!skip_space()) peek_error("EOF while parsing an object");
        if (s_[pos_] == '}') {
          ++pos_;
          break;
        }
        open.push_back('{');
        if (s_[pos_] != '"') peek_error("key must be a string");
        ++pos_;
        skip_string();
        if (!skip_space()) peek_error("EOF while parsing an object");
        if (s_[pos_] != ':') peek_error("expected `:`");
        ++pos_;
        continue;
      default: {
        const char c = s_[pos_];
        if (c != '-' && !is_digit(c)) peek_error("expected value");
        parse_number();
      }
    }
    // After a value: close containers or move to the next element.
    for (;;) {
      // With `[1,{"b":null}]`, the 1 is followed by a comma and a new value; after null, `}` pops
      // the object, `]` pops the array, and the empty stack ends the skip just behind the value.
      if (open.empty()) return;
      const char kind = open.back();
      if (!skip_space()) peek_error(kind == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      const char c = s_[pos_];
      if (c == (kind == '[' ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') peek_error(kind == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++pos_;
      if (!skip_space()) peek_error("EOF while parsing a value");
      if (s_[pos_] == (kind == '[' ? ']' : '}')) peek_error("trailing comma");
      // In an object the next key and colon are passed here, so the outer loop meets a value in
      // either kind of container.
      if (kind == '{') {
        if (s_[pos_] != '"') peek_error("key must be a string");
        ++pos_;
        skip_string();
        if (!skip_space()) peek_error("EOF while parsing an object");
        if (s_[pos_] != ':') peek_error("expected `:`");
        ++pos_;
      }
      break;
    }
  }
}

}  // namespace hv::cmd::tools

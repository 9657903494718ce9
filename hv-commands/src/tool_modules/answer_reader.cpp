/*
 * Reads typed values and records straight from the JSON text of an answer, building a tree only
 * where any_value is asked for. The readers share the scanner's position: each peeks at the next
 * character, refuses a wrong type through invalid_type, and otherwise moves past the value. record
 * walks its members through map or sequence and hands each known one to the caller's callback,
 * which must consume exactly one value. Members it does not know go to skip_value.
 */
#include "tool_modules/answer_reader.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::cmd::tool_modules {

namespace {

constexpr int kMaxDepth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    : JsonScanner(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kMaxDepth) {}

bool AnswerReader::take_null() {
  // Any other value is left unread, so the caller can go on to read it.
  if (peek_value() != 'n') return false;
  ++pos_;
  expect_ident("ull");
  return true;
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

std::uint64_t AnswerReader::unsigned_value(std::uint64_t max, const char* type) {
  const char c = peek_value();
  if (c != '-' && !is_digit(c)) invalid_type(type);
  const Number n = parse_number();
  // With `max` 255, 255 is returned, while 256 and -1 fall through to "invalid value". A number
  // such as 1.5 gets the "invalid type" error instead.
  if (n.kind == Number::Unsigned && n.u <= max) return n.u;
  if (n.kind == Number::Float) {
    // to_chars writes the shortest text that reads back as the same number, which fits well within
    // 64 characters.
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
      // Nested values recurse through sequence and map, whose enter and leave calls keep the
      // recursion within kMaxDepth.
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
  // `first` tells array_next whether a comma must come before the element. `element` has to
  // consume its value, or the next call starts at the wrong place.
  for (bool first = true; array_next(first); first = false) element();
  leave();
}

void AnswerReader::map(const std::function<void(std::string key)>& member) {
  if (peek_value() != '{') invalid_type("a map");
  enter();
  ++pos_;
  for (bool first = true;; first = false) {
    std::optional<std::string> key = object_next(first);
    if (!key) break;
    member(std::move(*key));
  }
  leave();
}

void AnswerReader::record(std::string_view name, std::span<const FieldSpec> fields,
                          const std::function<void(std::size_t)>& read) {
  const std::string expected = "struct " + std::string(name);
  const char c = peek_value();
  auto read_member = [&](std::size_t i) {
    // A null for an Optional member is consumed here and `read` is not called, so the caller's
    // field keeps the value it had.
    if (fields[i].presence == Presence::Optional && take_null()) return;
    read(i);
  };
  if (c == '{') {
    std::vector<bool> seen(fields.size(), false);
    map([&](std::string key) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldSpec& f) { return f.name == key; });
      if (it == fields.end()) {
        // The value must still be passed over to reach the next key. Unknown keys are not
        // recorded, so they may repeat.
        skip_value();
        return;
      }
      auto i = static_cast<std::size_t>(it - fields.begin());
      // A repeated known member is refused, unlike in any_value, where the later value wins.
      if (seen[i]) error("duplicate field `" + key + "`");
      seen[i] = true;
      read_member(i);
    });
    // Runs after the whole object is read, so the error names the first missing Required member in
    // the order of `fields`, not of the text.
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
      // `count` is also the index of the next member. With two fields, a third element fails as
      // "invalid length 3" before it is read.
      if (count == fields.size()) {
        error("invalid length " + std::to_string(count + 1) + ", expected " + with);
      }
      read_member(count++);
    });
    for (std::size_t i = count; i < fields.size(); ++i) {
      // With three fields, an array of two passes if the third is not Required and has may_trail
      // set; otherwise it fails as "invalid length 2".
      if (fields[i].presence == Presence::Required || !fields[i].may_trail) {
        error("invalid length " + std::to_string(count) + ", expected " + with);
      }
    }
    return;
  }
  invalid_type(expected);
}

void AnswerReader::invalid_type(std::string_view expected) {
  // Scalars are read so that the message can quote them: a 5 where a boolean is wanted gives
  // "invalid type: integer `5`, expected a boolean". Arrays and objects are named without being
  // read.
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

void AnswerReader::skip_value() {
  // Iterative, with its own stack of open containers: no depth limit and no recursion.
  std::vector<char> open;
  // Each turn starts at a value. For [1,{"a":2}] the stack grows to "[", then "[{" at the object,
  // and shrinks again as each container ends.
  for (;;) {
    // A value.
    bool opened = false;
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
        // An empty array yields false and counts as a finished value, so it is never pushed.
        opened = array_next(true);
        if (opened) open.push_back('[');
        break;
      case '{':
        ++pos_;
        // The key is passed over as well, so the next turn starts at the member's value.
        opened = object_skip_key(true);
        if (opened) open.push_back('{');
        break;
      default: {
        const char c = s_[pos_];
        if (c != '-' && !is_digit(c)) peek_error("expected value");
        // The number is dropped, but parsing it moves the position past it.
        parse_number();
      }
    }
    if (opened) continue;
    // After a value: close containers or move to the next element.
    for (;;) {
      if (open.empty()) return;
      // False means the innermost container has ended. It was itself a value of its parent, so
      // after the pop the parent is asked for its next element.
      const bool more = open.back() == '[' ? array_next(false) : object_skip_key(false);
      if (more) break;
      open.pop_back();
    }
  }
}

}  // namespace hv::cmd::tool_modules

// The token level of the strict JSON readers: white space, literals, strings, numbers, the
// punctuation of arrays and objects, the depth count, and the located error texts. The value
// reader (parse_json) and the record readers of tool answers both read through it, so one
// text gets one error wherever it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hv::core {

enum class JsonFault : std::uint8_t;

class JsonScanner {
 public:
  // A number as read: integers that fit 64 bits stay integers (unsigned when not negative),
  // every other number (fraction, exponent, larger integers, -0) is a double.
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind = Float;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  // `max_depth`: how many arrays and objects may be open at once.
  JsonScanner(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  // Throws hv::core::JsonError "{what} at line L column C" for the byte at `index` (columns
  // count bytes from the start of the line).
  [[noreturn]] void fail_at(std::string_view what, std::size_t index) const;
  // At the last consumed byte.
  [[noreturn]] void error(std::string_view what) const { fail_at(what, pos_); }
  // At the next byte, not yet consumed.
  [[noreturn]] void peek_error(std::string_view what) const;
  // Throws hv::core::JsonRefused (json_limits.hpp): a text refused by a rule or limit of the
  // reader, at the byte at `index`.
  [[noreturn]] void refuse_at(std::string_view what, std::size_t index, JsonFault fault, std::string refused) const;

  // Skips white space; true when a byte follows.
  bool skip_space();
  // The first byte of the next value, after white space; fails at the end of the text.
  char peek_value();
  // Only white space may follow the value read.
  void finish();
  // Opening and closing an array or object, within the depth limit.
  void enter();
  void leave() { --depth_; }
  // The rest of a literal whose first letter is consumed ("ull" of null).
  void expect_ident(std::string_view rest);
  // After the opening quote; consumes the closing quote. Escapes decoded; the text must be
  // valid UTF-8.
  std::string parse_string();
  // After the opening quote; consumes the closing quote. Escapes are checked, the bytes are
  // not: what is skipped need not be UTF-8.
  void skip_string();
  // After the opening quote; consumes the closing quote. Checked as parse_string checks it,
  // nothing kept.
  void check_string();
  // At a minus sign or a digit.
  Number parse_number();

  // Inside an array whose "[" is consumed: true when an element follows (positioned at it),
  // false once the closing "]" is consumed. `first`: no element was read yet.
  bool array_next(bool first);
  // Inside an object whose "{" is consumed: the next member's key with its ":" consumed
  // (positioned at the value), or none once the closing "}" is consumed.
  std::optional<std::string> object_next(bool first);
  // The same, with the key skipped (skip_string; check_string when `check`): true when a member
  // follows.
  bool object_skip_key(bool first, bool check = false);
  // Skips the next value, strings and keys checked as parse_string checks them when
  // `check_strings` (else skip_string), nothing kept; `counted` is called as each value begins
  // (the value itself, each element, each member's value), before anything of it is read.
  template <class Counted>
  void skip_value(bool check_strings, Counted&& counted);

 protected:
  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;

 private:
  // The string after its opening quote into `out` (none: skipped), its bytes checked for
  // UTF-8 when `check_utf8`.
  void scan_string(std::string* out, bool check_utf8);
  // Up to the opening quote of the next key (consumed); false at the closing "}".
  bool object_step(bool first);
  void parse_escape(std::string& out);
  unsigned hex4();
  // An escaped surrogate without its other half, at the last byte read: refused by its rule.
  [[noreturn]] void lone_surrogate(std::string_view what) const;
  // At the last digit of a number a double cannot hold.
  [[noreturn]] void out_of_range() const;
  // The line (from 1) and column of the byte at `index`.
  std::pair<std::size_t, std::size_t> line_and_column(std::size_t index) const;
  bool magnitude_exponent_positive(std::size_t start) const;
};

template <class Counted>
void JsonScanner::skip_value(bool check_strings, Counted&& counted) {
  const char first = peek_value();
  counted();
  switch (first) {
    case '{':
      enter();
      ++pos_;
      for (bool f = true; object_skip_key(f, check_strings); f = false) skip_value(check_strings, counted);
      leave();
      return;
    case '[':
      enter();
      ++pos_;
      for (bool f = true; array_next(f); f = false) skip_value(check_strings, counted);
      leave();
      return;
    case '"':
      ++pos_;
      if (check_strings) {
        check_string();
      } else {
        skip_string();
      }
      return;
    case 'n':
      ++pos_;
      expect_ident("ull");
      return;
    case 't':
      ++pos_;
      expect_ident("rue");
      return;
    case 'f':
      ++pos_;
      expect_ident("alse");
      return;
    default:
      if (first != '-' && (first < '0' || first > '9')) peek_error("expected value");
      parse_number();
  }
}

}  // namespace hv::core

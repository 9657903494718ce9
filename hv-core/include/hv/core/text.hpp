// Text helpers shared by messages across the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::core {

// The quoted form of user text in messages: between double quotes, with \" \\ \t \r \n \0
// escaped and every non-printable or Grapheme_Extend character as \u{hex}. Non-printable
// means a control, format, surrogate, private-use or unassigned code point, or a separator
// other than the plain space. An invalid UTF-8 sequence reads as U+FFFD.
std::string quoted(std::string_view text);
// Exact-match overloads, so that an unqualified call with a std::string or a literal picks
// this function rather than std::quoted (found through argument-dependent lookup).
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }
// A single character in quoted form: between single quotes, a single quote escaped,
// a double quote not.
std::string quoted_char(char32_t c);

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// True for a hexadecimal digit of either case.
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// ASCII letters in lower case; every other character as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }
std::string ascii_lower(std::string_view text);

// `n` in decimal with a comma between groups of three digits: 4633624 as "4,633,624".
std::string grouped_digits(std::size_t n);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD (as the standard
// "maximal subpart" rule does).
std::string to_valid_utf8(std::string_view text);

// `text` with the full Unicode upper- or lower-case mapping, which may lengthen it ("ß" gives
// "SS", "İ" gives "i̇"); invalid UTF-8 is first replaced by U+FFFD.
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

// Number of Unicode scalar values of well-formed UTF-8 text (an invalid sequence counts as
// the one U+FFFD that replaces it).
std::size_t char_count(std::string_view text);

// One step of UTF-8 decoding at byte offset `pos`: the code point and the number of bytes
// it takes. An invalid sequence gives U+FFFD with `valid` false and the length of its
// maximal subpart (at least 1). At or past the end: code 0, length 0, `valid` false.
struct Utf8Char {
  char32_t code;
  std::size_t length;
  bool valid;
};
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Unicode character classes (ICU), for any code point, ASCII included: the White_Space and
// Alphabetic properties, the number categories Nd, Nl and No, and Alphabetic or a number.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

// `text` without the Unicode White_Space characters at both ends (an invalid UTF-8 sequence
// is no white space).
std::string_view trim_white_space(std::string_view text);
// `text` without the ASCII white space " \t\n\r\v\f" at both ends, for syntaxes that know no
// other.
std::string_view trim_ascii_white_space(std::string_view text);
// The same at its start only, and at its end only.
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Appends `c` as \u{hex}, in lower-case hex without leading zeros.
void append_hex_escape(std::string& out, char32_t c);

// Appends the UTF-8 form of `c` (a surrogate or a value above U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t c);

// `text` with its control characters shown as escapes (\n, \t, \r, \u{1b}), so that text
// from files or answers cannot drive a terminal: C0, DEL and C1 (U+0080 to U+009F), and a
// byte 0x80 to 0x9F outside a well-formed UTF-8 sequence (\x9b). With `keep_lines`, line
// feeds, tabs and a CR before LF stay as they are. Everything else is copied unchanged.
std::string escape_controls(std::string_view text, bool keep_lines = false);
// Appends `text` as a TOML basic string: between double quotes, with \" \\ \b \t \n \f \r,
// other controls (C0, DEL, C1) as \uXXXX in upper-case hex, and invalid UTF-8 as U+FFFD.
void append_toml_basic_string(std::string& out, std::string_view text);
// True when `escape_controls` would change `text`.
bool needs_control_escape(std::string_view text, bool keep_lines = false);

}  // namespace hv::core

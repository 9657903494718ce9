// Text helpers shared by messages across the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::core {

// The quoted form of user text in messages: between double quotes, with \" \\ \t \r \n \0
// escaped and every non-printable or Grapheme_Extend character as \u{hex}.
std::string quoted(std::string_view text);
// A single character in quoted form: between single quotes, a single quote escaped,
// a double quote not.
std::string quoted_char(char32_t c);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD (as the standard
// "maximal subpart" rule does).
std::string to_valid_utf8(std::string_view text);

// Number of Unicode scalar values of well-formed UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace hv::core

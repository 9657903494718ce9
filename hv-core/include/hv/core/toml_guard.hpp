// Checks of a TOML text made before the TOML reader sees it, shared by every reader of TOML
// from outside (through parse_toml in toml.hpp, or before the spec loader's own reader).
//
// The reader builds its whole tree before anything can count keys or measure depth, and it
// frees deep trees recursively; a text that nests far too deep or holds far too many keys is
// refused by a scan of the text instead. The reader takes bare keys beyond ASCII (a TOML
// addition this program does not take on), so no character beyond ASCII may stand outside
// strings and comments. And in a multi-line basic string the reader takes the white space of
// Unicode (U+00A0, U+FEFF, ...) for blanks to drop after a line-ending backslash, where TOML
// drops only spaces, tabs and line ends: such a character is handed to it as its escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::core {

enum class TomlScan { Fine, TooDeep, TooManyKeys };

// Whether the text nests deeper than `max_depth` (tables, arrays of tables, arrays and
// inline tables each count one level; the top table is level 0) or holds more than
// `max_keys` keys, found without building a tree. The scan follows just enough TOML for
// keys, headers, strings, arrays and inline tables; where it meets anything else it stops
// with Fine and leaves the text to the reader, which reports the syntax error.
TomlScan scan_toml_limits(std::string_view text, std::size_t max_depth, std::size_t max_keys);

// A character the TOML reader must not be given.
class TomlCharacterError : public Error {
 public:
  TomlCharacterError(std::string message, std::uint32_t line, std::uint32_t column)
      : Error(std::move(message)), line_(line), column_(column) {}
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  HV_ERROR_TYPE(TomlCharacterError)

 private:
  std::uint32_t line_;
  std::uint32_t column_;
};

// Throws TomlCharacterError, in the reader's style, with the 1-based line and column (in
// characters, as the reader counts them) of the first character beyond ASCII outside strings
// and comments: "Error while parsing: unexpected character '{}' (bare keys are ASCII)". A byte
// order mark at the very start is allowed; broken UTF-8 and broken strings are left to the
// reader, which refuses them (and nothing after them is checked).
//
// Returns the offsets, in order, of the characters in multi-line basic strings that come first
// after the blanks and line ends of a line-ending backslash and that the reader would take for
// more of them (toml_reader_takes_for_blank): parse_toml hands each over as its \u escape.
std::vector<std::size_t> check_toml_characters(std::string_view text);

// Whether the TOML reader takes this character beyond ASCII for a blank (its Unicode white
// space, U+0085, U+2028 and U+2029 aside, which it takes for line ends).
bool toml_reader_takes_for_blank(char32_t c);

}  // namespace hv::core

// Checks of a TOML text made before the TOML reader sees it, shared by the spec loader and
// the configuration reader.
//
// The reader builds its whole tree before anything can count keys or measure depth, and it
// frees deep trees recursively; a text that nests far too deep or holds far too many keys is
// refused by a scan of the text instead. And the reader's white-space check misjudges some
// characters outside strings and comments (it reaches an impossible branch for most
// letters from U+00A1 on), so no character beyond ASCII may stand there: bare keys are
// ASCII in TOML, and strings and comments may hold any text. Nor may a quote stand right
// after a value (the reader reads such a string as more of the value), nor a character beyond
// ASCII right after a backslash, or at the start of the text after a line-ending backslash, in
// a multi-line basic string (the reader judges it with the same white-space check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// characters, as the reader counts them) of the first of these outside strings and comments:
//   a character beyond ASCII: "Error while parsing: unexpected character '{}' (bare keys are
//   ASCII)";
//   a quote glued to a value that is not a string, an array or an inline table (a = 1"x",
//   a = [true'x']): "Error while parsing value: expected value-terminator, saw '{}'";
//   in a multi-line basic string, a character beyond ASCII after a backslash: "Error while
//   parsing string: unknown escape sequence '\{}'", or first after a line-ending backslash
//   (and the blanks and line ends after it): "Error while parsing string: unexpected character
//   '{}' after a line-ending backslash (write it as an escape, \u or \U)".
// A byte order mark at the very start is allowed; a broken UTF-8 sequence is left to the
// reader, which refuses it.
void check_toml_characters(std::string_view text);

}  // namespace hv::core

// The one reader of TOML strings and their escapes. The checks made before the TOML library
// sees a text, the spec loader's own reader and the canonical writer's comment scanner all
// find here where a string ends and what it holds, so that they cannot disagree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv::core {

struct TomlString {
  // Past the closing quotes when `ok`; otherwise the offset of the first byte that is not
  // TOML there (the text's size when it ends inside the string).
  std::size_t end = 0;
  bool ok = false;
  bool multi_line = false;
};

// Reads the string whose opening quote (" or ') is at `pos`, as TOML 1.0 with the escapes
// \e and \xHH of TOML 1.1 has it and as the TOML library reads it: a basic or a literal string
// on one line, or (after three quotes) over several lines, whose closing quotes may follow up
// to two quotes of its text. No control character but the tab may stand in it (a line end only
// in a multi-line string, as LF or CR LF), nor broken UTF-8.
//
// `value`, when given, has the string's value appended: escapes decoded, each line end as
// "\n", without the line end right after the opening quotes of a multi-line string, and
// without a line-ending backslash and the blanks and line ends after it.
//
// `resumed`, when given, has appended the offset of each character beyond ASCII that comes
// first after the blanks and line ends a line-ending backslash takes with it.
TomlString read_toml_string(std::string_view text, std::size_t pos, std::string* value = nullptr,
                            std::vector<std::size_t>* resumed = nullptr);

}  // namespace hv::core

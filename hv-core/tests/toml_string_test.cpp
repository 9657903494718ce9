#include "hv/core/toml_string.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hv/core/toml.hpp"

namespace {

using hv::core::read_toml_string;
using hv::core::TomlString;

// The lexer's verdict on the string at the start of `text`: its value and what follows it, or
// "(broken at N)".
std::string lexed(const std::string& text) {
  std::string value;
  const TomlString read = read_toml_string(text, 0, &value);
  if (!read.ok) return "(broken at " + std::to_string(read.end) + ")";
  return value + "|" + text.substr(read.end);
}

// The library's verdict on the same string as the value of a key: its value, or "(broken)".
std::string by_library(const std::string& string) {
  try {
    const toml::table table = toml::parse("a = " + string);
    if (const auto* value = table["a"].as_string()) return value->get();
    return "(not a string)";
  } catch (const toml::parse_error&) {
    return "(broken)";
  }
}

// Each row: a string, then (after the string) the rest of a line; what the lexer gives, and the
// library reads the string alike, or refuses it.
TEST(TomlString, ReadsEachKindAsTheLibraryDoes) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\"a'b\" # x", "a'b| # x"},
      {"'a\\b\"' #", "a\\b\"| #"},
      {"\"\"", "|"},
      {"''", "|"},
      {"\"\\b\\t\\n\\f\\r\\e\\\"\\\\\"", "\b\t\n\f\r\x1B\"\\|"},
      {"\"\\x41\\u00e9\\U0001F600\\u0000\"", std::string("A\xC3\xA9\xF0\x9F\x98\x80") + '\0' + "|"},
      {"\"\xC3\xA9\xC2\x85\t\"", "\xC3\xA9\xC2\x85\t|"},  // U+0085 is text, as TOML has it
      {"\"\"\"\nx\"\"\"", "x|"},
      {"\"\"\"\r\nx\r\ny\"\"\"", "x\ny|"},
      {"'''\n\\x\n'''", "\\x\n|"},
      {"\"\"\"a\"\"\"\"\"", "a\"\"|"},
      {"\"\"\"a\"\"\"\"", "a\"|"},
      {"'''a''''' ", "a''| "},
      {"\"\"\"\"a\"\"b\"\"\"", "\"a\"\"b|"},
      {"\"\"\"\"\"\"\"\"", "\"\"|"},
      // A line-ending backslash takes the blanks and line ends after it (and before it, blanks
      // up to the line end: a tab, spaces).
      {"\"\"\"x\\\n  \xC3\xA9\"\"\"", "x\xC3\xA9|"},
      {"\"\"\"x\\\t \n\n\t y\"\"\"", "xy|"},
      {"\"\"\"x\\\r\n \r\n y\\\n\"\"\"", "xy|"},
      {"\"\"\"x\\\n  \xC2\x85y\"\"\"", "x\xC2\x85y|"},
      {"\"\"\"x\\\\\ny\"\"\"", "x\\\ny|"},
      // Broken: the offset of the first byte that is not TOML there.
      {"\"a\nb\"", "(broken at 2)"},
      {"'a\rb'", "(broken at 2)"},
      {"\"a\x7F\"", "(broken at 2)"},
      {"\"a\x01\"", "(broken at 2)"},
      {"\"a\xC3\"", "(broken at 2)"},
      {"\"\xED\xA0\x80\"", "(broken at 1)"},
      {"\"\\q\"", "(broken at 2)"},
      {"\"\\ \"", "(broken at 2)"},
      {"\"\\uD800\"", "(broken at 2)"},
      {"\"\\U00110000\"", "(broken at 2)"},
      {"\"\\u12\"", "(broken at 2)"},
      {"\"\\x4\"", "(broken at 2)"},
      {"\"abc", "(broken at 4)"},
      {"'''abc''", "(broken at 8)"},
      {"\"\"\"a\rb\"\"\"", "(broken at 4)"},
      {"\"\"\"\ra\"\"\"", "(broken at 3)"},
      {"\"\"\"a\\ b\n\"\"\"", "(broken at 5)"},
      {"\"\"\"a\\  \xC2\xA0\n\"\"\"", "(broken at 5)"},
      {"\"\"\"a\\\xC3\xA9\"\"\"", "(broken at 5)"},
      {"\"\"\"a\\\x0B\n\"\"\"", "(broken at 5)"},
      {"'''a\x0C'''", "(broken at 4)"},
  };
  for (const auto& c : cases) {
    const std::string got = lexed(c.text);
    EXPECT_EQ(got, c.expected) << c.text;
    const std::string library = by_library(c.text);
    if (got.starts_with("(broken")) {
      EXPECT_EQ(library, "(broken)") << c.text;
    } else {
      EXPECT_EQ(library, got.substr(0, got.rfind('|'))) << c.text;
    }
  }
}

// A quoted key is a string on one line; a string that opens with three quotes says so.
TEST(TomlString, TellsMultiLineStrings) {
  EXPECT_FALSE(read_toml_string("\"\" = 1", 0).multi_line);
  EXPECT_TRUE(read_toml_string("\"\"\"a\"\"\" = 1", 0).multi_line);
  EXPECT_TRUE(read_toml_string("'''a''' = 1", 0).multi_line);
  EXPECT_EQ(read_toml_string("x = 'a' # c", 4).end, 7u);
}

}  // namespace

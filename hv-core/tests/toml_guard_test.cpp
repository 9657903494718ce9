#include <gtest/gtest.h>

#include <string>

#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"

namespace {

using hv::core::check_toml_characters;
using hv::core::TomlCharacterError;

// "line:column message" of the guard's refusal, or "(fine)".
std::string guard_verdict(const std::string& text) {
  try {
    check_toml_characters(text);
  } catch (const TomlCharacterError& e) {
    return std::to_string(e.line()) + ":" + std::to_string(e.column()) + " " + e.message();
  }
  return "(fine)";
}

// Valid TOML: the guard lets it through and the reader reads it.
void expect_passed_and_read(const std::string& text) {
  EXPECT_EQ(guard_verdict(text), "(fine)") << text;
  EXPECT_NO_THROW((void)toml::parse(text)) << text;
}

// A quote right after a number, a date or a time is read by the TOML reader as more of that
// value, and what stands in the "string" reaches its white-space check, which has no answer
// for most characters beyond ASCII (undefined behaviour). The guard refuses every quote glued
// to a value, in arrays and inline tables too; the reader refuses a quote after a string, an
// array or an inline table itself.
TEST(TomlGuard, QuoteGluedToAValueIsRefused) {
  const std::string glued = "Error while parsing value: expected value-terminator, saw '\"'";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a = 1\"\xc3\xa9\"\n", "1:6 " + glued},
      {"a = 1'\xc3\xa9'\n", "1:6 Error while parsing value: expected value-terminator, saw '''"},
      {"a = 1\"\xc3\xa9", "1:6 " + glued},  // never closed
      {"a = -1_000\"\xc3\xa9\"", "1:11 " + glued},
      {"a = 1.5\"\xc3\xa9\"", "1:8 " + glued},
      {"a = 1.\"\xc3\xa9\"", "1:7 " + glued},
      {"a = 0x1F\"\xc3\xa9\"", "1:9 " + glued},
      {"a = 1e5\"\xc3\xa9\"", "1:8 " + glued},
      {"a = +inf\"\xc3\xa9\"", "1:9 " + glued},
      {"a = -nan\"\xc3\xa9\"", "1:9 " + glued},
      {"a = true\"\xc3\xa9\"", "1:9 " + glued},
      {"a = 1979-05-27\"\xc3\xa9\"", "1:15 " + glued},
      {"a = 07:32:00\"\xc3\xa9\"", "1:13 " + glued},
      {"a = 1979-05-27T07:32:00Z\"\xc3\xa9\"", "1:25 " + glued},
      {"a = 1979-05-27 07:32:00\"\xc3\xa9\"", "1:24 " + glued},
      {"a = 1979-05-27 0\"\xc3\xa9\"", "1:17 " + glued},
      {"a = -=\"\xc3\xa9\"0", "1:7 " + glued},  // found by the Telegraf fuzz driver
      {"a = +\"\xc3\xa9\"", "1:6 " + glued},
      {"a = 1[\"\xc3\xa9\"]", "1:7 " + glued},
      {"a = 1{\"\xc3\xa9\"}", "1:7 " + glued},
      {"x = 'a'\na = [1, 2\"\xc3\xa9\"]\n", "2:10 " + glued},
      {"a = [\n  # \xc3\xa9\n  [1\"\xc3\xa9\"],\n]\n", "3:5 " + glued},
      {"a = { b = 1\"\xc3\xa9\" }\n", "1:12 " + glued},
      {"a = [{ b = [1], c = 2\"\xc3\xa9\" }]\n", "1:22 " + glued},
      {"a = {\n  b = 'x',\n  c = 2\"\xc3\xa9\"\n}\n", "3:8 " + glued},
      // A character beyond ASCII outside a string: the older rule, its column in characters.
      {"a = '\xc3\xa9' \xc3\xa9\n", "1:9 Error while parsing: unexpected character '\xc3\xa9' (bare keys are ASCII)"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_verdict(c.text), c.expected) << c.text;
}

// Every place where TOML lets a string or a quoted key begin stays open, and the reader reads
// each of these texts (so the guard refuses nothing that is valid).
TEST(TomlGuard, StringsAndQuotedKeysWhereTomlAllowsThem) {
  const std::string texts[] = {
      "\xef\xbb\xbf\"\xc3\xa9\" = 1\n",
      "1.\"\xc3\xa9\" = 2\n",
      "a.'\xc3\xa9'.\"b\" = 1\n",
      "[1.\"\xc3\xa9\"]\nx=\"\xc3\xa9\"\n",
      "[[ a . \"\xc3\xa9\" ]]\n[[a.\"\xc3\xa9\"]]\n",
      "a={1.\"\xc3\xa9\"=2,\"b\"='c',d.'e'=\"\xc3\xa9\"}\n",
      "a=[{x.\"\xc3\xa9\"=1},\"\xc3\xa9\",['\xc3\xa9']]\n",
      "a = [\n\"\xc3\xa9\", # \xc3\xa9\n'\xc3\xa9',\n]\nb.\"\xc3\xa9\" = 1\n",
      "a = {\n  b.\"\xc3\xa9\" = 1,\n  \"c\" = \"\"\"\n\xc3\xa9\"\"\"\"\" }\n",
      "a = \t\"\xc3\xa9\"\r\nb = '''\xc3\xa9''' # \xc3\xa9\n",
      "a = 1979-05-27 # \"\xc3\xa9\"\nb = [1979-05-27T07:32:00Z, '\xc3\xa9']\n",
  };
  for (const std::string& text : texts) expect_passed_and_read(text);
}

// In a multi-line basic string the reader's white-space check judges the character after a
// backslash, and after a line-ending backslash every character up to the next text: one beyond
// ASCII there is refused (escaped, and in the other kinds of string, it is text like any other).
TEST(TomlGuard, CharacterBeyondAsciiAfterABackslashInAMultiLineString) {
  const std::string escape = "Error while parsing string: unknown escape sequence '\\\xc3\xa9'";
  const std::string line_ending = "Error while parsing string: unexpected character '\xc3\xa9' after a "
                                  "line-ending backslash (write it as an escape, \\u or \\U)";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a = \"\"\"\\\xc3\xa9\"\"\"\n", "1:9 " + escape},
      {"a = \"\"\"x\\\\\\\xc3\xa9\"\"\"\n", "1:12 " + escape},
      {"\"\"\"\\\xc3\xa9\"\"\" = 1\n", "1:5 " + escape},  // a multi-line key: found by the Telegraf fuzz driver
      {"a = \"\"\"\\\n  \xc3\xa9\"\"\"\n", "2:3 " + line_ending},
      {"a = \"\"\"x\\  \r\n\n\t\xc3\xa9\"\"\"\n", "3:2 " + line_ending},
      {"a = \"\"\"x\\  \xc3\xa9\"\"\"\n", "1:12 " + line_ending},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_verdict(c.text), c.expected) << c.text;

  const std::string fine[] = {
      "a = \"\"\"\\\\\xc3\xa9\"\"\"\n",
      "a = \"\"\"x\\\n  \\u00e9 \xc3\xa9\"\"\"\n",
      "a = \"\"\"x\\\n  a \xc3\xa9\\\n\"\"\"\n",
      "a = '''\\\xc3\xa9'''\nb = '\\\xc3\xa9'\n",
  };
  for (const std::string& text : fine) expect_passed_and_read(text);
}

}  // namespace

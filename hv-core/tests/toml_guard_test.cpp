#include <gtest/gtest.h>

#include <string>

#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"

namespace {

using hv::core::parse_toml;
using hv::core::TomlCharacterError;

// "line:column message" of the refusal of a text (by the checks or by the reader), or "(read)".
std::string read_verdict(const std::string& text) {
  try {
    (void)parse_toml(text);
  } catch (const TomlCharacterError& e) {
    return std::to_string(e.line()) + ":" + std::to_string(e.column()) + " " + e.message();
  } catch (const toml::parse_error& e) {
    return std::to_string(e.source().begin.line) + ":" + std::to_string(e.source().begin.column) + " " +
           std::string(e.description());
  }
  return "(read)";
}

// The value of the key `a` as read, or the refusal.
std::string value_of_a(const std::string& text) {
  try {
    const toml::table table = parse_toml(text);
    return std::string(table["a"].value_or(std::string_view("(not a string)")));
  } catch (const TomlCharacterError& e) {
    return "refused: " + e.message();
  } catch (const toml::parse_error& e) {
    return "refused: " + std::string(e.description());
  }
}

// A quote right after a number, a date or a time is read by the TOML reader as more of that
// value; it used to meet the characters beyond ASCII in the "string" with its white-space test,
// which had no answer for most of them. The reader refuses them all now, in arrays and inline
// tables too; a character beyond ASCII outside strings is refused before the reader sees it.
TEST(TomlGuard, QuoteGluedToAValueIsRefused) {
  const struct {
    std::string text;
    std::uint32_t line;
  } cases[] = {
      {"a = 1\"\xc3\xa9\"\n", 1},
      {"a = 1'\xc3\xa9'\n", 1},
      {"a = 1\"\xc3\xa9", 1},  // never closed
      {"a = -1_000\"\xc3\xa9\"", 1},
      {"a = 1.5\"\xc3\xa9\"", 1},
      {"a = 1.\"\xc3\xa9\"", 1},
      {"a = 0x1F\"\xc3\xa9\"", 1},
      {"a = 1e5\"\xc3\xa9\"", 1},
      {"a = +inf\"\xc3\xa9\"", 1},
      {"a = -nan\"\xc3\xa9\"", 1},
      {"a = true\"\xc3\xa9\"", 1},
      {"a = 1979-05-27\"\xc3\xa9\"", 1},
      {"a = 07:32:00\"\xc3\xa9\"", 1},
      {"a = 1979-05-27T07:32:00Z\"\xc3\xa9\"", 1},
      {"a = 1979-05-27 07:32:00\"\xc3\xa9\"", 1},
      {"a = 1979-05-27 0\"\xc3\xa9\"", 1},
      {"a = -=\"\xc3\xa9\"0", 1},  // found by the Telegraf fuzz driver
      {"a = +\"\xc3\xa9\"", 1},
      {"a = 1[\"\xc3\xa9\"]", 1},
      {"a = 1{\"\xc3\xa9\"}", 1},
      {"x = 'a'\na = [1, 2\"\xc3\xa9\"]\n", 2},
      {"a = [\n  # \xc3\xa9\n  [1\"\xc3\xa9\"],\n]\n", 3},
      {"a = { b = 1\"\xc3\xa9\" }\n", 1},
      {"a = [{ b = [1], c = 2\"\xc3\xa9\" }]\n", 1},
      {"a = {\n  b = 'x',\n  c = 2\"\xc3\xa9\"\n}\n", 3},
  };
  for (const auto& c : cases) {
    try {
      (void)parse_toml(c.text);
      ADD_FAILURE() << "read: " << c.text;
    } catch (const toml::parse_error& e) {
      EXPECT_EQ(e.source().begin.line, c.line) << c.text;
    }
  }
  // A character beyond ASCII outside a string: its column in characters.
  EXPECT_EQ(read_verdict("a = '\xc3\xa9' \xc3\xa9\n"),
            "1:9 Error while parsing: unexpected character '\xc3\xa9' (bare keys are ASCII)");
  EXPECT_EQ(read_verdict("\xc3\xa9 = 1\n"), "1:1 Error while parsing: unexpected character '\xc3\xa9' (bare keys are ASCII)");
  // After a broken string the reader reads nothing: its refusal is the one given.
  EXPECT_EQ(read_verdict("a = \"x\ny\" \xc3\xa9\n"),
            "1:7 Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
            "prohibited");
}

// Every place where TOML lets a string or a quoted key begin stays open, and the reader reads
// each of these texts (so the checks refuse nothing that is valid).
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
  for (const std::string& text : texts) EXPECT_EQ(read_verdict(text), "(read)") << text;
}

// In a multi-line basic string a line-ending backslash takes the spaces, tabs and line ends
// after it, and nothing else: whatever comes first after them is text, a character beyond ASCII
// included. The reader takes Unicode's white space (U+00A0, U+FEFF, ...) for more to drop; it
// is given such a character as its escape, and reads the same value TOML has.
TEST(TomlGuard, TextAfterALineEndingBackslashIsRead) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"a = \"\"\"x\\\n  \xc3\xa9\"\"\"\n", "x\xc3\xa9"},
      {"a = \"\"\"x\\\t\n  \xc3\xa9\"\"\"\n", "x\xc3\xa9"},  // a tab after the backslash
      {"a = \"\"\"x\\  \r\n\r\n\t\xc3\xa9y\"\"\"\r\n", "x\xc3\xa9y"},
      {"a = \"\"\"x\\\n\xf0\x9f\x98\x80\"\"\"\n", "x\xf0\x9f\x98\x80"},
      {"a = \"\"\"x\\\n  \xc2\x85y\"\"\"\n", "x\xc2\x85y"},
      {"a = \"\"\"x\\\n  \xef\xbb\xbfy\"\"\"\n", "x\xef\xbb\xbfy"},
      {"a = \"\"\"x\\\n\xc2\xa0\n y\"\"\"\n", "x\xc2\xa0\n y"},
      {"a = \"\"\"x\\\n\xe3\x80\x80y\\\n \xe2\x80\x83\xe2\x80\x83z\"\"\"\n", "x\xe3\x80\x80y\xe2\x80\x83\xe2\x80\x83z"},
      {"a = \"\"\"x\\\n  a \xc3\xa9\\\n\"\"\"\n", "xa \xc3\xa9"},
      {"a = \"\"\"\\\\\xc3\xa9\"\"\"\n", "\\\xc3\xa9"},
      {"a = '''\\\n\xef\xbb\xbf'''\n", "\\\n\xef\xbb\xbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of_a(c.text), c.value) << c.text;
}

// A character given to the reader as its escape leaves the positions of its errors as they are
// in the text.
TEST(TomlGuard, ErrorsAfterAnEscapedCharacterKeepTheirColumns) {
  const std::string error = "Error while parsing key-value pair: expected a comment or whitespace, saw 'y'";
  EXPECT_EQ(read_verdict("a = \"\"\"x\\\n\xc3\xa9x\"\"\" y\n"), "2:7 " + error);
  EXPECT_EQ(read_verdict("a = \"\"\"x\\\n\xef\xbb\xbfx\"\"\" y\n"), "2:7 " + error);
  EXPECT_EQ(read_verdict("a = { b = \"\"\"\\\n \xe2\x80\x83\"\"\", c = \"\"\"\\\n\xc2\xa0\"\"\" y }\n"),
            "3:6 Error while parsing inline table: expected comma or closing '}', saw 'y'");
}

// After a backslash in a multi-line basic string, a character beyond ASCII is no escape, and
// no blank before a line end: the reader refuses it.
TEST(TomlGuard, CharacterBeyondAsciiAfterABackslashInAMultiLineString) {
  const std::string escape = "Error while parsing string: unknown escape sequence '\\\xc3\xa9'";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a = \"\"\"\\\xc3\xa9\"\"\"\n", "1:9 " + escape},
      {"a = \"\"\"x\\\\\\\xc3\xa9\"\"\"\n", "1:12 " + escape},
      {"\"\"\"\\\xc3\xa9\"\"\" = 1\n", "1:5 " + escape},  // a multi-line key: found by the Telegraf fuzz driver
      {"a = \"\"\"x\\  \xc3\xa9\"\"\"\n",
       "1:12 Error while parsing string: line-ending backslashes must be the last non-whitespace character on the line"},
      {"a = \"\"\"x\\ \xc2\xa0\n\"\"\"\n", "1:11 Error while parsing string: expected space or tab, saw '\\u00A0'"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_verdict(c.text), c.expected) << c.text;
}

// The characters handed over as escapes are exactly those the reader takes for blanks; its test
// answers for every character (none reaches a branch it takes to be impossible).
TEST(TomlGuard, TheReadersBlanksBeyondAscii) {
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(hv::core::toml_reader_takes_for_blank(c), toml::impl::is_non_ascii_horizontal_whitespace(c))
        << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace

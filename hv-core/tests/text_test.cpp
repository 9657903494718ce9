#include <gtest/gtest.h>

#include <string>

#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace {

using hv::core::char_count;
using hv::core::decode_utf8;
using hv::core::is_valid_utf8;
using hv::core::quoted;
using hv::core::quoted_char;
using hv::core::to_valid_utf8;

TEST(Quoted, EscapesAndPassesThrough) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"it's", R"("it's")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},                        // C1 control
      {"e\xCC\x81", R"("e\u{301}")"},                     // combining acute accent
      {"a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},           // zero width space (format)
      {"\xE2\x80\xA8", R"("\u{2028}")"},                  // line separator
      {"\xC2\xA0", R"("\u{a0}")"},                        // no-break space
      {"\xEE\x80\x80", R"("\u{e000}")"},                  // private use
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},            // unassigned (noncharacter)
      {"\xE2\x80\x8C", R"("\u{200c}")"},                  // ZWNJ: Grapheme_Extend
      {"\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD", "\"\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\""},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},             // invalid byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.in), c.out) << c.out;
  }
}

// The one escaping rule of text output, as the text writer applies it to every text.
TEST(ControlEscapes, TextWriterShowsEveryControlAndKeepsLines) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain \xC3\xA9\xE2\x82\xAC", "plain \xC3\xA9\xE2\x82\xAC"},
      {"a\x1b[2Jb\x07", R"(a\u{1b}[2Jb\u{7})"},                // a login's display name
      {"del\x7f", R"(del\u{7f})"},                                // DEL
      {"\xC2\x9B" "31m\xC2\x85", R"(\u{9b}31m\u{85})"},          // C1 as UTF-8
      {"\x9B" "31m\xA0\xFF", "\\x9b31m\xA0\xFF"},                 // a lone C1 byte; other broken bytes stay
      {"\xC2\xA0no-break", "\xC2\xA0no-break"},                  // U+00A0 is no control
      {"l1\r\nl2\n\tx", "l1\r\nl2\n\tx"},                         // line ends and tabs stay
      {"cr\rend\r", R"(cr\rend\r)"},                               // a lone CR does not
      {std::string("warning: step 3: uploads a\0b\x1b]0;t\x07", 34),  // a recording's text
       R"(warning: step 3: uploads a\u{0}b\u{1b}]0;t\u{7})"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_unique<hv::core::StringWriter>();
    hv::core::StringWriter* text = sink.get();
    auto writer = hv::core::text_writer(hv::core::text_writer(std::move(sink)));  // twice: no change
    writer->write_all(c.in);
    EXPECT_EQ(text->text(), c.out) << c.out;
    EXPECT_EQ(hv::core::needs_control_escape(c.in, true), c.in != c.out) << c.out;
    text->clear();
    writer->write_raw(c.in);
    EXPECT_EQ(text->text(), c.in);
  }
  // Without kept lines, every line end and tab is escaped too (one-line cells).
  EXPECT_EQ(hv::core::escape_controls("a\r\n\tb\n", false), R"(a\r\n\tb\n)");
}

TEST(Quoted, SingleCharacterForm) {
  EXPECT_EQ(quoted_char(U'\''), R"('\'')");
  EXPECT_EQ(quoted_char(U'"'), R"('"')");
  EXPECT_EQ(quoted_char(U'\\'), R"('\\')");
  EXPECT_EQ(quoted_char(U'\n'), R"('\n')");
  EXPECT_EQ(quoted_char(U'x'), "'x'");
  EXPECT_EQ(quoted_char(0x301), R"('\u{301}')");
  EXPECT_EQ(quoted_char(0xD800), R"('\u{d800}')");
  EXPECT_EQ(quoted_char(0x110000), R"('\u{110000}')");
  EXPECT_EQ(quoted_char(0xE9), "'\xC3\xA9'");
}

TEST(Utf8, ValidityReplacementAndCounting) {
  const struct {
    std::string in;
    bool valid;
    std::string repaired;
    std::size_t chars;
  } cases[] = {
      {"", true, "", 0},
      {"a\xC3\xA9\xF0\x9F\x98\x80", true, "a\xC3\xA9\xF0\x9F\x98\x80", 3},
      {"\x80", false, "\xEF\xBF\xBD", 1},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},            // overlong
      {"\xE2\x82" "a", false, "\xEF\xBF\xBD" "a", 2},                 // truncated
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD", 1},                     // cut at the end
      // Past runs of eight ASCII bytes.
      {"abcdefghijklmnopq\x80", false, "abcdefghijklmnopq\xEF\xBF\xBD", 18},
      {"abcdefgh\xC3\xA9ijklmnopqrstuvw", true, "abcdefgh\xC3\xA9ijklmnopqrstuvw", 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << testing::PrintToString(c.in);
    EXPECT_EQ(char_count(c.in), c.chars) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, DecodeStep) {
  const std::string text = "\xE2\x82\xAC\xE2";
  auto ch = decode_utf8(text, 0);
  EXPECT_EQ(ch.code, U'\u20AC');
  EXPECT_EQ(ch.length, 3u);
  EXPECT_TRUE(ch.valid);
  ch = decode_utf8(text, 3);
  EXPECT_EQ(ch.code, 0xFFFDu);
  EXPECT_EQ(ch.length, 1u);
  EXPECT_FALSE(ch.valid);
  EXPECT_EQ(decode_utf8(text, 4).length, 0u);
}

}  // namespace

TEST(UnicodeClasses, PropertiesAndCategoriesBeyondAscii) {
  using namespace hv::core;
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00a0', U'\u2028', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'_', U'\u200b', U'\ufeff', U'\u001c'}) EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  // Alphabetic takes letters and some marks; numbers are Nd, Nl and No.
  EXPECT_TRUE(is_alphabetic(U'\u00e9'));
  EXPECT_TRUE(is_alphabetic(U'\u0345'));
  EXPECT_FALSE(is_alphabetic(U'7'));
  EXPECT_TRUE(is_numeric(U'\u0663'));
  EXPECT_TRUE(is_numeric(U'\u2163'));
  EXPECT_TRUE(is_numeric(U'\u00bd'));
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_TRUE(is_alphanumeric(U'\u2163'));
  EXPECT_FALSE(is_alphanumeric(U'-'));
}

TEST(UnicodeClasses, TrimsOfWhiteSpace) {
  using hv::core::trim_end_white_space;
  using hv::core::trim_white_space;
  EXPECT_EQ(trim_white_space("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_end_white_space("\u3000 a b\u00a0\n"), "\u3000 a b");
  EXPECT_EQ(trim_end_white_space("\u2028"), "");
  EXPECT_EQ(hv::core::trim_start_white_space("\u3000 a b\u00a0\n"), "a b\u00a0\n");
  EXPECT_EQ(hv::core::trim_start_white_space("\x80 a"), "\x80 a");
  // A stray byte is no white space: it and what stands before it stay.
  EXPECT_EQ(trim_end_white_space("a\u3000\x80"), "a\u3000\x80");
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
  // The ASCII trim leaves every other space.
  EXPECT_EQ(hv::core::trim_ascii_white_space("\v\f\r\n\t a\u00a0 \t"), "a\u00a0");
  EXPECT_EQ(hv::core::trim_ascii_white_space(" \n"), "");
}

TEST(TextForms, TomlBasicStringAndCaseMapping) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {"\x01\x7f", "\"\\u0001\\u007F\""},
      {"\xc2\x85 \xc3\xa9", "\"\\u0085 \xc3\xa9\""},  // C1 escaped, other non-ASCII kept
      {"a\xff", "\"a\xef\xbf\xbd\""},                 // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    std::string out;
    hv::core::append_toml_basic_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Full mappings may lengthen the text.
  EXPECT_EQ(hv::core::to_upper_full("stra\xc3\x9f" "e"), "STRASSE");
  EXPECT_EQ(hv::core::to_lower_full("\xc3\x84" "B"), "\xc3\xa4" "b");
  EXPECT_EQ(hv::core::to_lower_full(""), "");
}

namespace {

// Every byte: the sixteen digits of either case have their value, nothing else is a digit.
TEST(HexDigits, EveryByte) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::size_t lower = digits.find(hv::core::ascii_lower(c));
    const int want = lower != std::string::npos ? static_cast<int>(lower) : -1;
    EXPECT_EQ(hv::core::hex_digit_value(c), want) << b;
    EXPECT_EQ(hv::core::is_hex_digit(c), want >= 0) << b;
  }
}

}  // namespace

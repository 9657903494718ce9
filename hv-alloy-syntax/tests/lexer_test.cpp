/*
 * Checks lex_alloy and is_alloy_identifier, mostly with tables of source texts and expected
 * results. tokens_of flattens a token list into one string and lex_error reduces a failure to its
 * message, so a case is a plain pair of strings. Offsets and comments are checked on the result
 * itself, since the flattened form leaves them out.
 */
#include "hv/alloy/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::alloy {
namespace {

// "kind:text" per token, EndOfFile as "eof"; a "^" in front marks newline_before.
std::string tokens_of(const std::string& text) {
  std::string out;
  // Binding to a member of the returned temporary keeps the whole result alive for the loop.
  for (const AlloyToken& t : lex_alloy(text).tokens) {
    if (!out.empty()) out += ' ';
    if (t.newline_before) out += '^';
    switch (t.kind) {
      case AlloyToken::Kind::Identifier: out += "id:" + t.text; break;
      case AlloyToken::Kind::StringLiteral: out += "str:" + t.text; break;
      case AlloyToken::Kind::NumberLiteral: out += "num:" + t.text; break;
      case AlloyToken::Kind::Punctuation: out += t.text; break;
      case AlloyToken::Kind::EndOfFile: out += "eof"; break;
    }
  }
  return out;
}

// The message starts with "line:column: ", so the cases check the position along with the wording.
// Exceptions of other types pass through and fail the test.
std::string lex_error(const std::string& text) {
  try {
    lex_alloy(text);
  } catch (const AlloySyntaxError& e) {
    return e.message();
  }
  return "ok";
}

TEST(AlloyLexer, Tokens) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  // The first token carries "^" even with no line break before it, and a line break inside a block
  // comment counts for the token after it. There are no hexadecimal numbers: 0x1F splits into the
  // number 0 and the identifier x1F. A dot followed by a digit starts a number, so "a.5" is a and
  // .5.
  const std::vector<Case> cases = {
      {"", "^eof"},
      {"  // only a comment\n/* and\nanother */", "^eof"},
      {"a = 1 // x\nb = 2", "^id:a = num:1 ^id:b = num:2 ^eof"},
      {"a /* same line */ b /* two\nlines */ c", "^id:a id:b ^id:c ^eof"},
      {"1E5 1.e5 .5e-3 1. 10s", "^num:1E5 num:1.e5 num:.5e-3 num:1. num:10 id:s ^eof"},
      {"a.5 0x1F 1.foo", "^id:a num:.5 num:0 id:x1F num:1. id:foo ^eof"},
      {"a&&b||!c<=d>=e==f!=g", "^id:a && id:b || ! id:c <= id:d >= id:e == id:f != id:g ^eof"},
      {"{}[]()=,.:<>+-*/%^", "^{ } [ ] ( ) = , . : < > + - * / % ^ ^eof"},
      {"_ é a1 日本 x\u00b2", "^id:_ id:é id:a1 id:日本 id:x\u00b2 ^eof"},
      {"/*/ still open */x", "^id:x ^eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

TEST(AlloyLexer, TokenOffsetsAndComments) {
  const AlloyLexResult r = lex_alloy("a = \"é\" // note  \r\n//\n//   two\n");
  ASSERT_EQ(r.tokens.size(), 4u);
  // Offsets are in bytes and end is exclusive: the opening quote is byte 4, é takes bytes 5 and 6,
  // the closing quote is byte 7.
  EXPECT_EQ(r.tokens[2].start, 4u);
  EXPECT_EQ(r.tokens[2].end, 8u);  // the quotes and the two bytes of é
  // The end-of-file token covers no text.
  EXPECT_EQ(r.tokens[3].start, r.tokens[3].end);
  ASSERT_EQ(r.comments.size(), 3u);
  EXPECT_EQ(r.comments[0].offset, 9u);
  EXPECT_EQ(r.comments[0].text, "note");   // one leading space off, trailing space and CR off
  EXPECT_EQ(r.comments[1].text, "");
  EXPECT_EQ(r.comments[2].text, "  two");  // only one leading space is removed
}

TEST(AlloyLexer, Strings) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("a\"b\\c")", "a\"b\\c"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\u00e9\U0001F600\x41\101\000")", std::string("é😀AA") + '\0'},
      {"\"tab\there\"", "tab\there"},       // a raw tab stays a tab
      {"\"cr\rhere\"", "cr\rhere"},
      {"`raw \\n\r\nline`", "raw \\n\nline"},  // no escapes; carriage returns dropped
      {"`héllo`", "héllo"},
  };
  for (const Case& c : cases) {
    const AlloyLexResult r = lex_alloy(c.text);
    // The literal and the end-of-file token.
    ASSERT_EQ(r.tokens.size(), 2u) << c.text;
    EXPECT_EQ(r.tokens[0].kind, AlloyToken::Kind::StringLiteral);
    EXPECT_EQ(r.tokens[0].text, c.value) << c.text;
  }
}

TEST(AlloyLexer, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a = 1e", "1:5: exponent has no digits"},
      {"a = 1e+", "1:5: exponent has no digits"},
      {"1.eq", "1:1: exponent has no digits"},
      {"x = \"abc\ndef\"", "1:5: string literal not terminated"},
      {"x = \"abc", "1:5: string literal not terminated"},
      {"x = \"abc\\", "1:5: string literal not terminated"},
      {R"(x = "\q")", "1:6: unknown escape sequence"},
      {R"(x = "\x4")", "1:6: illegal character in escape sequence"},
      {R"(x = "\u12")", "1:6: illegal character in escape sequence"},
      {R"(x = "\18")", "1:6: illegal character in escape sequence"},
      {R"(x = "\xff")", "1:6: byte escapes above 0x7f are not supported"},
      {R"(x = "\200")", "1:6: byte escapes above 0x7f are not supported"},
      {R"(x = "\uD800")", "1:6: escape sequence is invalid Unicode code point"},
      {R"(x = "\U00110000")", "1:6: escape sequence is invalid Unicode code point"},
      {"x = `abc", "1:5: raw string literal not terminated"},
      {"a\n  /* open", "2:3: comment not terminated"},
      {"a # b", "1:3: illegal character '#'"},
      {"a&b", "1:2: illegal character '&'"},
      {"a |b", "1:3: illegal character '|'"},
      {"a\vb", "1:2: illegal character '\\u{b}'"},
      {"é = \x01", "1:5: illegal character '\\u{1}'"},
      {"a = '", "1:5: illegal character '\\''"},
      {"a = \\", "1:5: illegal character '\\\\'"},
      {"a = \xc2\xa0", "1:5: illegal character '\\u{a0}'"},  // no-break space
      {"a = \u0301", "1:5: illegal character '\\u{301}'"},   // combining accent
      {"a = \u00b2", "1:5: illegal character '\u00b2'"},     // numeric, but cannot begin a token
      {"a = \"ok\" \xff", "1:10: invalid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex_error(c.text), c.error) << c.text;
}

TEST(AlloyLexer, Identifiers) {
  struct Case {
    std::string text;
    bool identifier;
  };
  // A letter or underscore must come first; digits, including those outside ASCII, may only
  // follow. A dotted name is not one identifier, and a byte that is not UTF-8 rules the text out.
  const std::vector<Case> cases = {
      {"", false},   {"1a", false}, {"a-b", false}, {"a.b", false}, {"a b", false},
      {"_", true},   {"a1", true},  {"é", true},    {"Zürich", true}, {"x\u0663", true},
      {"\u0663", false},  // an Arabic-Indic digit is numeric, not a start
      {"a\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_alloy_identifier(c.text), c.identifier) << c.text;
}

}  // namespace
}  // namespace hv::alloy

/*
 * Checks glob patterns in two steps: compile_glob turns the pattern into tokens or throws
 * GlobError, and glob_match runs those tokens against a text. A match has to cover the whole text,
 * and characters are counted as UTF-8 characters, not bytes. The remaining tests look at the
 * compiled tokens, the exact error messages and the time taken on long texts.
 */
#include <gtest/gtest.h>

#include "hv/core/glob.hpp"

namespace {

using hv::core::compile_glob;
using hv::core::glob_match;
using hv::core::GlobError;
using hv::core::GlobToken;

// With fold set, ASCII letters match in either case; other letters still have to be equal.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool fold;
  bool expected;
};

// A star also runs across a slash, so *.log takes x/y.log. In a class, "]" is literal when it
// comes first, and "-" when it cannot form a range: [a-c-e] is a to c, a hyphen and e, so d fails.
// An escaped "]" may start a range: [\]-a] runs from 0x5D to 0x61 and takes "_" (0x5F). Folding
// comes before negation, so [!a-z] refuses Q when fold is set.
TEST(Glob, Matching) {
  const MatchCase cases[] = {
      // anchoring, empty texts and stars
      {"", "", false, true},
      {"", "a", false, false},
      {"*", "", false, true},
      {"*", "anything at all", false, true},
      {"**", "", false, true},
      {"**", "xyz", false, true},
      {"?", "", false, false},
      {"?", "a", false, true},
      {"?", "ab", false, false},
      {"?", "\xC3\xA9", false, true},  // é is one character
      {"a?c", "a\xC3\xA9" "c", false, true},
      {"abc", "abc", false, true},
      {"abc", "abcd", false, false},
      {"abc", "xabc", false, false},
      {"a*c", "ac", false, true},
      {"a*c", "abc", false, true},
      {"a*c", "abbbc", false, true},
      {"a*c", "abcd", false, false},
      {"a*b*c", "aXbYc", false, true},
      {"a*b*c", "abc", false, true},
      {"a*b*c", "acb", false, false},
      {"*a", "aa", false, true},
      {"*ab", "aab", false, true},
      {"*.log", ".log", false, true},
      {"*.log", "x/y.log", false, true},
      {"a.b", "aXb", false, false},
      {"*?", "", false, false},
      // escapes
      {"\\*", "*", false, true},
      {"\\*", "a", false, false},
      {"a\\?", "a?", false, true},
      {"\\\\", "\\", false, true},
      // classes
      {"[abc]", "b", false, true},
      {"[abc]", "d", false, false},
      {"[!abc]", "d", false, true},
      {"[!abc]", "b", false, false},
      {"[a-z]", "m", false, true},
      {"[a-z]", "M", false, false},
      {"[a-]", "a", false, true},
      {"[a-]", "-", false, true},
      {"[a-]", "b", false, false},
      {"[-a]", "-", false, true},
      {"[-a]", "a", false, true},
      {"[]]", "]", false, true},
      {"[!]]", "]", false, false},
      {"[!]]", "x", false, true},
      {"[^a]", "^", false, true},
      {"[^a]", "a", false, true},
      {"[^a]", "b", false, false},
      {"[a-a]", "a", false, true},
      {"[a-c-e]", "-", false, true},
      {"[a-c-e]", "d", false, false},
      {"[*?[!]", "[", false, true},
      {"[\\]]", "]", false, true},
      {"[\\]-a]", "_", false, true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", false, true},
      {"]", "]", false, true},
      // ASCII case folding
      {"ABC", "abc", false, false},
      {"ABC", "abc", true, true},
      {"abc", "ABC", true, true},
      {"[a-z]", "Q", true, true},
      {"[A-Z]", "q", true, true},
      {"[!a-z]", "Q", true, false},
      {"\xC3\x89", "\xC3\xA9", true, false},  // É and é are not folded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
    EXPECT_EQ(glob_match(compile_glob(c.pattern), c.text, c.fold), c.expected);
  }
}

// Neighbouring stars become one AnyRun, so a**b*** compiles to four tokens: a, run, b, run. The
// text keeps the pattern as it was written.
TEST(Glob, CompileKeepsTextAndCollapsesStars) {
  const auto p = compile_glob("a**b***");
  EXPECT_EQ(p.text, "a**b***");
  ASSERT_EQ(p.tokens.size(), 4u);
  EXPECT_EQ(p.tokens[1].kind, GlobToken::Kind::AnyRun);
  EXPECT_EQ(p.tokens[3].kind, GlobToken::Kind::AnyRun);
  EXPECT_EQ(compile_glob("**").tokens.size(), 1u);
  EXPECT_TRUE(compile_glob("").tokens.empty());
}

// "[]" and "[!]" are unterminated because the "]" there is the first member of the class, not its
// end. A backslash at the very end is reported as such even inside an open class.
TEST(Glob, CompileErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc\\", "trailing backslash"},
      {"[a\\", "trailing backslash"},
      {"[a-\\", "trailing backslash"},
      {"[", "unterminated ["},
      {"[!", "unterminated ["},
      {"[abc", "unterminated ["},
      {"[]", "unterminated ["},
      {"[!]", "unterminated ["},
      {"[a-", "unterminated ["},
      {"[z-a]", "reversed range z-a"},
      {"[\xC3\xA9-a]", "reversed range \xC3\xA9-a"},
  };
  for (const auto& [pattern, message] : cases) {
    SCOPED_TRACE(pattern);
    try {
      compile_glob(pattern);
      ADD_FAILURE() << "compiled";
    } catch (const GlobError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(Glob, LongTextsStayQuick) {
  // The single backtrack point keeps this proportional to pattern times text length.
  const std::string text(20000, 'a');
  // The text has no b, so this can fail only once the search is exhausted. Trying each placement
  // of the five a's would mean about 20000^5 / 120, or 2.7e19 attempts, and the test would never
  // finish.
  EXPECT_FALSE(glob_match(compile_glob("*a*a*a*a*a*b"), text));
  // The same text without the final b in the pattern matches, so the failure above is due to the b
  // and not to the length.
  EXPECT_TRUE(glob_match(compile_glob("*a*a*a*a*a"), text));
}

}  // namespace

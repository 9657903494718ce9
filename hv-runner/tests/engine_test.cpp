/*
 * Tests the check that compiles a script without running it, and the helpers that turn a thrown
 * value into a message with line and column. Apart from the refused NUL byte, the expected syntax
 * messages are the JavaScript engine's own words, so these tests are tied to its wording.
 */
#include <gtest/gtest.h>

#include "hv/runner/engine.hpp"

namespace {

using namespace hv::runner;

TEST(SyntaxCheck, ValidScriptsCompileWithoutRunning) {
  // Calls of functions that do not exist, and a loop that would never end, only compile.
  EXPECT_EQ(syntax_check_script(""), std::nullopt);
  // The loop would hang the test if the script were run.
  EXPECT_EQ(syntax_check_script("missing();\nwhile (true) {}\n"), std::nullopt);
  // A global script, not strict: sloppy-mode forms pass.
  EXPECT_EQ(syntax_check_script("with (o) { x = 010; }"), std::nullopt);
}

TEST(SyntaxCheck, ErrorsCarryNameMessageLineAndColumn) {
  struct Case {
    std::string script;
    std::uint32_t line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"let x = ;", 1, "SyntaxError: expected expression, got ';'"},
      {"a();\n\nawait b();", 3,
       "SyntaxError: await is only valid in async functions, async generators and modules"},
      {"import x from 'y';", 1,
       "SyntaxError: import declarations may only appear at top level of a module"},
      {"\nexport const a = 1;", 2,
       "SyntaxError: export declarations may only appear at top level of a module"},
      {"x = \"\xff\";", 1, "SyntaxError: 0xFF byte doesn't begin a valid UTF-8 code point"},
  };
  for (const auto& c : cases) {
    auto e = syntax_check_script(c.script);
    ASSERT_TRUE(e) << c.script;
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(e->line, c.line) << c.script;
  }
  auto e = syntax_check_script("let x = ;");
  ASSERT_TRUE(e);
  // Columns count from 1: the semicolon is the ninth character of the script.
  EXPECT_EQ(e->column, 9u);
}

TEST(SyntaxCheck, NulByteIsRefusedBeforeTheEngine) {
  // The explicit length keeps the bytes after the NUL. There is no position to report, so line and
  // column are empty.
  EXPECT_EQ(syntax_check_script(std::string("a\0b", 3)),
            (ScriptSyntaxError{std::nullopt, std::nullopt, "script contains a NUL byte"}));
}

TEST(SyntaxCheck, DeepNestingIsAnErrorNotACrash) {
  // 200000 open brackets exceed the parser's nesting limit, which must come back as an ordinary
  // error.
  auto e = syntax_check_script("x = " + std::string(200000, '['));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "InternalError: too much recursion");
}

TEST(FormatUncaughtError, NameMessageAndLineSources) {
  using Kind = ThrownValue::Kind;
  struct Case {
    ThrownValue thrown;
    ScriptSyntaxError expected;
  };
  const std::vector<Case> cases = {
      {{Kind::ErrorObject, "bad", "SyntaxError", "", 4, std::nullopt}, {4, std::nullopt, "SyntaxError: bad"}},
      {{Kind::ErrorObject, "bad", "Error", "@test.js:7:2\n", 4, 3}, {7, 3, "bad"}},
      {{Kind::ErrorObject, "bad", "", std::nullopt, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, "bad"}},
      {{Kind::ErrorObject, "", std::nullopt, "f@other.js:9\n", 2, std::nullopt}, {2, std::nullopt, ""}},
      {{Kind::String, "out of memory", {}, {}, {}, {}}, {std::nullopt, std::nullopt, "out of memory"}},
      {{Kind::Other, "int", {}, {}, {}, {}}, {std::nullopt, std::nullopt, "uncaught int"}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_uncaught_error(c.thrown), c.expected) << c.thrown.message;
}

// The first test.js: decides, even when no digits follow and a later one has them. 4294967295 is
// the largest 32-bit value; one more gives no line instead of wrapping to 0.
TEST(LineFromStack, FirstOccurrenceDigitsOnly) {
  EXPECT_EQ(line_from_stack("@test.js:12:5"), 12u);
  EXPECT_EQ(line_from_stack("a@test.js:x\nb@test.js:3"), std::nullopt);
  EXPECT_EQ(line_from_stack("test.js:4294967295"), 4294967295u);
  EXPECT_EQ(line_from_stack("test.js:4294967296"), std::nullopt);
  EXPECT_EQ(line_from_stack("test.js 5"), std::nullopt);
  EXPECT_EQ(line_from_stack(""), std::nullopt);
}

}  // namespace

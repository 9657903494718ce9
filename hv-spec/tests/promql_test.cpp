/*
 * Pins down which PromQL texts are accepted, what type they yield, and the exact message and
 * position of a refusal. check_promql returns an empty optional for an accepted text and the
 * message otherwise, while parse_promql returns the PromqlType and throws PromqlError. The tests
 * share no state. Messages are compared in full, so a change to the wording or column of an error
 * means changing the tables here.
 */
#include "hv/spec/promql.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::spec {
namespace {

TEST(Promql, AcceptsTheGrammar) {
  // Several entries hold a form that is easy to lose: a comma left before a closing bracket,
  // grouping written before or after the arguments, an empty on () list, a signed offset.
  const char* cases[] = {
      "1", "-1.5e3", "0x1F", "Inf", "-NaN", "5m", "\"a\\n\"", "'x'", "`raw\\`",
      "up", "up{job=\"a\", instance!~\"b.*\",}", "{__name__=~\"up|down\"}", "{\"my.metric\"}",
      "rate(http_requests_total{code=~\"5..\"}[5m])",
      "http_requests_total offset -5m @ 1609746000",
      "rate(x[1h30m] offset 1d @ start())",
      "max_over_time(deriv(rate(x[1m])[5m:1m])[10m:])",
      "sum by (job) (rate(x[5m]))", "sum(rate(x[5m])) without (instance,)",
      "topk(3, x)", "count_values(\"v\", x)", "quantile(0.9, x) by (a)",
      "a + b * c ^ d ^ e", "-a ^ 2", "1 + -2", "a > bool 1", "1 == bool 2",
      "a * on (host) group_left (team) b", "a / ignoring (x) group_right b",
      "a and on () b or c unless d", "atan2(1, 2)" /* function-style is not PromQL */,
  };
  for (const char* text : cases) {
    auto result = check_promql(text);
    // This one entry must be refused, so the expectation is turned round: a value in the result is
    // the error message. Building a std::string compares the characters and not the pointers.
    if (std::string(text) == "atan2(1, 2)") {
      EXPECT_TRUE(result.has_value()) << text;
    } else {
      EXPECT_FALSE(result.has_value()) << text << ": " << result.value_or("");
    }
  }
  // As an infix operator between two vectors the same atan2 is accepted.
  EXPECT_EQ(parse_promql("a atan2 b"), PromqlType::InstantVector);
  EXPECT_EQ(parse_promql("time() * 2"), PromqlType::Scalar);
  EXPECT_EQ(parse_promql("x[5m]"), PromqlType::RangeVector);
  EXPECT_EQ(parse_promql("label_join(x, \"d\", \",\", \"a\", \"b\", \"c\")"),
            PromqlType::InstantVector);
  EXPECT_EQ(parse_promql("day_of_week()"), PromqlType::InstantVector);
  // label_join needs no source label; a number too small for a double reads as zero.
  EXPECT_EQ(parse_promql("label_join(up, \"foo\", \",\")"), PromqlType::InstantVector);
  // 0x7fffffffffffffff is 2^63 - 1, the largest signed 64-bit value; one more is refused as out of
  // range in RefusesWithAPosition, and so is 1e400.
  EXPECT_EQ(parse_promql("1e-400 + 0x7fffffffffffffff"), PromqlType::Scalar);
  // A comment runs to the end of its line.
  EXPECT_EQ(parse_promql("up # the targets\n + 1"), PromqlType::InstantVector);
}

TEST(Promql, NamesKeywordsAndTypes) {
  struct Case {
    const char* text;
    PromqlType type;
  };
  // The outermost construct decides the type: a range in brackets gives a RangeVector even around
  // a call, as in (rate(x[5m]))[10m:1m], and a bool comparison between numbers stays Scalar.
  const Case cases[] = {
      // Recording-rule names hold colons, also at the start; between brackets ':' splits a
      // subquery's range and step.
      {"level:metric:rate5m{a=\"b\"}[5m]", PromqlType::RangeVector},
      {":x", PromqlType::InstantVector},
      {"x[300:60]", PromqlType::RangeVector},
      // Keywords are case-insensitive and may name labels; function names are not keywords.
      {"SUM BY (on, offset) (x{by=\"1\", bool=\"2\"}) Or y", PromqlType::InstantVector},
      {"rate", PromqlType::InstantVector},
      {"x OFFSET 1h30m @ END()", PromqlType::InstantVector},
      {"foo{\"label.with.dot\"=\"x\"} * ignoring () group_right (a, b,) bar", PromqlType::InstantVector},
      {"sum by (\"a.b\") (x)", PromqlType::InstantVector},
      {"1 < bool 2 == bool 3", PromqlType::Scalar},
      {"-2 ^ 2", PromqlType::Scalar},
      {"(rate(x[5m]))[10m:1m] @ 100", PromqlType::RangeVector},
      {".5 + 5. + 1E-3 + 0xff", PromqlType::Scalar},
      {"'\\''", PromqlType::String},
      {"\"\\u00e9\\x41\\101\"", PromqlType::String},
      {"`two\nlines`", PromqlType::String},
      {"count_values by (a) (\"v\", x) unless on (a) y", PromqlType::InstantVector},
      {"round(x)", PromqlType::InstantVector},
      {"sort_by_label(x, \"a\", \"b\")", PromqlType::InstantVector},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_promql(c.text), std::nullopt) << c.text;
    // The type is asked for after the text has been accepted, because parse_promql throws on a
    // refusal and the exception would end the test before the remaining rows had run.
    if (!check_promql(c.text)) EXPECT_EQ(parse_promql(c.text), c.type) << c.text;
  }

  // Columns count from 1 and point at the token that breaks the rule: in x[5m][5m] the first five
  // characters are a valid selector, so the second bracket at column 6 is named. When the text
  // ends too early, the column is one past it: x offset has 8 characters and fails at column 9.
  const std::pair<const char*, const char*> refused[] = {
      {"RATE(x[5m])", "unknown function with name \"RATE\" at line 1 column 1"},
      {"x[5m][5m]", "a range vector cannot be selected from again at line 1 column 6"},
      {"sum(x) offset 5m",
       "offset modifier must be preceded by an instant vector selector or range vector selector "
       "or a subquery at line 1 column 8"},
      {"x @ start() @ end()", "@ <timestamp> may not be set multiple times at line 1 column 13"},
      {"x[-5m]", "unexpected \"-\", expected a range duration at line 1 column 3"},
      {"x offset", "unexpected end of input, expected an offset duration at line 1 column 9"},
      {"{__name__=\"up\", __name__=\"down\"}", "metric name must not be set twice at line 1 column 17"},
      {"label_join(x)", "too few arguments for function \"label_join\", expected 3 at line 1 column 13"},
      {"x{a=\"b\" b=\"c\"}", "unexpected \"b\", expected \",\" or \"}\" at line 1 column 9"},
      {"\"a\nb\"", "line feed in a quoted string at line 1 column 3"},
      {"\"\\q\"", "unknown escape sequence at line 1 column 2"},
      {"x + \xcf\x80", "unexpected character '\xcf\x80' at line 1 column 5"},
      {"sum(x) without (a) by (b)", "aggregation grouping may not be given twice at line 1 column 20"},
      // A type error is reported only when the whole text parses.
      {"vector(\"a\") + (1", "unexpected end of input, expected \")\" at line 1 column 17"},
      {"vector(\"a\") + x[5m]",
       "expected type scalar in call to function \"vector\", got string at line 1 column 8"},
  };
  for (const auto& [text, message] : refused) {
    // An accepted text turns into a marker that matches no message, so a row that wrongly parses
    // shows as a plain mismatch.
    EXPECT_EQ(check_promql(text).value_or("(accepted)"), message) << text;
  }
  try {
    parse_promql("up\n  and 1");
    ADD_FAILURE() << "accepted";
  } catch (const PromqlError& e) {
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 3u);
  }
}

TEST(Promql, RefusesWithAPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A wrong argument type points at the argument, column 6 in rate(x), and a rule about an
  // operator points at the operator, column 3 in 1 > 2. {job=~".*"} is refused like {} because the
  // pattern also matches an empty value. x[5s1m] fails because units must run from large to small,
  // as in 1h30m.
  const Case cases[] = {
      {"", "unexpected end of input, expected an expression at line 1 column 1"},
      {"(up", "unexpected end of input, expected \")\" at line 1 column 4"},
      {"up)", "unexpected \")\" at line 1 column 3"},
      {"sum(x) by (a) by (b)", "aggregation grouping may not be given twice at line 1 column 15"},
      {"up{job=\"a\"", "unexpected end of input, expected \",\" or \"}\" at line 1 column 11"},
      {"up{job=~\"(\"}", "invalid regular expression: missing ): ( at line 1 column 9"},
      {"{}", "vector selector must contain at least one non-empty matcher at line 1 column 1"},
      {"{job=~\".*\"}", "vector selector must contain at least one non-empty matcher at line 1 column 1"},
      {"rate(x)", "expected type range vector in call to function \"rate\", got instant vector at line 1 column 6"},
      {"foo(x)", "unknown function with name \"foo\" at line 1 column 1"},
      {"abs(x, y)", "too many arguments for function \"abs\" at line 1 column 8"},
      {"x[5m] + 1", "binary expression must contain only scalar and instant vector types at line 1 column 1"},
      {"rate(x)[5m]", "ranges only allowed for vector selectors at line 1 column 8"},
      {"1 > 2", "comparisons between scalars must use BOOL modifier at line 1 column 3"},
      {"a + bool b", "bool modifier can only be used on comparison operators at line 1 column 5"},
      {"1 and x", "set operator \"and\" not allowed in binary scalar expression at line 1 column 3"},
      {"a and on (x) group_left b", "no grouping allowed for \"and\" operation at line 1 column 14"},
      {"x offset 5m offset 1m", "offset may not be set multiple times at line 1 column 13"},
      {"x[5x]", "bad number or duration syntax at line 1 column 3"},
      {"x[5s1m]", "bad number or duration syntax at line 1 column 3"},
      {"\"abc", "unterminated string at line 1 column 1"},
      {"up\n  + $", "unexpected character '$' at line 2 column 5"},
      {"topk(x)", "unexpected \")\", expected \",\" at line 1 column 7"},
      {"-\"a\"", "unary expression only allowed on expressions of type scalar or instant vector at line 1 column 2"},
      {"sum(rate(x[5m])", "unexpected end of input, expected \")\" at line 1 column 16"},
      // Group modifiers only after on or ignoring; numbers must fit their type.
      {"a + group_left b", "unexpected \"group_left\", expected on or ignoring before it at line 1 column 5"},
      {"a * GROUP_RIGHT (x) b", "unexpected \"GROUP_RIGHT\", expected on or ignoring before it at line 1 column 5"},
      {"1e400", "number out of range at line 1 column 1"},
      {"time() + 1e400", "number out of range at line 1 column 10"},
      {"0x8000000000000000", "number out of range at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_promql(c.text).value_or("(accepted)"), c.message) << c.text;
  }
}

TEST(Promql, DeepNestingIsAnErrorNotACrash) {
  // Parentheses, unary minus and calls each nest far beyond the limit of 256 levels, and must come
  // back as an ordinary message instead of using up the stack.
  for (const std::string& text :
       {std::string(262144, '('), std::string(100000, '-') + "1",
        [] {
          std::string s;
          for (int i = 0; i < 5000; ++i) s += "abs(";
          return s;
        }()}) {
    auto result = check_promql(text);
    ASSERT_TRUE(result.has_value());
  }
  EXPECT_EQ(check_promql(std::string(262144, '(')).value(),
            "expression nests more than 256 levels at line 1 column 256");
  // The level too deep is named where it opens, whatever opens it.
  std::string calls;
  // Each abs( is four characters long and its level opens at the parenthesis, so the 256th is at
  // column 4 * 256 = 1024. A minus opens a level with one character, which gives column 256 below.
  for (int i = 0; i < 300; ++i) calls += "abs(";
  EXPECT_EQ(check_promql(calls).value(),
            "expression nests more than 256 levels at line 1 column 1024");
  EXPECT_EQ(check_promql(std::string(300, '-') + "1").value(),
            "expression nests more than 256 levels at line 1 column 256");
  // The power operator groups to the right, so 1 ^ 1 ^ 1 reads as 1 ^ (1 ^ 1) and each further
  // operator nests one deeper, without a parenthesis.
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += " ^ 1";
  EXPECT_TRUE(check_promql(chain).has_value());
  // Long flat chains are fine: only nesting counts.
  std::string flat = "x";
  // Addition groups to the left, so a longer chain does not count as deeper nesting.
  for (int i = 0; i < 20000; ++i) flat += " + x";
  EXPECT_FALSE(check_promql(flat).has_value());
  std::string nested(200, '(');
  nested += "1" + std::string(200, ')');
  EXPECT_FALSE(check_promql(nested).has_value());
}

}  // namespace
}  // namespace hv::spec

#include "hv/spec/promql.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::spec {
namespace {

TEST(Promql, DISABLED_AcceptsTheGrammar) {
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
    if (std::string(text) == "atan2(1, 2)") {
      EXPECT_TRUE(result.has_value()) << text;
    } else {
      EXPECT_FALSE(result.has_value()) << text << ": " << result.value_or("");
    }
  }
  EXPECT_EQ(parse_promql("a atan2 b"), PromqlType::InstantVector);
  EXPECT_EQ(parse_promql("time() * 2"), PromqlType::Scalar);
  EXPECT_EQ(parse_promql("x[5m]"), PromqlType::RangeVector);
  EXPECT_EQ(parse_promql("label_join(x, \"d\", \",\", \"a\", \"b\", \"c\")"),
            PromqlType::InstantVector);
  EXPECT_EQ(parse_promql("day_of_week()"), PromqlType::InstantVector);
  // A comment runs to the end of its line.
  EXPECT_EQ(parse_promql("up # the targets\n + 1"), PromqlType::InstantVector);
}

TEST(Promql, DISABLED_RefusesWithAPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_promql(c.text).value_or("(accepted)"), c.message) << c.text;
  }
}

TEST(Promql, DISABLED_DeepNestingIsAnErrorNotACrash) {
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
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += " ^ 1";
  EXPECT_TRUE(check_promql(chain).has_value());
  // Long flat chains are fine: only nesting counts.
  std::string flat = "x";
  for (int i = 0; i < 20000; ++i) flat += " + x";
  EXPECT_FALSE(check_promql(flat).has_value());
  std::string nested(200, '(');
  nested += "1" + std::string(200, ')');
  EXPECT_FALSE(check_promql(nested).has_value());
}

}  // namespace
}  // namespace hv::spec

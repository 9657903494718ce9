/*
 * Pins the checks made on a parsed Logstash configuration, by comparing the outcome of
 * parse_outcome with an exact text: "ok", or the first problem with its line and column. The cases
 * come in near pairs, one refused and one accepted, so that together they mark where each rule
 * ends. The positions matter as much as the words, since a check may point at a plugin, an
 * attribute or an operand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/lscl/config.hpp"
#include "support.hpp"

namespace {

using namespace hv::lscl;

using hv::lscl::testing::parse_outcome;

struct Case {
  std::string text;
  std::string result;
};

// The configuration text is added to a failure, since all cases of a table share this one line.
// With escapes off, a backslash in a string stays an ordinary character.
void run(const std::vector<Case>& cases, bool escapes = false) {
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.text, escapes), c.result) << c.text;
}

// A repeated codec is accepted in an input or output only when the codecs are bare names and all
// the same; two equal codecs with blocks are refused. Filters are not held to this rule.
TEST(LsclChecks, PluginNamesAndCodecs) {
  run({
      {"input { 'x' {} }", "Couldn't find any plugin named 'x' at line 1, column 9"},
      {"filter { if [a] { \"m\" {} } }",
       "Couldn't find any plugin named \"m\" at line 1, column 19"},
      {"output { s { codec => \"c\" {} } }",
       "Couldn't find any plugin named \"c\" at line 1, column 23"},
      {"input { s { codec => json codec => json } }", "ok"},
      {"input { s {\n codec => json\n codec => plain } }",
       "Multiple codec blocks found for the input plugin s at line 3, column 2"},
      // The error stands at the second codec even when the third one differs.
      {"output { s { codec => json codec => json codec => plain } }",
       "Multiple codec blocks found for the output plugin s at line 1, column 28"},
      {"input { s { codec => json {} codec => json {} } }",
       "Multiple codec blocks found for the input plugin s at line 1, column 30"},
      {"filter { s { codec => json codec => plain } }", "ok"},
  });
}

// Keys are compared as written, quotes included, so ab, "ab" and 'ab' are three keys. A bad number
// in a plugin is reported at its attribute (column 14 is the attribute's name), while one in a
// condition is reported at the number itself.
TEST(LsclChecks, HashKeysAndNumbers) {
  run({
      {"filter { m { h => { ab => 1 ab => 2 } } }",
       "Duplicate keys found in your configuration: [ab] at line 1, column 14"},
      {"filter { m { h => { ab => 1 \"ab\" => 2 'ab' => 3 } } }", "ok"},
      {"filter { m { h => { \"a\" => 1 \"a\" => 2 } } }",
       "Duplicate keys found in your configuration: [\"a\"] at line 1, column 14"},
      // A hash inside a plugin value reports the nearest attribute.
      {"filter { m { c => p { x => { kk => 1 kk => 1 } } } }",
       "Duplicate keys found in your configuration: [kk] at line 1, column 23"},
      {"filter { m { n => 1. } }", "invalid number 1. at line 1, column 14"},
      {"filter { m { n => [08] } }", "invalid number 08 at line 1, column 14"},
      {"filter { m { n => -08 } }", "invalid number -08 at line 1, column 14"},
      {"filter { m { h => { 08 => 1 } } }", "invalid number 08 at line 1, column 14"},
      {"filter { m { a => 010 b => 0 c => -0.5 d => 0.8 } }", "ok"},
      {"filter { if [a] == 09 { } }", "invalid number 09 at line 1, column 20"},
  });
}

// Parentheses open a group of their own, so xor may stand beside or only across them. The error
// names the xor or nand but points at the first operand of its group: column 22 is the [a] inside
// the parentheses, not the [x] before them.
TEST(LsclChecks, Conditions) {
  run({
      {"filter { if [a] and [b] and [c] { } }", "ok"},
      {"filter { if [a] xor [b] { } }", "ok"},
      {"filter { if [a] xor [b] xor [c] { } }",
       "Unexpected operator xor: xor and nand cannot be combined with another boolean operator "
       "without parentheses at line 1, column 13"},
      {"filter { if [a] and [b] nand [c] { } }",
       "Unexpected operator nand: xor and nand cannot be combined with another boolean "
       "operator without parentheses at line 1, column 13"},
      {"filter { if ([a] xor [b]) or [c] { } }", "ok"},
      {"filter { if [x] or ( [a] xor [b] or [c]) { } }",
       "Unexpected operator xor: xor and nand cannot be combined with another boolean operator "
       "without parentheses at line 1, column 22"},
      {"filter { if [1, 2] =~ /x/ { } }",
       "Expected a selector, not an array at line 1, column 13"},
      {"filter { if fn() =~ /x/ { } }",
       "Expected a selector, not a method call at line 1, column 13"},
      {"filter { if /a/ =~ /x/ { } }", "Expected a selector, not a regexp at line 1, column 13"},
      {"filter { if \"s\" =~ /x/ { } }", "ok"},
      // Values inside an array operand are not looked at.
      {"filter { if [a] in [1., {kk=>1 kk=>2}] { } }", "ok"},
  });
}

// Ids are compared by their text without quotes and across sections, so ab equals "ab" and 1
// equals '1'. The error points at the name of the second plugin.
TEST(LsclChecks, DuplicateIds) {
  run({
      {"input { a { id => ab } }\nfilter { if [x] { b { id => \"ab\" } } }",
       "Config has duplicate Ids: ab at line 2, column 19"},
      {"filter { a { id => 1 } b { id => '1' } }",
       "Config has duplicate Ids: 1 at line 1, column 24"},
      // Two ids on one plugin take it out of the check; codec values take no part.
      {"filter { a { id => xx id => yy } b { id => xx } }", "ok"},
      {"output { a { codec => c { id => xx } } b { id => xx } }", "ok"},
      {"filter { a { id => \"t\\tx\" } b { id => \"t\tx\" } }", "ok"},
  });
  // With escapes on, the written \t becomes a tab and equals the raw tab of the other id. The same
  // input passes in the table above.
  EXPECT_EQ(parse_outcome("filter { a { id => \"t\\tx\" } b { id => \"t\tx\" } }", true),
            "Config has duplicate Ids: t\tx at line 1, column 29");
}

TEST(LsclChecks, FirstProblemInWalkOrder) {
  // The condition of a branch comes before the plugins it guards, a plugin's own checks
  // before its id.
  EXPECT_EQ(parse_outcome("filter { a { id => xx } if [a] xor [b] xor [c] { a { id => xx n => 1. } } }"),
            "Unexpected operator xor: xor and nand cannot be combined with another boolean "
            "operator without parentheses at line 1, column 28");
  // The id stands before the number in the text, yet the number at column 38 is reported and not
  // the duplicate id.
  EXPECT_EQ(parse_outcome("filter { a { id => xx } a { id => xx n => 1. } }"),
            "invalid number 1. at line 1, column 38");
}

}  // namespace

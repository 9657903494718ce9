#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/lscl/config.hpp"
#include "support.hpp"

namespace {

using namespace hv::lscl;

using hv::lscl::testing::parse_outcome;

const LsclPlugin& plugin_at(const LsclConfig& c, std::size_t section, std::size_t item) {
  return std::get<LsclPlugin>(c.sections.at(section).items.at(item).node);
}

const LsclValue& first_value(const std::string& text) {
  static LsclConfig keep;
  keep = parse_lscl_config(text, false);
  return plugin_at(keep, 0, 0).attributes.at(0).value;
}

TEST(LsclParser, ReadsSectionsPluginsAndValues) {
  const std::string text =
      "# pipeline\n"
      "input { beats { port => 5044 'ssl' => true } }\n"
      "filter {\n"
      "  mutate {\n"
      "    add_field => { \"a\" => \"x\\\"y\" bb => 'it\\'s' 10 => -1.5 }\n"
      "    remove_field => [\"agent\", [1, 2], {}]\n"
      "    codec => json { charset => \"UTF-8\" }\n"
      "  }\n"
      "}\n"
      "filter{mutate{}}\n"
      "output { stdout {} }  # trailing comment without a line break";
  const LsclConfig c = parse_lscl_config(text, false);
  ASSERT_EQ(c.sections.size(), 4u);
  EXPECT_EQ(c.sections[0].kind, LsclSectionKind::Input);
  EXPECT_EQ(c.sections[1].kind, LsclSectionKind::Filter);
  EXPECT_EQ(c.sections[2].kind, LsclSectionKind::Filter);
  EXPECT_EQ(c.sections[3].kind, LsclSectionKind::Output);

  const LsclPlugin& beats = plugin_at(c, 0, 0);
  EXPECT_EQ(beats.name, "beats");
  EXPECT_EQ(beats.position, text.find("beats"));
  ASSERT_EQ(beats.attributes.size(), 2u);
  EXPECT_EQ(beats.attributes[0].value.kind, LsclValue::Kind::Number);
  EXPECT_EQ(beats.attributes[0].value.text, "5044");
  EXPECT_EQ(beats.attributes[1].name, "ssl");  // quotes of a name removed
  EXPECT_EQ(beats.attributes[1].position, text.find("'ssl'"));
  EXPECT_EQ(beats.attributes[1].value.kind, LsclValue::Kind::Bareword);

  const LsclPlugin& mutate = plugin_at(c, 1, 0);
  const LsclValue& hash = mutate.attributes[0].value;
  ASSERT_EQ(hash.kind, LsclValue::Kind::Hash);
  ASSERT_EQ(hash.hash.size(), 3u);
  EXPECT_EQ(hash.hash[0].key.kind, LsclHashKey::Kind::String);
  EXPECT_EQ(hash.hash[0].value.text, "x\\\"y");  // raw, the escaped quote kept
  EXPECT_EQ(hash.hash[0].value.quote, '"');
  EXPECT_EQ(hash.hash[1].key.kind, LsclHashKey::Kind::Bareword);
  EXPECT_EQ(hash.hash[1].value.text, "it\\'s");  // a quote after a backslash is content
  EXPECT_EQ(hash.hash[2].key.kind, LsclHashKey::Kind::Number);
  EXPECT_EQ(hash.hash[2].value.text, "-1.5");
  const LsclValue& array = mutate.attributes[1].value;
  ASSERT_EQ(array.array.size(), 3u);
  EXPECT_EQ(array.array[1].array.size(), 2u);
  EXPECT_EQ(array.array[2].kind, LsclValue::Kind::Hash);
  const LsclValue& codec = mutate.attributes[2].value;
  ASSERT_EQ(codec.kind, LsclValue::Kind::Plugin);
  EXPECT_EQ(codec.plugin->name, "json");
  EXPECT_TRUE(plugin_at(c, 2, 0).attributes.empty());
}

TEST(LsclParser, OnlyCommentsIsEmpty) {
  EXPECT_TRUE(parse_lscl_config("", false).sections.empty());
  EXPECT_TRUE(parse_lscl_config("  # one\n# two\r\n  \n# last", false).sections.empty());
}

TEST(LsclParser, BranchesKeepConditionTexts) {
  const std::string text =
      "filter {\n"
      "  if [a] == 1 # why\n"
      "     and [b] { drop {} }\n"
      "  elseif ![c] { mutate {} }\n"
      "  else if [d] not  in [\"x\", 2] {}\n"
      "  else { }\n"
      "  if[e]{ }\n"
      "}";
  const LsclConfig c = parse_lscl_config(text, false);
  const auto& items = c.sections.at(0).items;
  ASSERT_EQ(items.size(), 2u);
  const LsclBranch& b = std::get<LsclBranch>(items[0].node);
  ASSERT_EQ(b.clauses.size(), 3u);
  EXPECT_EQ(b.clauses[0].condition, "[a] == 1 # why\n     and [b]");
  EXPECT_EQ(b.clauses[0].condition_offset, text.find("[a]"));
  EXPECT_EQ(b.clauses[1].condition, "![c]");
  EXPECT_EQ(b.clauses[2].condition, "[d] not  in [\"x\", 2]");
  ASSERT_TRUE(b.else_body.has_value());
  EXPECT_TRUE(b.else_body->empty());
  const LsclBranch& second = std::get<LsclBranch>(items[1].node);
  EXPECT_EQ(second.clauses[0].condition, "[e]");
  EXPECT_FALSE(second.else_body.has_value());
}

TEST(LsclParser, ConditionForms) {
  for (const char* condition :
       {"[a] in [b]", "\"x\" in [tags]", "[a] =~ /b\\/c/", "[a] !~ \"x\"", "[a] <= 5",
        "!([a] or [b]) xor [c]", "(([a]))", "fn()", "len([a], 2) > 1", "[\"a\"] == 1",
        "[1, 2] == [a]", "/re/", "-1 != 2.5", "[a][b c] and \"s\" or 'q'"}) {
    const std::string text = std::string("filter { if ") + condition + " { } }";
    const LsclConfig c = parse_lscl_config(text, false);
    EXPECT_EQ(std::get<LsclBranch>(c.sections[0].items[0].node).clauses[0].condition, condition)
        << condition;
  }
}

TEST(LsclParser, SyntaxErrorsListWhatWasExpected) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"input foo", "Expected one of \"#\", \"{\", [ \\t\\r\\n] at line 1, column 7"},
      {"foo",
       "Expected one of \"#\", \"filter\", \"input\", \"output\", [ \\t\\r\\n], end of input at "
       "line 1, column 1"},
      {"inputs { }", "Expected one of \"#\", \"{\", [ \\t\\r\\n] at line 1, column 6"},
      // An unterminated string fails at the end of the text.
      {"input {\n x { a => \"abc\n\n", "Expected one of '\"' at line 4, column 1"},
      // A comment ending in a lone carriage return.
      {"# c\r", "Expected one of [\\n] at line 1, column 4"},
      // A string value directly followed by the next name ends the attribute list.
      {"filter { m { a => \"x\"b => 1 } }",
       "Expected one of \"#\", \"{\", \"}\", [ \\t\\r\\n] at line 1, column 22"},
      // A value of one letter is no bareword (the farthest failure is the plugin it might
      // have named).
      {"filter { m { a => b } }",
       "Expected one of \"#\", \"{\", [ \\t\\r\\n] at line 1, column 21"},
      // "not" needs one blank right after it.
      {"filter { if [a] not\tin [b] { } }",
       "Expected one of \"!=\", \"!~\", \"#\", \"<\", \"<=\", \"==\", \"=~\", \">\", \">=\", "
       "\"and\", \"in\", \"nand\", \"not \", \"or\", \"xor\", \"{\", [ \\t\\r\\n] at line 1, "
       "column 17"},
      // Columns count characters, not bytes.
      {"é", "Expected one of \"#\", \"filter\", \"input\", \"output\", [ \\t\\r\\n], end of "
            "input at line 1, column 1"},
      {"input {}\né x", "Expected one of \"#\", \"filter\", \"input\", \"output\", [ \\t\\r\\n], "
                        "end of input at line 2, column 1"},
      {"input { a { b => 1 } }\n#\xc3\xa9\r",
       "Expected one of [\\n] at line 2, column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.text), c.error) << c.text;
}

TEST(LsclParser, GreedyAndPrefixRules) {
  // A number followed by empty braces is a plugin value named after the number.
  const LsclValue& plugin = first_value("filter { m { a => 12 {} } }");
  EXPECT_EQ(plugin.kind, LsclValue::Kind::Plugin);
  EXPECT_EQ(plugin.plugin->name, "12");
  // Two letters make a bareword; true is a bareword too.
  EXPECT_EQ(first_value("filter { m { a => ab } }").kind, LsclValue::Kind::Bareword);
  EXPECT_EQ(first_value("filter { m { a => true } }").text, "true");
  // Hash entries need no blank between them.
  EXPECT_EQ(first_value("filter { m { a => {bb=>\"1\"cc=>2} } }").hash.size(), 2u);
  // A trailing point parses here (the checks refuse it).
  EXPECT_NE(parse_outcome("filter { m { a => 1. } }").find("invalid number 1."), std::string::npos);
  // Two attributes with a blank between them.
  const LsclConfig c = parse_lscl_config("filter { m { a => 1 b => 2 } }", false);
  EXPECT_EQ(plugin_at(c, 0, 0).attributes.size(), 2u);
  // A method name of one letter fails; "index" is not "in" and a word.
  EXPECT_NE(parse_outcome("filter { if f() { } }"), "ok");
  EXPECT_EQ(parse_outcome("filter { if [a] index [b] { } }").substr(0, 15), "Expected one of");
}

TEST(LsclParser, UnescapeString) {
  struct Case {
    std::string raw;
    std::string on;
  };
  const std::vector<Case> cases = {
      {"x\\\"y", "x\"y"},
      {"a\\'b\\\\c", "a'b\\c"},
      {"\\n\\r\\t\\0", std::string("\n\r\t\0", 4)},
      {"\\q", "\\q"},
      {"end\\", "end\\"},
      {"\\é", "\\é"},
      {"\\\\n", "\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unescape_lscl_string(c.raw, true), c.on) << c.raw;
    EXPECT_EQ(unescape_lscl_string(c.raw, false), c.raw) << c.raw;
  }
}

// Nesting beyond the bound is a located error for every kind of nesting, never a deep
// recursion; just within it parses.
TEST(LsclParser, NestingIsBounded) {
  const auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The section block is one level, the attribute value one more, and the value tried
  // inside the innermost brackets one more again.
  const std::size_t arrays = kLsclMaxNesting - 2;
  EXPECT_EQ(parse_outcome("filter { m { a => " + repeat("[", arrays) + repeat("]", arrays) + " } }"),
            "ok");
  const std::string deep_array = "filter { m { a => " + repeat("[", arrays + 1) +
                                 repeat("]", arrays + 1) + " } }";
  EXPECT_EQ(parse_outcome(deep_array), "nesting deeper than 512 at line 1, column " +
                                      std::to_string(19 + arrays + 1));

  const std::size_t n = 100000;  // far beyond: must not exhaust the stack
  for (const std::string& deep :
       {"filter { m { a => " + repeat("[", n),
        "filter { m { a => " + repeat("{aa=>", n),
        "filter { m { a => " + repeat("p { a => ", n),
        "filter { " + repeat("if [a] { ", n),
        "filter { if " + repeat("(", n),
        "filter { if " + repeat("!(", n),
        "filter { if " + repeat("fn(", n),
        "filter { if [a] in " + repeat("[", n)}) {
    EXPECT_EQ(parse_outcome(deep).substr(0, 24), "nesting deeper than 512 ") << deep.substr(0, 30);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "hv/core/json.hpp"
#include "hv/core/yaml.hpp"

namespace {

using hv::core::Json;
using hv::core::json_equal_exact;
using hv::core::parse_yaml;
using hv::core::to_compact_json;
using hv::core::YamlError;

TEST(Yaml, ScalarsAreTypedByTheCoreSchema) {
  const struct {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"v: ", R"({"v":null})"},
      {"v: ~", R"({"v":null})"},
      {"v: Null", R"({"v":null})"},
      {"v: TRUE", R"({"v":true})"},
      {"v: False", R"({"v":false})"},
      {"v: yes", R"({"v":"yes"})"},  // a YAML 1.1 boolean is text here
      {"v: off", R"({"v":"off"})"},
      {"v: 42", R"({"v":42})"},
      {"v: -42", R"({"v":-42})"},
      {"v: +7", R"({"v":7})"},
      {"v: 007", R"({"v":7})"},
      {"v: 0o17", R"({"v":15})"},
      {"v: 0x1F", R"({"v":31})"},
      {"v: 18446744073709551615", R"({"v":18446744073709551615})"},
      {"v: -9223372036854775808", R"({"v":-9223372036854775808})"},
      {"v: 1.5", R"({"v":1.5})"},
      {"v: 5.", R"({"v":5.0})"},
      {"v: .5", R"({"v":0.5})"},
      {"v: 1e3", R"({"v":1000.0})"},
      {"v: -2.5E-1", R"({"v":-0.25})"},
      {"v: .inf", R"({"v":null})"},
      {"v: -.Inf", R"({"v":null})"},
      {"v: .NaN", R"({"v":null})"},
      {"v: 1e400", R"({"v":null})"},
      {"v: 1_000", R"({"v":"1_000"})"},
      {"v: 0x", R"({"v":"0x"})"},
      {"v: 1.2.3", R"({"v":"1.2.3"})"},
      {"v: '42'", R"({"v":"42"})"},
      {"v: \"true\"", R"({"v":"true"})"},
      {"v: !!str 42", R"({"v":"42"})"},
      {"v: |\n  a\n  b\n", R"({"v":"a\nb\n"})"},
      {"v: >-\n  a\n  b\n", R"({"v":"a b"})"},
      {"v: hello world", R"({"v":"hello world"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Json got = parse_yaml(c.yaml);
    EXPECT_TRUE(json_equal_exact(got, Json::parse(c.json))) << to_compact_json(got);
  }
}

TEST(Yaml, CollectionsKeysAndAliases) {
  Json got = parse_yaml(
      "b: [1, {x: 1}]\n"
      "a:\n"
      "  - &anchor {k: v}\n"
      "  - *anchor\n"
      "a: replaced\n"  // a key given twice keeps its last value
      "1: one\n"
      "~: nothing\n"
      "<<: merge keys are ordinary\n");
  EXPECT_EQ(to_compact_json(got),
            R"({"1":"one","<<":"merge keys are ordinary","a":"replaced","b":[1,{"x":1}],"null":"nothing"})");
  EXPECT_EQ(to_compact_json(parse_yaml("a: &x {k: [1, 2]}\nb: *x\n")), R"({"a":{"k":[1,2]},"b":{"k":[1,2]}})");
  EXPECT_TRUE(parse_yaml("").is_null());
  EXPECT_TRUE(parse_yaml("# only a comment\n").is_null());
  EXPECT_TRUE(parse_yaml("---\n...\n").is_null());
  EXPECT_EQ(to_compact_json(parse_yaml("---\n- 1\n")), "[1]");
}

TEST(Yaml, RefusesWhatItCannotCarry) {
  const struct {
    std::string yaml;
    const char* message_part;
  } cases[] = {
      {"v: 18446744073709551616", "JSON number out of range at line 1 column 4"},
      {"v: -9223372036854775809", "JSON number out of range"},
      {"v: 0x10000000000000000", "JSON number out of range"},
      {"a: 1\n---\nb: 2\n", "several YAML documents in one text"},
      {"? [a]\n: 1\n", "mapping key is not a scalar"},
      {"a: [1, 2\n", "at line"},
      {"a: *nothing\n", "at line 1"},
      {std::string(200, '[') + std::string(200, ']'), "nested more than 128 levels deep"},
      // A "billion laughs" text: aliases copied into more values than the reader takes.
      {"a: &a [x, x, x, x, x, x, x, x, x, x]\n"
       "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
       "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
       "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
       "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
       "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n",
       "more than 2000000 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml.substr(0, 60));
    try {
      parse_yaml(c.yaml);
      ADD_FAILURE() << "no error";
    } catch (const YamlError& e) {
      EXPECT_NE(std::string(e.message()).find(c.message_part), std::string::npos) << e.message();
    }
  }
}

TEST(Yaml, DeepNestingOfTheParserItselfIsAnErrorNotACrash) {
  // Far beyond what the builder accepts: the reader's own guard must answer first or ours.
  EXPECT_THROW(parse_yaml(std::string(100000, '[')), YamlError);
  std::string blocks;
  for (int i = 0; i < 300; ++i) blocks += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_THROW(parse_yaml(blocks), YamlError);
}

}  // namespace

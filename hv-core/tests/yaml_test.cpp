#include <gtest/gtest.h>

#include <new>
#include <string>

#include "hv/core/json.hpp"
#include "hv/core/yaml.hpp"
#include "yaml_wire.hpp"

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

TEST(Yaml, Yaml11ReadsBooleansAndMergeKeysAsPuppetAndTheBeatsDo) {
  const struct {
    const char* yaml;
    const char* yaml11;
    const char* core;
  } cases[] = {
      {"v: yes", R"({"v":true})", R"({"v":"yes"})"},
      {"v: Yes", R"({"v":true})", R"({"v":"Yes"})"},
      {"v: ON", R"({"v":true})", R"({"v":"ON"})"},
      {"v: no", R"({"v":false})", R"({"v":"no"})"},
      {"v: Off", R"({"v":false})", R"({"v":"Off"})"},
      {"v: true", R"({"v":true})", R"({"v":true})"},
      // Other cases than those YAML 1.1 lists, the quoted forms and y/n stay text.
      {"v: yEs", R"({"v":"yEs"})", R"({"v":"yEs"})"},
      {"v: 'no'", R"({"v":"no"})", R"({"v":"no"})"},
      {"v: y", R"({"v":"y"})", R"({"v":"y"})"},
      // A merge key brings its mapping in; keys the mapping sets itself win, wherever written.
      {"base: &b {a: 1, b: 2}\nv:\n  b: 3\n  <<: *b\n  c: 4\n",
       R"({"base":{"a":1,"b":2},"v":{"a":1,"b":3,"c":4}})",
       R"({"base":{"a":1,"b":2},"v":{"<<":{"a":1,"b":2},"b":3,"c":4}})"},
      // A list of mappings: an earlier one wins over a later one.
      {"x: &x {a: 1}\ny: &y {a: 2, b: 2}\nv: {<<: [*x, *y]}\n", R"({"x":{"a":1},"y":{"a":2,"b":2},"v":{"a":1,"b":2}})",
       R"({"x":{"a":1},"y":{"a":2,"b":2},"v":{"<<":[{"a":1},{"a":2,"b":2}]}})"},
      // A quoted "<<" is an ordinary key.
      {"v: {'<<': {a: 1}}", R"({"v":{"<<":{"a":1}}})", R"({"v":{"<<":{"a":1}}})"},
      {"v: !!str yes", R"({"v":"yes"})", R"({"v":"yes"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const Json yaml11 = parse_yaml(c.yaml, hv::core::YamlSchema::yaml11);
    EXPECT_TRUE(json_equal_exact(yaml11, Json::parse(c.yaml11))) << to_compact_json(yaml11);
    const Json core = parse_yaml(c.yaml);
    EXPECT_TRUE(json_equal_exact(core, Json::parse(c.core))) << to_compact_json(core);
  }
}

TEST(Yaml, RefusedValuesAreNamedByTheirKeyAndPlace) {
  const struct {
    std::string yaml;
    hv::core::YamlSchema schema;
    const char* message;
  } cases[] = {
      {"a:\n  b: !ruby/object:Foo {x: 1}\n", hv::core::YamlSchema::yaml11,
       "a.b: the tag !ruby/object:Foo names a type, not data; not read at line 2 column 6"},
      {"a:\n  - 1\n  - !custom x\n", hv::core::YamlSchema::yaml11,
       "a[1]: the tag !custom names a type, not data; not read at line 3 column 5"},
      {"a: {<<: 1}\n", hv::core::YamlSchema::yaml11,
       "a.<<: a merge key (<<) takes a mapping or a list of mappings at line 1 column 9"},
      {"a: {b: 18446744073709551616}\n", hv::core::YamlSchema::core,
       "a.b: JSON number out of range at line 1 column 8"},
      // A quote the text ends in: an error at the quote, not text ending in a blank.
      {"codec: \"json\n", hv::core::YamlSchema::core,
       "quoted text without its closing quote at line 1 column 8"},
      {"sources:\n  in:\n    type: 'file\n    x: 1\n", hv::core::YamlSchema::core,
       "quoted text without its closing quote at line 3 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    try {
      parse_yaml(c.yaml, c.schema);
      ADD_FAILURE() << "no error";
    } catch (const YamlError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // With the core schema a tag of the application is ignored, and closed quotes of both
  // kinds (with their escapes) read as ever.
  EXPECT_EQ(to_compact_json(parse_yaml("a: !custom x\nb: \"q \\\" \"\nc: 'it''s'\n")),
            R"({"a":"x","b":"q \" ","c":"it's"})");
}

TEST(Yaml, DeepNestingOfTheParserItselfIsAnErrorNotACrash) {
  // Far beyond what the builder accepts: the reader's own guard must answer first or ours.
  EXPECT_THROW(parse_yaml(std::string(100000, '[')), YamlError);
  std::string blocks;
  for (int i = 0; i < 300; ++i) blocks += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_THROW(parse_yaml(blocks), YamlError);
}

// The program and the reader's library meet at a status and a byte string: what the library
// never gives is an error naming it, never taken for memory running out.
TEST(Yaml, WhatTheReaderNeverGivesIsAnErrorNamingIt) {
  const struct {
    int status;
    std::string bytes;
    const char* message;
  } cases[] = {
      {7, "", "/opt/hv/libhv-yaml.so ended with the unknown status 7"},
      {-1, "", "/opt/hv/libhv-yaml.so ended with the unknown status -1"},
      {hv::core::yaml_wire::kRead, "\x7f", "/opt/hv/libhv-yaml.so gave a value it cannot have written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    try {
      hv::core::yaml_wire::take_result(c.status, c.bytes, 0, 0, "/opt/hv/libhv-yaml.so");
      ADD_FAILURE() << "no error";
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "taken for memory running out";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(hv::core::yaml_wire::take_result(hv::core::yaml_wire::kNoMemory, "", 0, 0, "r"), std::bad_alloc);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/out_of_range_number.hpp"
#include "hv/core/yaml.hpp"
#include "yaml_wire.hpp"

namespace {

using hv::core::Json;
using hv::core::json_equal_exact;
using hv::core::parse_yaml;
using hv::core::to_compact_json;
using hv::core::YamlError;
using hv::core::YamlSchema;

// The value of the plain scalar `scalar` by `schema`, as the tables below write it: the
// compact JSON text of a finite value, "inf", "-inf" or "nan", or "out of range" for an
// integer no 64-bit range holds (kept as its text, for the importers to drop with a warning).
std::string typed(std::string_view scalar, YamlSchema schema) {
  try {
    const Json v = parse_yaml("v: " + std::string(scalar) + "\n", schema).at("v");
    if (const std::optional<std::string> text = hv::core::out_of_range_number_text(v)) {
      EXPECT_EQ(*text, scalar);
      return "out of range";
    }
    if (v.is_number_float() && std::isnan(v.get<double>())) return "nan";
    if (v.is_number_float() && std::isinf(v.get<double>())) return v.get<double>() < 0 ? "-inf" : "inf";
    return to_compact_json(v);
  } catch (const YamlError& e) {
    return e.message();
  }
}

// Whether `got` (as typed() writes it) is `want`: the same JSON value, an integer told from a
// float, or the same word.
bool same_value(const std::string& got, const std::string& want) {
  if (got == want) return true;
  const Json a = Json::parse(got, nullptr, false), b = Json::parse(want, nullptr, false);
  return !a.is_discarded() && !b.is_discarded() && json_equal_exact(a, b);
}

TEST(Yaml, PlainScalarsAreTypedAsEachReaderTypesThem) {
  // The YAML 1.2 core schema (Vector), Puppet's reader of Hiera data, and the Beats' reader.
  const struct {
    const char* scalar;
    const char* core;
    const char* puppet;
    const char* go;
  } cases[] = {
      {"", "null", "null", "null"},
      {"~", "null", "null", "null"},
      {"NULL", "null", "null", "null"},
      {"nULL", R"("nULL")", "null", R"("nULL")"},
      {"42", "42", "42", "42"},
      {"-42", "-42", "-42", "-42"},
      {"+7", "7", "7", "7"},
      {"-0", "0", "0", "0"},
      // Octal with a leading 0 in YAML 1.1 only; 08 is no octal number.
      {"0644", "644", "420", "420"},
      {"-0644", "-644", "-420", "-420"},
      {"+0644", "644", "420", "420"},
      {"08", "8", R"("08")", "8.0"},
      {"0o17", "15", R"("0o17")", "15"},
      {"0O17", R"("0O17")", R"("0O17")", "15"},
      {"0x1F", "31", "31", "31"},
      {"0X1F", R"("0X1F")", R"("0X1F")", "31"},
      {"-0x1F", R"("-0x1F")", "-31", "-31"},
      {"+0x1F", R"("+0x1F")", "31", "31"},
      {"0b101", R"("0b101")", "5", "5"},
      {"0B101", R"("0B101")", R"("0B101")", "5"},
      {"-0b101", R"("-0b101")", "-5", "-5"},
      {"0b", R"("0b")", R"("0b")", R"("0b")"},
      {"0x", R"("0x")", R"("0x")", R"("0x")"},
      {"0b12", R"("0b12")", R"("0b12")", R"("0b12")"},
      // Separators: Puppet's reader drops commas and underscores between digits, Go's strconv
      // every underscore (after the text has passed for a number).
      {"1_000", R"("1_000")", "1000", "1000"},
      {"1__000_", R"("1__000_")", R"("1__000_")", "1000"},
      {"_1", R"("_1")", R"("_1")", R"("_1")"},
      {"-_1", R"("-_1")", R"("-_1")", "-1"},
      {"1,000", R"("1,000")", "1000", R"("1,000")"},
      {"0x_1F", R"("0x_1F")", "31", "31"},
      {"0_644", R"("0_644")", "420", "420"},
      // Base 60 in Puppet's reader only, the parts weighed from the left as 3600, 60 and 1.
      {"1:30", R"("1:30")", "5400", R"("1:30")"},
      {"1:02:03", R"("1:02:03")", "3723", R"("1:02:03")"},
      {"-1:30", R"("-1:30")", "-1800", R"("-1:30")"},
      {"1_0:30", R"("1_0:30")", "37800", R"("1_0:30")"},
      {"1:30.5", R"("1:30.5")", "5430.0", R"("1:30.5")"},
      {"1:60", R"("1:60")", R"("1:60")", R"("1:60")"},
      {"1:2:3:4", R"("1:2:3:4")", R"("1:2:3:4")", R"("1:2:3:4")"},
      // Floats: Puppet's reader wants a point, and a sign in the exponent.
      {"1.5", "1.5", "1.5", "1.5"},
      {"-2.5E-1", "-0.25", "-0.25", "-0.25"},
      {"5.", "5.0", "5.0", "5.0"},
      {".5", "0.5", "0.5", "0.5"},
      {"-.5", "-0.5", "-0.5", "-0.5"},
      {"1e3", "1000.0", R"("1e3")", "1000.0"},
      {"1.5e3", "1500.0", R"("1.5e3")", "1500.0"},
      {"1.5e+3", "1500.0", "1500.0", "1500.0"},
      {"1.e+3", "1000.0", "1000.0", "1000.0"},
      {"1_000.5", R"("1_000.5")", "1000.5", "1000.5"},
      {".5_5", R"(".5_5")", R"(".5_5")", "0.55"},
      {"._5", R"("._5")", R"("._5")", R"("._5")"},
      {".", R"(".")", R"(".")", R"(".")"},
      {"-.", R"("-.")", R"("-.")", R"("-.")"},
      {".e+5", R"(".e+5")", R"(".e+5")", R"(".e+5")"},
      {"1.2.3", R"("1.2.3")", R"("1.2.3")", R"("1.2.3")"},
      // Infinities and NaN.
      {".inf", "inf", "inf", "inf"},
      {"+.Inf", "inf", "inf", "inf"},
      {"-.INF", "-inf", "-inf", "-inf"},
      {".iNf", R"(".iNf")", "inf", R"(".iNf")"},
      {".NaN", "nan", "nan", "nan"},
      {".nAn", R"(".nAn")", "nan", R"(".nAn")"},
      {"-.nan", R"("-.nan")", R"("-.nan")", R"("-.nan")"},
      // Past the doubles' range: an infinity, or text for Go's strconv; below it zero.
      {"1e400", "inf", R"("1e400")", R"("1e400")"},
      {"-1.0e+400", "-inf", "-inf", R"("-1.0e+400")"},
      {"1.0e-400", "0.0", "0.0", "0.0"},
      // Past the integers' ranges: a number no layer holds, or for Go a float when it has a
      // float's form.
      {"18446744073709551615", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "out of range", "out of range", "1.8446744073709552e19"},
      {"-9223372036854775809", "out of range", "out of range", "-9.223372036854776e18"},
      {"+9223372036854775808", "9223372036854775808", "9223372036854775808", "9.223372036854776e18"},
      {"0x10000000000000000", "out of range", "out of range", R"("0x10000000000000000")"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"07777777777777777777777", "out of range", "out of range", "7.777777777777777e21"},
      {"99:30", R"("99:30")", "358200", R"("99:30")"},
      {"9999999999999999999999:30", R"("9999999999999999999999:30")", "out of range", R"("9999999999999999999999:30")"},
      // Text.
      {"12ab", R"("12ab")", R"("12ab")", R"("12ab")"},
      {"2024-05-01", R"("2024-05-01")", R"("2024-05-01")", R"("2024-05-01")"},
      {"hello world", R"("hello world")", R"("hello world")", R"("hello world")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar);
    EXPECT_PRED2(same_value, typed(c.scalar, YamlSchema::core), c.core);
    EXPECT_PRED2(same_value, typed(c.scalar, YamlSchema::puppet), c.puppet);
    EXPECT_PRED2(same_value, typed(c.scalar, YamlSchema::go), c.go);
  }
}

// Every word each reader takes for a boolean, in every case it takes it in; every other
// spelling of those words is text.
TEST(Yaml, BooleanWordsOfEachReader) {
  // Puppet's reader takes yes, true, on, no, false and off in any case, y and n in none.
  const std::vector<std::string> go_true = {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  const std::vector<std::string> go_false = {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  const std::vector<std::string> core_true = {"true", "True", "TRUE"};
  const std::vector<std::string> core_false = {"false", "False", "FALSE"};
  const auto listed = [](const std::vector<std::string>& words, const std::string& s) {
    return std::find(words.begin(), words.end(), s) != words.end();
  };
  for (const std::string word : {"y", "n", "yes", "no", "true", "false", "on", "off"}) {
    const bool yes = word == "y" || word == "yes" || word == "true" || word == "on";
    // Every spelling of the word in upper and lower case letters.
    for (unsigned mask = 0; mask < (1u << word.size()); ++mask) {
      std::string s = word;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (mask & (1u << i)) s[i] = static_cast<char>(s[i] - 'a' + 'A');
      }
      SCOPED_TRACE(s);
      const std::string text = "\"" + s + "\"";
      EXPECT_EQ(typed(s, YamlSchema::puppet), word.size() == 1 ? text : yes ? "true" : "false");
      EXPECT_EQ(typed(s, YamlSchema::go), listed(yes ? go_true : go_false, s) ? (yes ? "true" : "false") : text);
      EXPECT_EQ(typed(s, YamlSchema::core), listed(yes ? core_true : core_false, s) ? (yes ? "true" : "false") : text);
    }
  }
}

TEST(Yaml, QuotedAndBlockScalarsAreText) {
  const struct {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"v: '42'", R"({"v":"42"})"},
      {"v: \"true\"", R"({"v":"true"})"},
      {"v: !!str 42", R"({"v":"42"})"},
      {"v: !!str yes", R"({"v":"yes"})"},
      {"v: '0644'", R"({"v":"0644"})"},
      {"v: |\n  a\n  b\n", R"({"v":"a\nb\n"})"},
      {"v: >-\n  a\n  b\n", R"({"v":"a b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    for (const YamlSchema schema : {YamlSchema::core, YamlSchema::puppet, YamlSchema::go}) {
      const Json got = parse_yaml(c.yaml, schema);
      EXPECT_TRUE(json_equal_exact(got, Json::parse(c.json))) << to_compact_json(got);
    }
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

TEST(Yaml, Yaml11ReadsMergeKeysAsPuppetAndTheBeatsDo) {
  const struct {
    const char* yaml;
    const char* yaml11;
    const char* core;
  } cases[] = {
      // A merge key brings its mapping in; keys the mapping sets itself win, wherever written.
      {"base: &b {a: 1, b: 2}\nv:\n  b: 3\n  <<: *b\n  c: 4\n",
       R"({"base":{"a":1,"b":2},"v":{"a":1,"b":3,"c":4}})",
       R"({"base":{"a":1,"b":2},"v":{"<<":{"a":1,"b":2},"b":3,"c":4}})"},
      // A list of mappings: an earlier one wins over a later one.
      {"x: &x {a: 1}\ny: &y {a: 2, b: 2}\nv: {<<: [*x, *y]}\n", R"({"x":{"a":1},"y":{"a":2,"b":2},"v":{"a":1,"b":2}})",
       R"({"x":{"a":1},"y":{"a":2,"b":2},"v":{"<<":[{"a":1},{"a":2,"b":2}]}})"},
      // A quoted "<<" is an ordinary key.
      {"v: {'<<': {a: 1}}", R"({"v":{"<<":{"a":1}}})", R"({"v":{"<<":{"a":1}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    for (const YamlSchema schema : {YamlSchema::puppet, YamlSchema::go}) {
      const Json yaml11 = parse_yaml(c.yaml, schema);
      EXPECT_TRUE(json_equal_exact(yaml11, Json::parse(c.yaml11))) << to_compact_json(yaml11);
    }
    const Json core = parse_yaml(c.yaml);
    EXPECT_TRUE(json_equal_exact(core, Json::parse(c.core))) << to_compact_json(core);
  }
}

TEST(Yaml, KeysInFileOrderOnRequest) {
  // Each mapping of two or more keys records them as the file gives them: a key given twice
  // where it stands last, merged keys where the merge key stands, copies by alias included.
  const std::string text =
      "z: 1\na: {y: 1, x: 2}\nm: &m {q: 1, p: 2}\nz: 3\n"
      "c: [{k: 1, j: 2}, *m]\nd: {w: 1, <<: *m, p: 0, b: 2}\ne: {one: 1}\n";
  const Json ordered = parse_yaml(text, YamlSchema::puppet, hv::core::YamlKeys::with_file_order);
  const std::string order(hv::core::kYamlKeyOrderKey);
  EXPECT_EQ(to_compact_json(ordered.at(order)), R"(["a","m","z","c","d","e"])");
  EXPECT_EQ(to_compact_json(ordered.at("a").at(order)), R"(["y","x"])");
  EXPECT_EQ(to_compact_json(ordered.at("c").at(0).at(order)), R"(["k","j"])");
  EXPECT_EQ(to_compact_json(ordered.at("c").at(1).at(order)), R"(["q","p"])");
  EXPECT_EQ(to_compact_json(ordered.at("d")), R"({"$__yaml_key_order":["w","q","p","b"],"b":2,"p":0,"q":1,"w":1})");
  EXPECT_FALSE(ordered.at("e").contains(order));
  // Without the request, nothing is added.
  EXPECT_EQ(to_compact_json(parse_yaml(text, YamlSchema::puppet)["d"]), R"({"b":2,"p":0,"q":1,"w":1})");
}

TEST(Yaml, RefusedValuesAreNamedByTheirKeyAndPlace) {
  const struct {
    std::string yaml;
    YamlSchema schema;
    const char* message;
  } cases[] = {
      {"a:\n  b: !ruby/object:Foo {x: 1}\n", YamlSchema::puppet,
       "a.b: the tag !ruby/object:Foo names a type, not data; not read at line 2 column 6"},
      {"a:\n  - 1\n  - !custom x\n", YamlSchema::puppet,
       "a[1]: the tag !custom names a type, not data; not read at line 3 column 5"},
      {"a: {<<: 1}\n", YamlSchema::puppet,
       "a.<<: a merge key (<<) takes a mapping or a list of mappings at line 1 column 9"},
      // A quote the text ends in: an error at the quote, not text ending in a blank.
      {"codec: \"json\n", YamlSchema::core,
       "quoted text without its closing quote at line 1 column 8"},
      {"sources:\n  in:\n    type: 'file\n    x: 1\n", YamlSchema::core,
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

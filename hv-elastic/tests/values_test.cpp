/*
 * Tests the small helpers that the conversions build on: expanding dotted keys into nested tables,
 * taking and setting values by dotted path, parsing Beats YAML, and recognising YAML files and
 * disabled settings. Inputs are mostly written as YAML, and changed tables are compared as compact
 * JSON, so a case shows the whole table left behind and not just the value touched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/import_writer.hpp"
#include "hv/test/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::Json;
using hv::core::to_compact_json;
using namespace hv::elastic;
using hv::elastic::testing::yaml;

// A table replaces a plain value at the same place: x.y: 1 followed by x.y.z: 2 leaves only z. In
// the last row a.b is written first, yet its 1 wins over the 2 inside a, so the order written in
// the YAML doesn't decide.
TEST(ExpandDottedKeys, Table) {
  struct Case {
    const char* yaml;
    const char* expected;
  };
  const Case cases[] = {
      {"{a: 1, a.b: 2}", R"({"a":{"b":2}})"},
      {"{x: {y: {p: 1}}, x.y: {q: 2}}", R"({"x":{"y":{"p":1,"q":2}}})"},
      {"{x.y: 1, x.y.z: 2}", R"({"x":{"y":{"z":2}}})"},
      {"[{a.b: 1}, [{c.d: 2}]]", R"([{"a":{"b":1}},[{"c":{"d":2}}]])"},
      {"{a..b: 1}", R"({"a":{"":{"b":1}}})"},
      {"{out: {json.keys_under_root: true}}", R"({"out":{"json":{"keys_under_root":true}}})"},
      // A later key at the same place wins; a table given whole merges with dotted ones.
      {"{a.b: 1, a: {b: 2, c: 3}}", R"({"a":{"b":1,"c":3}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact_json(expand_dotted_keys(yaml(c.yaml))), c.expected) << c.yaml;
  }
}

TEST(ExpandDottedKeys, RefusesKeysNestedTooDeep) {
  // Builds a key of 201 parts. The YAML itself is one flat line, so the depth comes only from
  // expanding the key.
  std::string key = "a";
  for (int i = 0; i < 200; ++i) key += ".a";
  try {
    parse_beats_yaml("deep.yml", key + ": 1\n");
    // Without this the test would pass when nothing is thrown.
    FAIL() << "expanded";
  } catch (const hv::spec::ParseError& e) {
    EXPECT_EQ(e.message(), "deep.yml: not valid YAML: nesting deeper than 128");
  }
}

TEST(TakeDotted, RemovesWhatItEmpties) {
  Json t = yaml("{ssl: {key_passphrase: x}, other: 1}");
  EXPECT_EQ(take_dotted(t, "ssl.key_passphrase"), Json("x"));
  EXPECT_EQ(to_compact_json(t), R"({"other":1})");

  t = yaml("{a: 5}");
  EXPECT_FALSE(take_dotted(t, "a.b"));
  EXPECT_EQ(to_compact_json(t), R"({"a":5})");

  // The failed lookup of a.b still removes a, which was empty from the start, while b survives the
  // removal of c because d remains.
  t = yaml("{a: {}, b: {c: 1, d: 2}}");
  EXPECT_FALSE(take_dotted(t, "a.b"));
  EXPECT_EQ(take_dotted(t, "b.c"), Json(1));
  EXPECT_FALSE(take_dotted(t, "missing"));
  EXPECT_EQ(to_compact_json(t), R"({"b":{"d":2}})");
}

TEST(SetDotted, CreatesTablesAndDropsOverNonTables) {
  Json t = Json::object();
  set_dotted(t, "a.b.c", 1);
  set_dotted(t, "a.x", 2);
  EXPECT_EQ(to_compact_json(t), R"({"a":{"b":{"c":1},"x":2}})");

  // A null blocks the path just as the 5 does: neither is replaced by a table, and the new value
  // is dropped without an error.
  t = yaml("{a: 5, n: null}");
  set_dotted(t, "a.b", 1);
  set_dotted(t, "n.b", 1);
  EXPECT_EQ(to_compact_json(t), R"({"a":5,"n":null})");
}

TEST(ParseBeatsYaml, ExpandsAndNamesTheFileInErrors) {
  EXPECT_EQ(to_compact_json(parse_beats_yaml("f.yml", "key.sub: 1\n")), R"({"key":{"sub":1}})");
  try {
    parse_beats_yaml("f.yml", "a: [1, 2\n");
    FAIL() << "parsed";
  } catch (const hv::spec::ParseError& e) {
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(e.message().rfind("f.yml: not valid YAML: ", 0), 0u) << e.message();
    EXPECT_FALSE(e.line());
  }
}

TEST(IsYamlFile, ExtensionExactlyYmlOrYaml) {
  hv::test::TempDir dir;
  for (const char* name : {"x.yml", "x.yaml", "X.YML", "x.yml.bak", ".yml"}) {
    hv::test::put(dir.path() / name, "a: 1\n");
  }
  // A directory with a fitting name must be refused, while the symbolic link to a regular file is
  // accepted.
  fs::create_directory(dir.path() / "d.yml");
  fs::create_symlink(dir.path() / "x.yml", dir.path() / "link.yml");
  EXPECT_TRUE(is_yaml_file(dir.path() / "x.yml"));
  EXPECT_TRUE(is_yaml_file(dir.path() / "x.yaml"));
  EXPECT_TRUE(is_yaml_file(dir.path() / "link.yml"));
  EXPECT_FALSE(is_yaml_file(dir.path() / "X.YML"));
  EXPECT_FALSE(is_yaml_file(dir.path() / "x.yml.bak"));
  // For std::filesystem a name that is only a leading dot and letters has no extension.
  EXPECT_FALSE(is_yaml_file(dir.path() / ".yml"));
  EXPECT_FALSE(is_yaml_file(dir.path() / "d.yml"));
  EXPECT_FALSE(is_yaml_file(dir.path() / "missing.yml"));
}

TEST(IsDisabled, FalseAsBooleanOrText) {
  for (const char* text : {"false", "False", "FALSE", "'false'", "\"FALSE\""}) {
    EXPECT_TRUE(is_disabled(yaml(text))) << text;
  }
  // Other values that look like "off" don't disable anything, not even 0, null or an empty table.
  for (const char* text : {"true", "'no'", "0", "null", "'off'", "{}"}) {
    EXPECT_FALSE(is_disabled(yaml(text))) << text;
  }
}

}  // namespace

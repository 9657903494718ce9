/*
 * Checks how metadata is read and written, how string lists and maps are read, how their failures
 * are worded, and which files count as Vector config. The failure tests share one shape: a helper
 * parses JSON text, runs a reader and returns the error text or `<ok>`, which is compared whole,
 * so one changed word in a message fails here. Metadata failures arrive as ReadError, list and map
 * failures as PathError, which also carries a position. The last test works on real files in a
 * directory it makes and removes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hv/core/json.hpp"
#include "hv/spec/metadata.hpp"
#include "hv/spec/typed_readers.hpp"

namespace {

using hv::core::parse_json;
using hv::core::to_compact_json;
using namespace hv::spec;

// Catches ReadError alone; an unrelated exception type leaves the helper and fails the test.
std::string metadata_error(const std::string& json) {
  try {
    deserialize_metadata_from_value(parse_json(json));
  } catch (const ReadError& e) {
    return format_metadata_error(e.message());
  }
  return "<ok>";
}

// A wrong label value names neither `labels` nor `k`: the text is just the type error after the
// prefix. A bad or unknown field is reported ahead of a missing one, so {"description":5}
// complains about the integer, not about the absent name.
TEST(Metadata, FailuresCarryNoPath) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"a"})", "metadata: missing field `owner`"},
      {"{}", "metadata: missing field `name`"},
      {R"({"description":5})", "metadata: invalid type: integer `5`, expected a string"},
      {R"({"name":"a","owner":"t","team":"x"})",
       "metadata: unknown field `team`, expected one of `name`, `owner`, `description`, `labels`"},
      {R"({"aaa":1})",
       "metadata: unknown field `aaa`, expected one of `name`, `owner`, `description`, `labels`"},
      {R"({"name":"a","owner":"t","labels":{"k":1}})",
       "metadata: invalid type: integer `1`, expected a string"},
      {R"({"name":"a","owner":"t","labels":"x"})",
       "metadata: invalid type: string \"x\", expected a map"},
      {R"(["a"])", "metadata: invalid length 1, expected struct Metadata with 4 elements"},
      {"true", "metadata: invalid type: boolean `true`, expected struct Metadata"},
      {R"({"name":"a","owner":"t","description":null,"labels":{}})", "<ok>"},
  };
  for (const auto& [json, error] : cases) EXPECT_EQ(metadata_error(json), error) << json;
}

TEST(Metadata, ReadsAndWrites) {
  // The array form fills name, owner, description and labels by position. Keys are written in
  // alphabetical order, so giving `b` before `a` makes no difference.
  const auto m = deserialize_metadata_from_value(parse_json(R"(["web","team-a","d",{"b":"2","a":"1"}])"));
  EXPECT_EQ(m.name, "web");
  EXPECT_EQ(m.description, "d");
  EXPECT_EQ(to_compact_json(serialize_metadata(m)),
            R"({"description":"d","labels":{"a":"1","b":"2"},"name":"web","owner":"team-a"})");
  // Without a description and labels both keys are left out, rather than written as null and {}.
  EXPECT_EQ(to_compact_json(serialize_metadata(Metadata{"n", "o", std::nullopt, {}})),
            R"({"name":"n","owner":"o"})");

  Json labels = parse_json(R"({"z":"1","a":"2"})");
  const auto map = read_plain_string_map(labels.get_ref<Json::object_t&>());
  EXPECT_EQ(map.begin()->first, "a");
}

TEST(TypedReaders, RenderPathOrBareMessage) {
  // The message starts with the path when there is one, as in `[2]: ` for the third element; a
  // failure at the root is the bare text.
  auto error_of = [](auto read, const char* json) {
    try {
      read(parse_json(json));
    } catch (const PathError& e) {
      return e.message();
    }
    return std::string("<ok>");
  };
  EXPECT_EQ(error_of(read_string_list, R"(["a","b",5])"),
            "[2]: invalid type: integer `5`, expected a string");
  EXPECT_EQ(format_tags_from_labels_error(error_of(read_string_map, R"("x")")),
            "tagsFromLabels: invalid type: string \"x\", expected a map (a table of tag name = "
            "label key)");
  EXPECT_EQ(error_of(read_string_map, R"({"env":1})"), "env: invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_string_list(parse_json(R"(["b","a","b"])")), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(format_for_each_error("inputs.cpu", "missing field `param`"),
            "instances.\"inputs.cpu\".forEach: missing field `param`");
}

TEST(TypedReaders, InstanceErrorSuggestsTheQuotedKey) {
  // In TOML an unquoted [spec.instances.inputs.cpu] nests `cpu` under `inputs`, and the hint
  // rebuilds the single key from that nesting. With `ensure` inside `cpu` the key ends at
  // inputs.cpu, while `main` and `bogus` are appended, `bogus` even though its value is 1. Where
  // `cpu` is no table there is no hint.
  const std::string hint = "; instance keys are one quoted key: [spec.instances.";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"cpu":{"ensure":"present","options":{}}})", "instances.\"inputs\": bad" + hint + "\"inputs.cpu\"]"},
      {R"({"cpu":{"main":{},"options":{}}})", "instances.\"inputs\": bad" + hint + "\"inputs.cpu.main\"]"},
      {R"({"cpu":{"bogus":1,"ensure":"x"}})", "instances.\"inputs\": bad" + hint + "\"inputs.cpu.bogus\"]"},
      {R"({"cpu":{}})", "instances.\"inputs\": bad" + hint + "\"inputs.cpu\"]"},
      {R"({"cpu":1})", "instances.\"inputs\": bad"},
      {R"({})", "instances.\"inputs\": bad"},
      {R"("x")", "instances.\"inputs\": bad"},
  };
  for (const auto& [json, text] : cases) {
    EXPECT_EQ(format_instance_error(parse_json(json), "inputs", "bad"), text) << json;
  }
  // A key that already holds a dot gets no hint, even with tables nested below it.
  EXPECT_EQ(format_instance_error(parse_json(R"({"cpu":{"x":{}}})"), "inputs.cpu", "bad"),
            "instances.\"inputs.cpu\": bad");
}

TEST(TypedReaders, VectorConfigPath) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs out of one another's directory.
  const fs::path dir = fs::temp_directory_path() / ("hv-spec-vector-" + std::to_string(::getpid()));
  // Makes a directory named like a config file, which must be refused despite its extension.
  fs::create_directories(dir / "x.toml");
  for (const char* name : {"pipeline.yml", "a.json", "config.TOML", ".toml", "noext", "b.yaml"}) {
    std::ofstream(dir / name) << "x";
  }
  EXPECT_TRUE(is_vector_config_path(dir / "pipeline.yml"));
  EXPECT_TRUE(is_vector_config_path(dir / "a.json"));
  EXPECT_TRUE(is_vector_config_path(dir / "b.yaml"));
  EXPECT_FALSE(is_vector_config_path(dir / "x.toml"));
  EXPECT_FALSE(is_vector_config_path(dir / "config.TOML"));
  // std::filesystem gives a name with nothing before its leading dot an empty extension.
  EXPECT_FALSE(is_vector_config_path(dir / ".toml"));
  EXPECT_FALSE(is_vector_config_path(dir / "noext"));
  EXPECT_FALSE(is_vector_config_path(dir / "missing.toml"));
  // A pipe is no regular file: reading it could wait forever.
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  EXPECT_FALSE(is_vector_config_path(dir / "pipe.toml"));
  fs::remove_all(dir);
}

}  // namespace

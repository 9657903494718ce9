/*
 * Checks how JSON tables become layer instances, template instances and a team list, and fixes the
 * exact text of the errors for bad input. Good input is parsed and passed straight to a reader,
 * whose result is then inspected. Bad input goes through error_of, which turns a thrown Error into
 * a string, so one comparison covers success and failure. The larger tests loop over pairs of JSON
 * and expected message, and several pairs hold more than one mistake to show which is reported
 * first.
 */
#include "hv/spec/instance_tables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace hv::spec {
namespace {

using core::parse_json;

// Parsing happens inside the try too, so an Error raised there would come back as the message. An
// exception of another type is not caught and fails the test. The "<ok>" result cannot be confused
// with the messages expected here.
template <class F>
std::string error_of(F read, std::string_view json) {
  try {
    const Json value = parse_json(json);
    read(value);
  } catch (const Error& e) {
    return e.message();
  }
  return "<ok>";
}

TEST(InstanceTables, CheckTableKeys) {
  const auto check = [](const Json& v) { check_table_keys(v, {"a", "b"}); };
  EXPECT_EQ(error_of(check, R"({"b":1,"a":2})"), "<ok>");
  EXPECT_EQ(error_of(check, "[]"), "expected a table");
  // Both keys are unknown and z is written first, yet c" is the one named, so the report does not
  // follow the order of the text. The quote inside the key comes out escaped.
  EXPECT_EQ(error_of(check, R"({"z":1,"c\"":2})"), "unknown field \"c\\\"\"");
}

TEST(InstanceTables, ReadsLayerInstances) {
  // A null pointer stands for a missing instances table and gives an empty map, not an error.
  EXPECT_TRUE(read_instances(nullptr).empty());
  const Json value = parse_json(R"({
      "inputs.cpu": {"ensure": "absent"},
      "outputs.http.main": {"options": {"url": "u", "n": [1]}, "merge": {"a.b": "append",
          "a.\"b\"": "append", "tags.\"x.y\"": "append"}, "raw": "r", "notes": "n"}})");
  const InstanceMap instances = read_instances(&value);
  ASSERT_EQ(instances.size(), 2u);
  const Instance& cpu = instances.at("inputs.cpu");
  EXPECT_EQ(cpu.ensure, Ensure::Absent);
  // Omitted options read as an empty object, not as JSON null, so code that uses them needs no
  // null check.
  EXPECT_EQ(cpu.options, Json::object());
  EXPECT_TRUE(cpu.merge.empty());
  const Instance& http = instances.at("outputs.http.main");
  EXPECT_EQ(http.ensure, Ensure::Present);
  EXPECT_EQ(http.options, parse_json(R"({"url": "u", "n": [1]})"));
  // Merge keys are dotted paths in which quotes protect a dot. Both a.b and a."b" split into {a,
  // b} and collapse in the set, while tags."x.y" stays two segments, so three keys leave two
  // paths.
  EXPECT_EQ(http.merge, (std::set<std::vector<std::string>>{{"a", "b"}, {"tags", "x.y"}}));
  EXPECT_EQ(http.raw, "r");
  EXPECT_EQ(http.notes, "n");
}

TEST(InstanceTables, LayerInstanceErrors) {
  const auto read = [](const Json& v) { read_instances(&v); };
  const std::string hint = "; instance keys are one quoted key: [spec.instances.";
  // The hint appears when the unknown field holds a table, as after an unquoted header. It joins
  // keys down to the first known field: inputs, cpu, percpu gives inputs.cpu.percpu, but inputs,
  // cpu, options stops at inputs.cpu. The two merge cases share a malformed key and show that the
  // directive is checked before the path is parsed.
  const std::pair<const char*, std::string> cases[] = {
      {R"([])", "instances must be a table"},
      {R"({"inputs.cpu":5})", "instances.\"inputs.cpu\": expected a table"},
      {R"({"inputs.cpu":{"ensure":"absent","percpu":true}})",
       "instances.\"inputs.cpu\": unknown field \"percpu\""},
      // An unquoted header split the key into nested tables.
      {R"({"inputs":{"cpu":{"percpu":true}}})",
       "instances.\"inputs\": unknown field \"cpu\"" + hint + "\"inputs.cpu.percpu\"]"},
      {R"({"inputs":{"cpu":{"options":{}}}})",
       "instances.\"inputs\": unknown field \"cpu\"" + hint + "\"inputs.cpu\"]"},
      {R"({"inputs.cpu":{"ensure":true}})",
       "instances.\"inputs.cpu\".ensure must be \"present\" or \"absent\""},
      {R"({"inputs.cpu":{"ensure":"Present"}})",
       "instances.\"inputs.cpu\".ensure must be \"present\" or \"absent\""},
      {R"({"inputs.cpu":{"options":[]}})", "instances.\"inputs.cpu\".options must be a table"},
      {R"({"inputs.cpu":{"merge":"append"}})", "instances.\"inputs.cpu\".merge must be a table"},
      {R"({"inputs.cpu":{"merge":{"\"a":"prepend"}}})",
       "instances.\"inputs.cpu\".merge.\"\\\"a\": the only directive is append"},
      {R"({"inputs.cpu":{"merge":{"\"a":"append"}}})",
       "instances.\"inputs.cpu\".merge: unterminated quote in \"\\\"a\""},
      {R"({"inputs.cpu":{"raw":1}})", "instances.\"inputs.cpu\".raw must be a string"},
      {R"({"inputs.cpu":{"notes":[]}})", "instances.\"inputs.cpu\".notes must be a string"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(error_of(read, json), message) << json;
}

TEST(InstanceTables, ReadsTemplateInstances) {
  const Json value = parse_json(
      R"({"inputs.disk":{"forEach":{"param":"mounts","tag":"path"},"options":{"a":1}},
          "inputs.cpu":{}})");
  const TemplateInstanceMap instances = read_template_instances(&value);
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_FALSE(instances.at("inputs.cpu").for_each);
  const auto& disk = instances.at("inputs.disk");
  // ASSERT stops the test here, because the lines below dereference for_each.
  ASSERT_TRUE(disk.for_each);
  EXPECT_EQ(disk.for_each->param, "mounts");
  EXPECT_EQ(disk.for_each->tag, "path");
  EXPECT_EQ(disk.instance.options, parse_json(R"({"a":1})"));

  const auto read = [](const Json& v) { read_template_instances(&v); };
  // Within one entry a bad forEach is reported before ensure, and ensure before merge. A wrong
  // shape reads "must be a table" here, while the layer reader says "expected a table".
  const std::pair<const char*, const char*> cases[] = {
      {"5", "instances must be a table"},
      {R"({"inputs.cpu":[]})", "instances.\"inputs.cpu\" must be a table"},
      {R"({"inputs.cpu":{"forEach":{"tag":"t"},"ensure":"absent"}})",
       "instances.\"inputs.cpu\".forEach: missing field `param`"},
      {R"({"inputs.cpu":{"forEach":{"param":"p","x":1}}})",
       "instances.\"inputs.cpu\".forEach: x: unknown field `x`, expected `param` or `tag`"},
      {R"({"inputs.cpu":{"forEach":{"param":"p"},"ensure":"absent","merge":{}}})",
       "instances.\"inputs.cpu\": template instances take no ensure"},
      {R"({"inputs.cpu":{"merge":{}}})", "instances.\"inputs.cpu\": template instances take no merge"},
      // The per-entry checks of every entry come before the key checks of any.
      {R"({"a.b":{"bogus":1},"c.d":{"ensure":"present"}})",
       "instances.\"c.d\": template instances take no ensure"},
      {R"({"a.b":{"bogus":1},"c.d":{}})", "instances.\"a.b\": unknown field \"bogus\""},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(error_of(read, json), message) << json;
}

TEST(InstanceTables, ReadsUsableBy) {
  // The lambda returns by value, so the list outlives the local body. The input must be a JSON
  // object, since get_ref asks for its underlying map.
  const auto teams = [](std::string_view json) {
    const Json body = parse_json(json);
    return read_usable_by(body.get_ref<const Json::object_t&>()).teams;
  };
  // A missing usableBy, an empty team list and a usableBy without teams give the same result: no
  // teams.
  EXPECT_TRUE(teams("{}").empty());
  EXPECT_TRUE(teams(R"({"usableBy":{"teams":[]}})").empty());
  EXPECT_TRUE(teams(R"({"usableBy":{}})").empty());
  EXPECT_EQ(teams(R"({"usableBy":{"teams":["ops","web"]}})"),
            (std::vector<std::string>{"ops", "web"}));

  // Errors about the usableBy table itself carry no path, while errors in the list start with
  // usableBy.teams and add the index of the bad element, as in [1].
  const auto read = [](const Json& v) { read_usable_by(v.get_ref<const Json::object_t&>()); };
  EXPECT_EQ(error_of(read, R"({"usableBy":"ops"})"), "expected a table");
  EXPECT_EQ(error_of(read, R"({"usableBy":{"groups":[]}})"), "unknown field \"groups\"");
  EXPECT_EQ(error_of(read, R"({"usableBy":{"teams":"ops"}})"),
            "usableBy.teams: invalid type: string \"ops\", expected a sequence");
  EXPECT_EQ(error_of(read, R"({"usableBy":{"teams":["a",2]}})"),
            "usableBy.teams: [1]: invalid type: integer `2`, expected a string");
}

}  // namespace
}  // namespace hv::spec

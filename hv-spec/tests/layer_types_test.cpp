/*
 * Covers reading uses, use defaults, params, alerts and repeat settings from JSON, writing them
 * back, and merging tags. Records may arrive as an object with named fields or as an array in
 * field order, and the writers tested here always produce the object form. Round trips show which
 * fields are left out on writing, and a table of bad inputs fixes the error texts and their paths.
 * A short last test covers looking up a route's plugin name.
 */
#include "hv/spec/types/layer_types.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace hv::spec {
namespace {

using core::parse_json;

// The parsed value is a temporary that lives until read returns, so a reader passed in here must
// not keep a reference to it. The reader's result is dropped, as the message is all that matters.
template <class F>
std::string layer_error_of(F read, std::string_view json) {
  try {
    read(parse_json(json));
  } catch (const Error& e) {
    return e.message();
  }
  return "<ok>";
}

TEST(LayerTypes, UseReadsAndWritesBack) {
  // The array form fills template and then with, and may stop early: web gives two of the five
  // fields and the rest stay empty.
  const UseMap uses = read_uses(parse_json(
      R"({"cpu":{"template":"cpu"},"web":["web",{"interval":"10s","hosts":["a","b"],"n":5}]})"));
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses.at("cpu").template_name, "cpu");
  EXPECT_TRUE(uses.at("cpu").with.empty() && uses.at("cpu").tags.empty());
  EXPECT_FALSE(uses.at("cpu").notes);
  // Empty maps and unset notes are not written, so a use with just a template comes back as that
  // one field.
  EXPECT_EQ(serialize_use(uses.at("cpu")), parse_json(R"({"template":"cpu"})"));
  EXPECT_EQ(serialize_use(uses.at("web")),
            parse_json(R"({"template":"web","with":{"interval":"10s","hosts":["a","b"],"n":5}})"));
  EXPECT_EQ(serialize_use_defaults(read_use_defaults(parse_json("{}"))), Json::object());
}

TEST(LayerTypes, MergesUseTagsOverDefaults) {
  UseDefaults defaults;
  defaults.tags = {{"team", "infra"}, {"env", "prod"}};
  defaults.alert_labels = {{"severity", "page"}};
  Use use;
  use.tags = {{"env", "dev"}, {"role", "db"}};
  // On a shared key the use wins, so env is dev and not prod. Keys found on one side are kept,
  // which adds role from the use and team from the defaults.
  EXPECT_EQ(merge_use_tags(use, defaults),
            (StringMap{{"env", "dev"}, {"role", "db"}, {"team", "infra"}}));
  // Alert labels merge apart from tags. The use sets none, so the defaults come through unchanged.
  EXPECT_EQ(merge_use_alert_labels(use, defaults), defaults.alert_labels);
  EXPECT_EQ(merge_use_tags(use, UseDefaults{}), use.tags);
}

TEST(LayerTypes, ParamAndAlertRoundTrip) {
  const ParamMap params = read_params(parse_json(
      R"({"port":{"type":"integer","default":"ten"},"mode":{"type":"string","required":false,
          "values":[]},"list":["list",true,["a"],["a","b"],true,"d"]})"));
  // The default is kept as given and not checked against the type: an integer param holds the
  // string "ten" here.
  EXPECT_EQ(params.at("port").default_value, Json("ten"));
  // A false required and an empty values list equal the defaults, so neither is written back.
  EXPECT_EQ(serialize_param(params.at("mode")), parse_json(R"({"type":"string"})"));
  // The array order is type, required, default, values, alert, description. A value in the wrong
  // position would land in another field, which this full comparison would catch.
  EXPECT_EQ(serialize_params(params).at("list"),
            parse_json(R"({"type":"list","required":true,"default":["a"],"values":["a","b"],
                           "alert":true,"description":"d"})"));
  const AlertMap alerts = read_alerts(parse_json(
      R"({"down":{"expr":"up == 0","window":"5m","for":"1m","labels":{}}})"));
  EXPECT_EQ(serialize_alert(alerts.at("down")),
            parse_json(R"({"expr":"up == 0","window":"5m","for":"1m"})"));
  // The tag is optional, so an array of one element is enough.
  const ForEach repeat = deserialize_tracked_for_each(parse_json(R"(["cpus"])"));
  EXPECT_EQ(repeat.param, "cpus");
  EXPECT_FALSE(repeat.tag);
}

TEST(LayerTypes, RecordErrors) {
  const auto uses = [](const Json& v) { read_uses(v); };
  const auto defaults = [](const Json& v) { read_use_defaults(v); };
  const auto params = [](const Json& v) { read_params(v); };
  const auto alerts = [](const Json& v) { read_alerts(v); };
  const auto for_each = [](const Json& v) { deserialize_tracked_for_each(v); };
  // Paths start with the map key, then add the field and index, as in p.values[1]; for_each reads
  // a single record and has no key to put first. An object names its first missing required field,
  // while a short array reports its length. An alert array of three fills expr, absent and window
  // but lacks the required for, so it fails with length 3.
  const struct {
    std::function<void(const Json&)> read;
    const char* json;
    const char* message;
  } cases[] = {
      {uses, R"({"web":{"with":{},"notes":"n"}})", "web: missing field `template`"},
      {uses, R"({"web":{"template":1}})", "web.template: invalid type: integer `1`, expected a string"},
      {uses, R"({"web":{"template":"t","color":1}})",
       "web.color: unknown field `color`, expected one of `template`, `with`, `tags`, "
       "`alertLabels`, `notes`"},
      {uses, R"({"web":[]})", "web: invalid length 0, expected struct Use with 5 elements"},
      {defaults, R"({"notes":"x"})", "notes: unknown field `notes`, expected `tags` or `alertLabels`"},
      {params, R"({"p":{}})", "p: missing field `type`"},
      {params, R"({"p":[]})", "p: invalid length 0, expected struct Param with 6 elements"},
      {params, R"({"port":{"type":"port"}})",
       "port.type: unknown variant `port`, expected one of `string`, `integer`, `number`, "
       "`boolean`, `duration`, `list`, `table`, `secret`"},
      {params, R"({"p":{"type":"string","required":"true"}})",
       "p.required: invalid type: string \"true\", expected a boolean"},
      {params, R"({"p":{"type":"list","values":["a",1]}})",
       "p.values[1]: invalid type: integer `1`, expected a string"},
      {alerts, R"({"cpu":{"expr":"x","for":"1m"}})", "cpu: missing field `window`"},
      {alerts, R"({"cpu":{}})", "cpu: missing field `window`"},
      {alerts, R"({"cpu":["a","b"]})", "cpu: invalid length 2, expected struct Alert with 7 elements"},
      {alerts, R"({"cpu":["a","b","5m"]})", "cpu: invalid length 3, expected struct Alert with 7 elements"},
      {alerts, R"({"down":{"window":"5m","for":"1m","severity":"x"}})",
       "down.severity: unknown field `severity`, expected one of `expr`, `absent`, `window`, "
       "`for`, `summary`, `description`, `labels`"},
      {for_each, "[]", "invalid length 0, expected struct ForEach with 2 elements"},
      {for_each, R"({"param":"p","x":1})", "x: unknown field `x`, expected `param` or `tag`"},
  };
  for (const auto& c : cases) EXPECT_EQ(layer_error_of(c.read, c.json), c.message) << c.json;
}

TEST(LayerTypes, TablePluginString) {
  Route route;
  // A route without a plugin entry gives an empty result, not an error.
  EXPECT_FALSE(table_plugin_string(route));
  route.output["plugin"] = 5;
  // A plugin that is not a string counts as absent; the number 5 is not converted to text.
  EXPECT_FALSE(table_plugin_string(route));
  route.output["plugin"] = "outputs.http";
  EXPECT_EQ(table_plugin_string(route), "outputs.http");
}

}  // namespace
}  // namespace hv::spec

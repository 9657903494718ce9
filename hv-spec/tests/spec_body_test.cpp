/*
 * Checks read_spec_body, which takes a SpecKind, an object name and JSON and returns a SpecObject
 * whose body holds the type for that kind. For Settings the name picks the type as well. Layer,
 * Route and Template have their own error wording for their top-level fields, while the other
 * kinds report in the style of the typed readers, with the path to the value. The error tables run
 * through error_of, which turns a refusal into text that can be compared in full.
 */
#include "hv/spec/spec_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::spec {
namespace {

using core::parse_json;
using core::SpecKind;

// Returns the message of a refused body, or a marker when it is accepted. The default name matters
// for Settings, where it makes the body read as telegraf settings. Another exception type than
// SpecBodyError fails the calling test.
std::string error_of(SpecKind kind, std::string_view json, std::string_view name = "telegraf") {
  try {
    read_spec_body(kind, name, parse_json(json));
  } catch (const SpecBodyError& e) {
    return e.message();
  }
  return "<ok>";
}

// A valid Layer body with `extra` members added (a JSON object text without braces).
std::string layer(std::string_view extra) {
  // The base text leaves its outer brace open so that members can be appended, and the last line
  // closes it. The comma is added just when something follows, since JSON allows no trailing
  // comma.
  std::string out = R"({"precedence":10,"agentKind":"telegraf","selector":{})";
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

TEST(SpecBody, EveryKindReadsThroughItsOwnType) {
  // The wrong kind of value names the type each kind is read as.
  const std::pair<SpecKind, const char*> cases[] = {
      {SpecKind::Layer, "expected a table"},
      {SpecKind::Route, "expected a table"},
      {SpecKind::Secret, "struct Secret"},
      {SpecKind::Test, "struct Test"},
      {SpecKind::TestModule, "struct TestModule"},
      {SpecKind::Monitor, "struct Monitor"},
      {SpecKind::Suite, "struct Suite"},
      {SpecKind::Usage, "struct Usage"},
      {SpecKind::Workload, "struct Workload"},
      {SpecKind::RolloutPolicy, "struct RolloutPolicy"},
      {SpecKind::ApprovalPolicy, "struct ApprovalPolicy"},
      {SpecKind::Settings, "struct TelegrafSettings"},
      {SpecKind::Placement, "struct Placement"},
      {SpecKind::Template, "expected a table"},
      {SpecKind::Targets, "struct Targets"},
      {SpecKind::Pipeline, "struct Pipeline"},
      {SpecKind::Attachment, "struct Attachment"},
      {SpecKind::Environment, "struct Environment"},
  };
  for (const auto& [kind, expected] : cases) {
    const std::string text = std::string(expected);
    // Rows that start with struct are completed to the full message; the others are compared as
    // they stand. The Settings row expects TelegrafSettings because error_of is called here with
    // its default name.
    const std::string want =
        text.starts_with("struct ") ? "invalid type: string \"x\", expected " + text : text;
    EXPECT_EQ(error_of(kind, R"("x")"), want) << core::spec_kind_text(kind);
  }
}

TEST(SpecBody, EmptyBodyReportsTheFirstMissingField) {
  // One error is reported, for the field that is checked first, so a new required field ahead of
  // the others or a changed order shows up here.
  const std::pair<SpecKind, const char*> cases[] = {
      {SpecKind::Layer, "missing or non-integer precedence"},
      {SpecKind::Route, "missing agentKind"},
      {SpecKind::Secret, "missing field `grant`"},
      {SpecKind::Test, "missing field `timeout`"},
      {SpecKind::TestModule, "missing field `script`"},
      {SpecKind::Monitor, "missing field `test`"},
      {SpecKind::Suite, "<ok>"},
      {SpecKind::Usage, "missing field `selector`"},
      {SpecKind::Workload, "missing field `connector`"},
      {SpecKind::RolloutPolicy, "missing field `appliesTo`"},
      {SpecKind::ApprovalPolicy, "missing field `anyHost`"},
      {SpecKind::Settings, "<ok>"},
      {SpecKind::Placement, "missing field `among`"},
      {SpecKind::Template, "missing agentKind"},
      {SpecKind::Targets, "missing field `source`"},
      {SpecKind::Pipeline, "missing field `layer`"},
      {SpecKind::Attachment, "missing field `pipeline`"},
      {SpecKind::Environment, "<ok>"},
  };
  for (const auto& [kind, message] : cases) {
    EXPECT_EQ(error_of(kind, "{}"), message) << core::spec_kind_text(kind);
  }
}

TEST(SpecBody, ReturnsTheBodyOfItsKind) {
  // These kinds accept an empty body. The name has to be a valid Settings name, as it picks the
  // type for the last of them.
  for (SpecKind kind : {SpecKind::Suite, SpecKind::Environment, SpecKind::Settings}) {
    EXPECT_EQ(read_spec_body(kind, "alerting", parse_json("{}")).kind(), kind);
  }
  const SpecObject settings = read_spec_body(SpecKind::Settings, "vector", parse_json("{}"));
  // The kind is the same for the different Settings types, so settings_name is needed to tell
  // which one was read.
  ASSERT_NE(settings.get_if<Settings>(), nullptr);
  EXPECT_EQ(settings_name(*settings.get_if<Settings>()), "vector");

  const SpecObject test_module =
      read_spec_body(SpecKind::TestModule, "m", parse_json(R"({"script":"s"})"));
  EXPECT_EQ(test_module.kind(), SpecKind::TestModule);
  // Paths are rendered for typed kinds and Settings.
  EXPECT_EQ(error_of(SpecKind::Test, R"({"timeout":5,"script":"s"})"),
            "timeout: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(SpecKind::Settings, R"({"tap":{"maxEvents":-1}})", "vector"),
            "tap.maxEvents: invalid value: integer `-1`, expected u32");
  // A name that picks no type is refused even when the body is empty.
  EXPECT_EQ(error_of(SpecKind::Settings, "{}", "Telegraf"),
            "unknown Settings object Telegraf; expected one of telegraf, elastic-agent, vector, "
            "logstash, alloy, tests, usage, retention, assistant, alerting");
}

TEST(SpecBody, ReadsALayer) {
  const SpecObject object = read_spec_body(SpecKind::Layer, "l", parse_json(R"({
      "precedence":-5,"agentKind":"elastic-agent","agentVersions":">=8.1, <9",
      "routes":["r1"],"selector":{"matchLabels":{"env":"prod"}},"tags":{"b":"2","a":"1"},
      "tagsFromLabels":{"zone":"topology/zone"},"upgradeTo":"9.5.6-rc.1+b",
      "useDefaults":{"tags":{"team":"infra"}},"uses":{"web":{"template":"web"}},
      "instances":{"inputs.cpu":{}}})"));
  // The pointer leads into object, which has to stay alive for the checks below.
  const Layer* body = object.get_if<Layer>();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->precedence, -5);
  EXPECT_EQ(body->agent_kind, core::AgentKind::ElasticAgent);
  ASSERT_TRUE(body->agent_versions);
  // The version range is kept in two forms, the text as written and the parsed requirement, where
  // the comma separates the comparators >=8.1 and <9.
  EXPECT_EQ(body->agent_versions->text, ">=8.1, <9");
  EXPECT_EQ(body->agent_versions->requirement.comparators.size(), 2u);
  EXPECT_EQ(body->routes, (std::vector<std::string>{"r1"}));
  EXPECT_EQ(body->tags, parse_json(R"({"a":"1","b":"2"})"));
  EXPECT_EQ(body->tags_from_labels.at("zone"), "topology/zone");
  // The version is kept whole, with its pre-release part rc.1 and its build part b.
  EXPECT_EQ(body->upgrade_to, "9.5.6-rc.1+b");
  EXPECT_EQ(body->use_defaults.tags.at("team"), "infra");
  EXPECT_EQ(body->uses.at("web").template_name, "web");
  EXPECT_EQ(body->instances.count("inputs.cpu"), 1u);

  // The SpecObject is a temporary that ends with this statement, so the body is taken out into a
  // Layer of its own; a pointer from get_if would be left dangling.
  const Layer minimal = std::get<Layer>(read_spec_body(SpecKind::Layer, "l", parse_json(layer(""))).body);
  EXPECT_TRUE(minimal.selector.empty());
  // Tags that are not given read as an empty object and not as null.
  EXPECT_EQ(minimal.tags, Json::object());
  EXPECT_FALSE(minimal.agent_versions || minimal.upgrade_to);
}

TEST(SpecBody, LayerErrorsInStepOrder) {
  // Where a row has several faults, its message shows which check comes first. Unknown fields come
  // before a missing precedence and in sorted order, so beta is reported though zeta is written
  // first. 9223372036854775808 is 2^63, one past the signed 64-bit range, and fails as a
  // precedence; 9223372036854775807 fits, so that row goes on to fail at agentKind. The first
  // member is a std::string because layer returns a temporary, and a pointer into it would dangle.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"zeta":1,"beta":2})", "unknown field \"beta\""},
      {R"({"precedence":3.0,"agentKind":"telegraf","selector":{}})", "missing or non-integer precedence"},
      {R"({"precedence":"3","agentKind":"telegraf","selector":{}})", "missing or non-integer precedence"},
      {R"({"precedence":9223372036854775808,"agentKind":"telegraf","selector":{}})",
       "missing or non-integer precedence"},
      {R"({"precedence":9223372036854775807,"agentKind":5,"selector":{}})", "missing agentKind"},
      {R"({"precedence":1,"agentKind":"Telegraf"})", "unknown AgentKind \"Telegraf\""},
      {R"({"precedence":1,"agentKind":"halvorn-agent"})",
       "agentKind halvorn-agent is configured by Test, Monitor and Usage objects"},
      // agentVersions is read before the selector.
      {R"({"precedence":1,"agentKind":"telegraf","agentVersions":">=1.2.3 <2"})",
       "agentVersions >=1.2.3 <2: expected comma after patch version number, found '<'"},
      {R"({"precedence":1,"agentKind":"telegraf","agentVersions":"*, 1.2"})",
       "agentVersions *, 1.2: wildcard req (*) must be the only comparator in the version req"},
      {R"({"precedence":1,"agentKind":"telegraf","agentVersions":1})", "agentVersions must be a string"},
      {R"({"precedence":1,"agentKind":"telegraf"})", "missing selector (use selector = {} for every host)"},
      {R"({"precedence":1,"agentKind":"telegraf","selector":"app=web"})",
       "selector: selector must be a table"},
      {layer(R"("tags":[])"), "tags must be a table"},
      {layer(R"("tags":{"b":1,"a":2})"), "tags.a must be a string"},
      {layer(R"("tagsFromLabels":"x")"),
       "tagsFromLabels: invalid type: string \"x\", expected a map (a table of tag name = label key)"},
      {layer(R"("tagsFromLabels":{"env":1})"),
       "tagsFromLabels: env: invalid type: integer `1`, expected a string (a table of tag name = "
       "label key)"},
      {layer(R"("tags":{"env":"a","zone":"b"},"tagsFromLabels":{"zone":"z","env":"e"})"),
       "tag env is both in tags and tagsFromLabels"},
      {layer(R"("upgradeTo":"9.5.6")"), "upgradeTo is for elastic-agent layers"},
      {layer(R"("upgradeTo":9)"), "upgradeTo must be a string"},
      {layer(R"("useDefaults":{"notes":"x"})"),
       "useDefaults: notes: unknown field `notes`, expected `tags` or `alertLabels`"},
      {layer(R"("uses":{"web":{}})"), "uses: web: missing field `template`"},
      {layer(R"("routes":["a",2])"), "routes: [1]: invalid type: integer `2`, expected a string"},
      {layer(R"("instances":[])"), "instances must be a table"},
  };
  // The type of upgradeTo is checked before the agent kind: on the telegraf body from layer, the
  // number 9 is told to be a string, while "9.5.6" is told that the field is for elastic-agent
  // layers.
  for (const auto& [json, message] : cases) {
    EXPECT_EQ(error_of(SpecKind::Layer, json), message) << json;
  }
  // This case needs its own body, since the one from layer would stop at the agent kind before the
  // version is looked at. A version needs three numbers, so 9.5 is too short.
  EXPECT_EQ(error_of(SpecKind::Layer, R"({"precedence":1,"agentKind":"elastic-agent",
                                          "selector":{},"upgradeTo":"9.5"})"),
            "upgradeTo 9.5 is not a version like 9.5.6");
}

TEST(SpecBody, ReadsRoutesAndTemplates) {
  const Route route = std::get<Route>(read_spec_body(SpecKind::Route, "r",
      parse_json(R"({"agentKind":"vector","usableBy":{"teams":["ops"]},
                     "output":{"plugin":"http","url":"u"}})")).body);
  EXPECT_EQ(route.agent_kind, core::AgentKind::Vector);
  EXPECT_EQ(route.usable_by.teams, (std::vector<std::string>{"ops"}));
  EXPECT_EQ(table_plugin_string(route), "http");
  // The output table must be present but may be empty; no plugin entry is required at this stage.
  EXPECT_EQ(error_of(SpecKind::Route, R"({"agentKind":"vector","output":{}})"), "<ok>");

  // The nested tables are read into maps keyed by the names in the body. The dot in inputs.x is
  // part of the key and not a path.
  const Template tmpl = std::get<Template>(read_spec_body(SpecKind::Template, "t",
      parse_json(R"({"agentKind":"telegraf","useTag":"svc","params":{"p":{"type":"list"}},
                     "alerts":{"a":{"window":"5m","for":"1m"}},
                     "instances":{"inputs.x":{"forEach":{"param":"p"}}}})")).body);
  EXPECT_EQ(tmpl.use_tag, "svc");
  EXPECT_EQ(tmpl.params.at("p").type, ParamType::List);
  // In JSON the field is named for, which is a C++ keyword, hence the underscore in the member.
  EXPECT_EQ(tmpl.alerts.at("a").for_, "1m");
  EXPECT_EQ(tmpl.instances.at("inputs.x").for_each->param, "p");
  // Leaving out usableBy gives an empty list of teams and no error.
  EXPECT_TRUE(tmpl.usable_by.teams.empty());

  // A missing output and an output of the wrong type get the same message. Errors from the typed
  // parts begin with the field and a colon, then the path inside it, as in "params: p.type". In
  // the last row ensure gets a message of its own instead of being called an unknown field.
  const struct {
    SpecKind kind;
    const char* json;
    const char* message;
  } errors[] = {
      {SpecKind::Route, R"({"agentKind":"vector","output":{},"input":{}})", "unknown field \"input\""},
      {SpecKind::Route, R"({"agentKind":"vector"})", "route needs an [spec.output] table"},
      {SpecKind::Route, R"({"agentKind":"vector","output":"http"})", "route needs an [spec.output] table"},
      {SpecKind::Route, R"({"agentKind":"vector","output":{},"usableBy":{"groups":1}})",
       "unknown field \"groups\""},
      {SpecKind::Template, R"({"agentKind":"telegraf","useTag":1})", "useTag must be a string"},
      {SpecKind::Template, R"({"agentKind":"telegraf","params":{"p":{"type":"float"}}})",
       "params: p.type: unknown variant `float`, expected one of `string`, `integer`, `number`, "
       "`boolean`, `duration`, `list`, `table`, `secret`"},
      {SpecKind::Template, R"({"agentKind":"telegraf","alerts":{"cpu":{"window":"5m"}}})",
       "alerts: cpu: missing field `for`"},
      {SpecKind::Template, R"({"agentKind":"telegraf","usableBy":{"teams":[1]}})",
       "usableBy.teams: [0]: invalid type: integer `1`, expected a string"},
      {SpecKind::Template, R"({"agentKind":"telegraf","instances":{"i":{"ensure":"present"}}})",
       "instances.\"i\": template instances take no ensure"},
  };
  for (const auto& e : errors) EXPECT_EQ(error_of(e.kind, e.json), e.message) << e.json;
}

}  // namespace
}  // namespace hv::spec

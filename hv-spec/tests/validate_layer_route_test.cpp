/*
 * Checks which findings a Layer or Route body gives, comparing the full ordered list with text of
 * the form code|message|path, so an extra, missing or reordered finding fails a test. Most tests
 * paste JSON fragments into a body and send it through layer_or_route, which picks the directory
 * that fits the kind. Two route tests go round that helper and call the validator themselves: one
 * needs an agent kind the body reader refuses, the other a name and directory that break the
 * document rules. They turn the diagnostics into the same text with lines().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/spec_body.hpp"
#include "hv/spec/validate/layer_route.hpp"
#include "hv/spec/validate/validator.hpp"
#include "validate_kind_doc.hpp"

namespace hv::spec {
namespace {

using Lines = std::vector<std::string>;

// Turns diagnostics into code|message|path strings in the order given, with "-" for a finding that
// has no path. File, level and severity must be the same for every finding, so they are checked on
// the way instead of printed; pass the file name the validator was given.
Lines lines(const std::vector<core::Diagnostic>& list, std::string_view file) {
  Lines out;
  for (const auto& d : list) {
    // EXPECT and not ASSERT: the ASSERT macros return without a value, so they do not compile in a
    // function that returns one. A mismatch is noted and the loop goes on.
    EXPECT_EQ(d.file, file);
    EXPECT_EQ(d.level, core::Level::Syntax);
    EXPECT_EQ(d.severity, core::Severity::Error);
    out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  }
  return out;
}

// The findings of a Layer or Route body, in its own directory.
Lines layer_or_route(core::SpecKind kind, std::string_view body) {
  return kinddoc::kind_findings(kind, kind == core::SpecKind::Layer ? "layers" : "routes", "edge", body);
}

// `rest` goes straight behind the closing quote of the agent kind, so it must be empty or start
// with a comma. Neither argument is escaped for JSON.
Lines layer(std::string_view agent, std::string_view rest) {
  return layer_or_route(core::SpecKind::Layer, R"({"precedence": 10, "selector": {}, "agentKind": ")" +
                                             std::string(agent) + "\"" + std::string(rest) + "}");
}

TEST(LayerRules, InstanceChecksAreIndependentAndQuoteTheKey) {
  EXPECT_EQ(layer("telegraf", R"(, "instances": {"inputs.cpu": {}, "settings.agent": {}})"), Lines{});

  // The raw string leaves \t to the JSON parser, so the key holds a real tab, which message and
  // path both show escaped again. Instance keys stand quoted in the path, which keeps their own
  // dots apart from the path's. A bare "settings" with raw gives the key finding alone, while
  // "settings.global" gives both.
  EXPECT_EQ(layer("telegraf", R"(, "instances": {
                    "inputs.CPU": {},
                    "inputs.a\tb": {},
                    "settings": {"raw": "[agent]"},
                    "settings.agent": {"raw": "[agent]"},
                    "settings.global": {"raw": "x"}})"),
            (Lines{
                "spec.instance_key|instance key \"inputs.CPU\" must be <section>.<plugin>[.<name>]|"
                "spec.instances.\"inputs.CPU\"",
                "spec.instance_key|instance key \"inputs.a\\tb\" must be <section>.<plugin>[.<name>]|"
                "spec.instances.\"inputs.a\\tb\"",
                "spec.instance_key|instance key \"settings\": settings keys are settings.agent[.<part>]|"
                "spec.instances.\"settings\"",
                "spec.raw_settings|settings instances cannot be raw|spec.instances.\"settings.agent\"",
                // One instance can give both findings.
                "spec.instance_key|instance key \"settings.global\": settings keys are settings.agent[.<part>]|"
                "spec.instances.\"settings.global\"",
                "spec.raw_settings|settings instances cannot be raw|spec.instances.\"settings.global\"",
            }));
}

TEST(LayerRules, ElasticInputTypeMustBeAString) {
  struct Case {
    std::string agent;
    std::string instance;
    Lines expected;
  };
  const std::string bad = "elastic.input_type|options.type must be a string|spec.instances.\"inputs.logs\"";
  // A finding needs three things at once: the elastic-agent kind, an instance that is not absent,
  // and a type that is there but not a string. The last four cases each lack one of them.
  const std::vector<Case> cases = {
      {"elastic-agent", R"({"options": {"type": 5}})", {bad}},
      {"elastic-agent", R"({"ensure": "present", "options": {"type": ["x"]}})", {bad}},
      {"elastic-agent", R"({"options": {"type": "filestream"}})", {}},
      {"elastic-agent", R"({"options": {"paths": ["/var/log"]}})", {}},
      {"elastic-agent", R"({"ensure": "absent", "options": {"type": 5}})", {}},
      {"telegraf", R"({"options": {"type": 5}})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layer(c.agent, R"(, "instances": {"inputs.logs": )" + c.instance + "}"), c.expected)
        << c.agent << " " << c.instance;
  }
}

// In the vector layer the use "web" has no tags of its own; it is reported because those of
// useDefaults count for it too.
TEST(LayerRules, UsesThenEmptyTagComeAfterTheInstances) {
  // The expected order is neither that of the text (tags, uses, instances) nor the alphabetical
  // one (instances, tags, uses), so it comes from the order in which the rules run. The use "Web"
  // breaks three rules and gets three findings under one path.
  EXPECT_EQ(layer("telegraf", R"(,
                    "tags": {"": "x", "env": "prod"},
                    "uses": {"Web": {"template": "Cpu", "tags": {"host": "h"}}},
                    "instances": {"inputs.CPU": {}})"),
            (Lines{
                "spec.instance_key|instance key \"inputs.CPU\" must be <section>.<plugin>[.<name>]|"
                "spec.instances.\"inputs.CPU\"",
                "template.use_name|use name \"Web\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters|"
                "spec.uses.Web",
                "spec.invalid_name|invalid template name \"Cpu\"|spec.uses.Web",
                "template.tag|tag \"host\" is reserved|spec.uses.Web",
                "spec.invalid_tag|empty tag key|spec.tags",
            }));
  // A vector layer's uses carry no tags.
  EXPECT_EQ(layer("vector", R"(, "useDefaults": {"tags": {"team": "a"}}, "uses": {"web": {"template": "cpu"}})"),
            (Lines{
                "template.tags_telegraf|tags and alertLabels of uses are for telegraf layers|spec.useDefaults",
                "template.tags_telegraf|tags and alertLabels of uses are for telegraf layers|spec.uses.web",
            }));
}

TEST(RouteRules, OutputFormByAgentKind) {
  struct Case {
    std::string agent;
    std::string output;
    // A flag is enough, because a refused output gives one and the same finding for its agent
    // kind, however it breaks the form.
    bool ok;
  };
  // For the plugin kinds, the section must match exactly, the dot is literal ("outputsXfile"
  // fails), and no key besides plugin and options may appear. An alloy plugin is a dotted
  // component type with no empty part. An elastic-agent output is looser: it needs a string type,
  // and other keys such as hosts may stand beside it.
  const std::vector<Case> cases = {
      {"telegraf", R"({"plugin": "outputs.influxdb_v2", "options": {"urls": ["http://x"]}})", true},
      {"telegraf", R"({"plugin": "outputs.influxdb_v2"})", true},
      {"telegraf", R"({"plugin": "outputs."})", false},
      {"telegraf", R"({"plugin": "outputs.Influx"})", false},
      {"telegraf", R"({"plugin": "inputs.cpu"})", false},
      {"telegraf", R"({"plugin": "outputsXfile"})", false},
      {"telegraf", R"({"plugin": 5})", false},
      {"telegraf", R"({"plugin": "outputs.file", "options": {}, "extra": 1})", false},
      {"telegraf", R"({"options": {}})", false},
      {"telegraf", "{}", false},
      {"logstash", R"({"plugin": "output.elasticsearch"})", true},
      {"logstash", R"({"plugin": "outputs.elasticsearch"})", false},
      {"vector", R"({"plugin": "sinks.console", "options": {"encoding": {"codec": "json"}}})", true},
      {"vector", R"({"plugin": "sinks.my-sink"})", false},
      {"vector", "{}", false},
      {"alloy", R"({"plugin": "prometheus.remote_write", "options": {}})", true},
      {"alloy", R"({"plugin": "otelcol.exporter.otlp"})", true},
      {"alloy", R"({"plugin": "prometheus"})", false},
      {"alloy", R"({"plugin": "prometheus..write"})", false},
      {"alloy", R"({"plugin": "Prometheus.remote_write"})", false},
      {"alloy", R"({"plugin": "prometheus.remote_write", "type": "x"})", false},
      {"alloy", "{}", false},
      {"elastic-agent", R"({"type": "elasticsearch", "hosts": ["https://es:9200"]})", true},
      {"elastic-agent", R"({"hosts": ["https://es:9200"]})", false},
      {"elastic-agent", R"({"type": 5})", false},
      {"elastic-agent", "{}", false},
  };
  const auto message = [](const std::string& agent) -> std::string {
    if (agent == "alloy") {
      return "an alloy route's output is { plugin = \"<component type>\", options = { \u2026 } }";
    }
    if (agent == "elastic-agent") return "an elastic-agent route's output needs a type";
    // alloy and elastic-agent have returned by now, so of the kinds in the table only logstash
    // falls through to "output".
    const std::string section = agent == "telegraf" ? "outputs" : agent == "vector" ? "sinks" : "output";
    return "a " + agent + " route's output is { plugin = \"" + section + ".<plugin>\", options = { \u2026 } }";
  };
  for (const auto& c : cases) {
    const Lines found = layer_or_route(core::SpecKind::Route,
                                 R"({"agentKind": ")" + c.agent + R"(", "output": )" + c.output + "}");
    const Lines expected =
        c.ok ? Lines{} : Lines{"spec.invalid_route|" + message(c.agent) + "|spec.output"};
    EXPECT_EQ(found, expected) << c.agent << " " << c.output;
  }
}

TEST(RouteRules, HalvornAgentOutputsShareTheElasticRule) {
  // The body reader refuses halvorn-agent routes; the rule still covers the kind.
  Route route;
  route.agent_kind = core::AgentKind::HalvornAgent;
  std::vector<core::Diagnostic> out;
  validate_route("routes/h.toml", route, out);
  EXPECT_EQ(lines(out, "routes/h.toml"),
            Lines{"spec.invalid_route|an elastic-agent route's output needs a type|spec.output"});
  route.output["type"] = "platform";
  // Emptied so that the last check can see only findings of the second call.
  out.clear();
  validate_route("routes/h.toml", route, out);
  EXPECT_TRUE(out.empty());
}

// Needs its own path and metadata, since layer_or_route fixes the directory and the name. The
// Route is validated under layers/, and its three faults come out as name, directory, then body.
TEST(RouteRules, DocumentRulesRunFirst) {
  Metadata metadata;
  metadata.name = "Edge";
  metadata.owner = "team-a";
  const SpecObject spec = read_spec_body(core::SpecKind::Route, metadata.name,
                                         Json::parse(R"({"agentKind": "vector", "output": {}})"));
  EXPECT_EQ(lines(validate_spec_object("layers/edge.toml", metadata, spec), "layers/edge.toml"),
            (Lines{
                "spec.invalid_name|invalid Route name \"Edge\"|metadata.name",
                "spec.wrong_directory|a Route must live under routes/|-",
                "spec.invalid_route|a vector route's output is { plugin = \"sinks.<plugin>\", options = { \u2026 } }|spec.output",
            }));
}

}  // namespace
}  // namespace hv::spec

/*
 * Builds small layers and templates in memory, runs check_layer_uses or check_template on them and
 * compares what was found as path, code and message. Both checks append to a caller's vector, and
 * the wrappers here start each run with an empty one, so a test can alter its input and check
 * again. The order of findings is part of the expectation: entries come in key order, and one bad
 * entry does not stop the checks on the next.
 */
#include <gtest/gtest.h>

#include "hv/spec/checks/layer_uses.hpp"
#include "hv/spec/checks/template_checks.hpp"

namespace hv::spec {
namespace {

using Found = std::vector<std::tuple<std::string, std::string, std::string>>;  // path, code, message

// Flattens diagnostics to tuples that compare with ==. A diagnostic without a path gets an empty
// string, and the file name is checked here so that the tests need not repeat it.
Found found(const std::vector<core::Diagnostic>& list) {
  Found out;
  for (const auto& d : list) {
    EXPECT_EQ(d.file, "f.toml");
    out.emplace_back(d.path.value_or(""), d.code, d.message);
  }
  return out;
}

Found layer_findings(const Layer& layer) {
  std::vector<core::Diagnostic> out;
  check_layer_uses("f.toml", layer, out);
  return found(out);
}

Found template_findings(const Template& t) {
  std::vector<core::Diagnostic> out;
  check_template("f.toml", t, out);
  return found(out);
}

Use use_of(std::string tmpl) {
  Use u;
  u.template_name = std::move(tmpl);
  return u;
}

TEST(LayerUses, NamesAndTemplateNames) {
  Layer layer;
  layer.agent_kind = core::AgentKind::Telegraf;
  EXPECT_TRUE(layer_findings(layer).empty());
  // The 63 character name sits exactly on the upper limit and must pass.
  for (std::string ok : {std::string("a"), std::string("web-1"), std::string("a_b"), std::string(63, 'x')}) layer.uses[ok] = use_of("cpu");
  EXPECT_TRUE(layer_findings(layer).empty());
  layer.uses.clear();
  layer.uses["a-"] = use_of("Cpu");
  EXPECT_EQ(layer_findings(layer),
            (Found{{"spec.uses.a-", "template.use_name",
                    "use name \"a-\" must match [a-z0-9][a-z0-9_-]*, at most 63 characters"},
                   {"spec.uses.a-", "spec.invalid_name", "invalid template name \"Cpu\""}}));
}

TEST(LayerUses, LabelsAreCheckedMergedInOrder) {
  Layer layer;
  layer.agent_kind = core::AgentKind::Vector;
  // The tag team comes from the defaults and the alert label team from the use, so their clash
  // shows only after merging.
  layer.use_defaults.tags = {{"team", "a"}};
  Use u = use_of("cpu");
  // The name _ passes while __x does not. The tag host has a plain value and is only reported as
  // reserved; template also holds a tab in its value and is reported twice, as invalid and as
  // reserved.
  u.tags = {{"_", "ok"}, {"__x", "v"}, {"host", "h"}, {"template", "a\tb"}};
  u.alert_labels = {{"team", "b"}, {"zeta", "x"}};
  layer.uses["web"] = u;
  // The wrong agent kind is reported for the defaults and for the use, yet the label checks still
  // run. Invalid entries come first, then reserved tags, then names used on both sides.
  EXPECT_EQ(layer_findings(layer),
            (Found{{"spec.useDefaults", "template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers"},
                   {"spec.uses.web", "template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers"},
                   {"spec.uses.web", "spec.invalid_tag", "invalid tag or label \"__x\""},
                   {"spec.uses.web", "spec.invalid_tag", "invalid tag or label \"template\""},
                   {"spec.uses.web", "template.tag", "tag \"host\" is reserved"},
                   {"spec.uses.web", "template.tag", "tag \"template\" is reserved"},
                   {"spec.uses.web", "template.tag", "\"team\" is both a tag and an alert label"}}));
}

TEST(LayerUses, WithLabelReferencesAndTargets) {
  Layer layer;
  layer.agent_kind = core::AgentKind::Telegraf;
  Use u = use_of("cpu");
  u.with["zone"] = Json{{"label", "Zone"}};
  u.with["other"] = Json{{"label", "Zone"}, {"x", 1}};  // not a label reference
  // Label references are also looked for inside the where clause of a targets reference; the plain
  // string under dc is no reference and gives no finding.
  u.with["sites"] = Json{{"targets", "dcs"}, {"where", {{"site", {{"label", "Site"}}}, {"dc", "x"}}}};
  u.with["bad"] = Json{{"targets", "dcs"}, {"nope", 1}};
  layer.uses["web"] = u;
  Found f = layer_findings(layer);
  // Findings follow the keys of with, in the order bad, sites, zone, and not the order of
  // assignment. ASSERT stops the test here on a wrong count, before the indexing below could run
  // past the end.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(std::get<1>(f[0]), "targets.ref");
  // rfind with position 0 is a prefix test, so the wording after the prefix may change without
  // failing this test.
  EXPECT_EQ(std::get<2>(f[0]).rfind("with.bad: ", 0), 0u);
  EXPECT_EQ(f[1], (std::tuple<std::string, std::string, std::string>{
                      "spec.uses.web", "spec.invalid_label", "with.sites: invalid label key \"Site\""}));
  EXPECT_EQ(f[2], (std::tuple<std::string, std::string, std::string>{
                      "spec.uses.web", "spec.invalid_label", "with.zone: invalid label key \"Zone\""}));
}

Param param_of(ParamType type, bool alert = false) {
  Param p;
  p.type = type;
  p.alert = alert;
  return p;
}

TemplateInstance tagged_instance(std::string param, std::optional<std::string> tag) {
  TemplateInstance i;
  i.for_each = ForEach{std::move(param), std::move(tag)};
  return i;
}

// Starts from a template that passes, as a template with no instance already gives a finding of
// its own. Later findings then stem from what a test adds.
Template telegraf_template() {
  Template t;
  t.agent_kind = core::AgentKind::Telegraf;
  t.instances["inputs.cpu"] = TemplateInstance{};
  return t;
}

// Takes expr and absent independently, so a test can also build the refused case where both are
// set.
Alert alert_of(std::optional<std::string> expr, std::optional<std::string> absent = std::nullopt) {
  Alert a;
  a.expr = std::move(expr);
  a.absent = std::move(absent);
  a.window = "5m";
  a.for_ = "1m";
  return a;
}

TEST(TemplateChecks, ValidTemplateHasNoFinding) {
  Template t = telegraf_template();
  EXPECT_TRUE(template_findings(t).empty());
  // Needed before any alert is added, because a template with alerts and no useTag is refused.
  t.use_tag = "service";
  t.params["maxCpu"] = param_of(ParamType::Number, true);
  t.alerts["CpuHigh"] = alert_of("avg by (host, service) (cpu_usage) > $param.maxCpu");
  t.alerts["Gone"] = alert_of(std::nullopt, "cpu_usage");
  EXPECT_EQ(template_findings(t), Found{});
}

TEST(TemplateChecks, Parameters) {
  Template t = telegraf_template();
  t.params["maxCpu"] = param_of(ParamType::Integer, true);
  // maxCpu and max_cpu both map to the marker field max_cpu. Uppercase C sorts before the
  // underscore, so maxCpu claims the field and max_cpu is the one reported.
  t.params["max_cpu"] = param_of(ParamType::Number, true);
  // Breaks two rules at once: a string cannot be an alert parameter, and the name maps to the
  // reserved field applied.
  t.params["Applied"] = param_of(ParamType::String, true);
  t.params["1x"] = param_of(ParamType::List);
  t.params["1x"].values = {"a"};
  Param req = param_of(ParamType::Integer);
  req.required = true;
  // A default of the wrong type on a required parameter gives two findings, one for the value and
  // one for having a default at all.
  req.default_value = Json("x");
  t.params["req"] = req;
  Found f = template_findings(t);
  ASSERT_EQ(f.size(), 7u) << ::testing::PrintToString(f);
  EXPECT_EQ(f[0], (std::tuple<std::string, std::string, std::string>{
                      "spec.params.1x", "template.param_name", "parameter name \"1x\" must match [A-Za-z][A-Za-z0-9_]*"}));
  EXPECT_EQ(std::get<2>(f[1]), "values are for string parameters (1x)");
  EXPECT_EQ(std::get<2>(f[2]), "alert parameter Applied must be an integer or number");
  EXPECT_EQ(std::get<2>(f[3]), "alert parameter Applied repeats or reserves a marker field");
  EXPECT_EQ(std::get<2>(f[4]), "alert parameter max_cpu repeats or reserves a marker field");
  EXPECT_EQ(std::get<2>(f[5]).rfind("default of req: ", 0), 0u);
  EXPECT_EQ(std::get<2>(f[6]), "parameter req is required and has a default");
}

TEST(TemplateChecks, AppliedIsTheAppliedMarker) {
  Template t = telegraf_template();
  // The integer type is allowed, which leaves the name as the single finding: its marker would
  // share the name halvorn_use_applied with the one each rendered rule joins on.
  t.params["applied"] = param_of(ParamType::Integer, true);
  EXPECT_EQ(template_findings(t),
            (Found{{"spec.params.applied", "template.alert_param",
                    "alert parameter applied repeats or reserves a marker field"}}));
  // Only alert parameters take marker fields.
  t.params["applied"].alert = false;
  EXPECT_EQ(template_findings(t), Found{});
}

TEST(TemplateChecks, Instances) {
  Template v;
  v.agent_kind = core::AgentKind::Vector;
  EXPECT_EQ(template_findings(v),
            (Found{{"spec.instances", "template.no_instances", "a template needs at least one instance"}}));
  Template t = telegraf_template();
  t.use_tag = "svc";
  t.params["zones"] = param_of(ParamType::List);
  t.params["name"] = param_of(ParamType::String);
  // Only the name is wrong here, since zones is a list and zone a free tag. The next instance
  // shows that markers is not covered by the reserved names.
  t.instances["inputs.cpu.marker"] = tagged_instance("zones", "zone");
  // name is a string parameter and svc is already the useTag, so both halves of this forEach are
  // refused. Its pair also differs from zones and zone above, which causes the last finding,
  // reported once for the whole template.
  t.instances["inputs.cpu.markers"] = tagged_instance("name", "svc");
  t.instances["inputs.disk"] = tagged_instance("nope", std::nullopt);
  // The unknown parameter is found inside the options. The each form gives no finding because the
  // instance has a forEach, even though that names an unknown parameter.
  t.instances["inputs.disk"].instance.options = Json{{"a", {{"param", "missing"}}}, {"b", {{"each", true}}}};
  Found f = template_findings(t);
  EXPECT_EQ(f, (Found{
      {"spec.instances.\"inputs.cpu.marker\"", "template.reserved_name", "inputs.cpu.marker: instance names marker and marker-\u2026 are reserved"},
      {"spec.instances.\"inputs.cpu.markers\"", "template.for_each", "inputs.cpu.markers: forEach parameter name is not a list"},
      {"spec.instances.\"inputs.cpu.markers\"", "template.tag", "inputs.cpu.markers: invalid or reserved forEach tag \"svc\""},
      {"spec.instances.\"inputs.disk\"", "template.unknown_param", "inputs.disk: forEach names no parameter \"nope\""},
      {"spec.instances.\"inputs.disk\"", "template.reference", "inputs.disk: no parameter \"missing\""},
      {"spec.instances", "template.for_each", "every tagged forEach of a template names the same parameter and tag"},
  })) << ::testing::PrintToString(f);
}

TEST(TemplateChecks, AlertsNeedUseTagAndAreCheckedInOrder) {
  Template t = telegraf_template();
  // The missing useTag ends the alert checks early, so neither the lowercase name nor the open
  // parenthesis adds a finding.
  t.alerts["cpuHigh"] = alert_of("up (", "x");  // malformed, but never looked at
  EXPECT_EQ(template_findings(t),
            (Found{{"spec.useTag", "template.use_tag",
                    "a template with alerts sets useTag: its alerts tell the uses apart by it"}}));
  t.use_tag = "service";
  t.params["limit"] = param_of(ParamType::Integer);
  t.alerts.clear();
  t.alerts["cpuHigh"] = alert_of("x", "y");
  // Both references to limit are reported, as repeats are not merged. The parameter exists but is
  // not marked as an alert parameter.
  Alert bad = alert_of("x > $param.limit and y > $param.limit");
  bad.window = "5x";
  // host is reserved as a tag but passes as an alert label, so only 1bad is reported.
  bad.labels = {{"1bad", "v"}, {"host", "ok"}};
  t.alerts["Load"] = bad;
  t.alerts["Syntax"] = alert_of("rate(x[5m] > 1");
  // Uppercase sorts before lowercase, so the findings run Load, Syntax, cpuHigh although cpuHigh
  // was added first.
  Found f = template_findings(t);
  ASSERT_EQ(f.size(), 8u) << ::testing::PrintToString(f);
  EXPECT_EQ(f[0], (std::tuple<std::string, std::string, std::string>{
                      "spec.alerts.Load.window", "spec.invalid_duration", "alert Load: invalid window \"5x\""}));
  EXPECT_EQ(std::get<2>(f[1]), "alert Load: invalid label \"1bad\"");
  EXPECT_EQ(std::get<2>(f[2]), "alert Load: $param.limit is no alert parameter");
  EXPECT_EQ(std::get<2>(f[3]), "alert Load: $param.limit is no alert parameter");
  EXPECT_EQ(std::get<1>(f[4]), "template.promql");  // the window 5x does not parse
  EXPECT_EQ(std::get<0>(f[4]), "spec.alerts.Load");
  EXPECT_EQ(std::get<1>(f[5]), "template.promql");
  EXPECT_EQ(std::get<2>(f[5]).rfind("alert Syntax: ", 0), 0u);
  EXPECT_EQ(f[6], (std::tuple<std::string, std::string, std::string>{
                      "spec.alerts.cpuHigh", "template.alert_name", "alert name \"cpuHigh\" must match [A-Z][A-Za-z0-9_]*"}));
  // With both expr and absent set, the alert gets this finding and none for its PromQL.
  EXPECT_EQ(std::get<2>(f[7]), "alert cpuHigh has either expr or absent");
}

TEST(TemplateChecks, UseTagOutsideTelegraf) {
  Template t;
  t.agent_kind = core::AgentKind::Vector;
  t.instances["sinks.http.main"] = TemplateInstance{};
  // The two findings are independent: the agent kind rules out a useTag, and host would be refused
  // for telegraf as well.
  t.use_tag = "host";
  EXPECT_EQ(template_findings(t),
            (Found{{"spec.useTag", "template.tags_telegraf", "useTag is for telegraf templates"},
                   {"spec.useTag", "template.tag", "invalid or reserved useTag \"host\""}}));
}

TEST(TemplateChecks, ClassifyValueForm) {
  EXPECT_EQ(classify_value_form(Json{{"param", "p"}, {"format", "x{}"}}), ValueForm(ParamForm{"p", "x{}"}));
  // A format that is not a string is dropped, and the value still counts as a parameter reference.
  EXPECT_EQ(classify_value_form(Json{{"param", "p"}, {"format", 1}}), ValueForm(ParamForm{"p", std::nullopt}));
  // One key beyond param and format makes the whole object plain data.
  EXPECT_EQ(classify_value_form(Json{{"param", "p"}, {"format", "x"}, {"default", 1}}), ValueForm(PlainValue{}));
  // Only the value true makes this a reference to the current element.
  EXPECT_EQ(classify_value_form(Json{{"each", false}}), ValueForm(PlainValue{}));
  EXPECT_EQ(classify_value_form(Json{{"each", true}}), ValueForm(EachForm{}));
  EXPECT_EQ(classify_value_form(Json{{"component", "a.b.c"}}), ValueForm(ComponentForm{"a.b.c"}));
  // Entries that are not strings are skipped, so the 1 vanishes and a and b keep their order.
  EXPECT_EQ(classify_value_form(Json{{"tagKeys", {"a", 1, "b"}}}), ValueForm(TagKeysForm{{"a", "b"}}));
  EXPECT_EQ(classify_value_form(Json("text")), ValueForm(PlainValue{}));
}

}  // namespace
}  // namespace hv::spec

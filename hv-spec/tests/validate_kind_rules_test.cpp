/*
 * Calls the rule function of each kind directly, without the document rules on names, owners and
 * directories. Most tests start from a valid or empty body, break several fields at once and
 * compare the full list of findings, which pins their order as well as their text. The run helper
 * gives each rule a fresh list and turns it into lines; boundary values are used where a rule has
 * a limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/validate/kind_rules.hpp"

namespace hv::spec {
namespace {

using Lines = std::vector<std::string>;

// Takes a callable that fills the diagnostic list, so rules with different body types share one
// path. It also checks that each finding carries the file name "f.toml", so the callers must pass
// exactly that name.
template <class F>
Lines run(F&& rule) {
  std::vector<core::Diagnostic> list;
  rule(list);
  Lines out;
  for (const auto& d : list) {
    EXPECT_EQ(d.file, "f.toml");
    out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  }
  return out;
}

Lines usage_lines(const Usage& u) {
  return run([&](auto& l) { validate_usage("f.toml", u, l); });
}

// Sits on both limits: 1h is the shortest interval and 1024 the lowest port that pass. Tests
// change single fields from here, so a finding comes from the change.
Usage valid_usage() {
  Usage u;
  u.interval = "1h";
  u.port = 1024;
  return u;
}

TEST(UsageRules, IntervalPortAndUnmapped) {
  EXPECT_EQ(usage_lines(valid_usage()), Lines{});
  Usage u = valid_usage();
  // Only the minimum counts, not whole hours, so 1h500ms passes while 59m59s, one second short,
  // does not.
  u.interval = "1h500ms";
  EXPECT_EQ(usage_lines(u), Lines{});
  u.interval = "59m59s";
  u.port = 1023;
  u.apps.unmapped = "Drop";
  EXPECT_EQ(usage_lines(u),
            (Lines{"usage.interval|interval is at least 1h: the source reports whole hours|spec.interval",
                   "usage.port|port is above 1023|spec.port",
                   "usage.unmapped|unmapped is drop or bucket, not \"Drop\"|spec.apps.unmapped"}));
  u = valid_usage();
  // Text that cannot be read as a duration gives the duration finding alone; the minimum is not
  // reported on top of it.
  u.interval = "soon";
  EXPECT_EQ(usage_lines(u), Lines{"spec.invalid_duration|invalid duration \"soon\"|spec.interval"});
}

TEST(UsageRules, ProductsAndWeb) {
  Usage u = valid_usage();
  // Findings point at the product's index. The second "office" is reported as a repeat and its
  // pattern is still checked. "Other" fails on its capital letter and on having no pattern, while
  // "other" is well formed but reserved.
  u.products = {{"office", {"word*"}}, {"office", {"[x"}}, {"Other", {}}, {"other", {"a"}}};
  UsageWeb web;
  // Spellings are compared by the name they would be reported under: outer space trimmed, lower
  // case, a leading "*." dropped. Entries 0, 3 and 4 all become "example.com". Each clash quotes
  // the latest earlier spelling, so entry 4 names "*.example.com" and not "Example.com". The
  // entries "*" and "[" get findings of their own.
  web.domains = {"Example.com", "*", "[", "*.example.com", " example.COM"};
  web.idle_threshold = "later";
  u.web = web;
  EXPECT_EQ(usage_lines(u),
            (Lines{
                "usage.product_name|product \"office\" is named twice|spec.products.1.name",
                "usage.product_match|pattern \"[x\": unterminated [|spec.products.1.match.0",
                "usage.product_name|product name \"Other\" must match [a-z0-9_-]+|spec.products.2.name",
                "usage.product_match|a product needs at least one match pattern|spec.products.2.match",
                "usage.product_name|\"other\" is the name unmatched apps are reported under|spec.products.3.name",
                "usage.web_domains|a domain allowlist cannot be \"*\"|spec.web.domains.1",
                "usage.web_domains|domain \"[\": unterminated [|spec.web.domains.2",
                "usage.web_domains|\"*.example.com\" and \"Example.com\" would both be reported as \"example.com\"|spec.web.domains.3",
                "usage.web_domains|\" example.COM\" and \"*.example.com\" would both be reported as \"example.com\"|spec.web.domains.4",
                "spec.invalid_duration|invalid idleThreshold \"later\"|spec.web.idleThreshold",
            }));
  // Having no products is fine, but a web section must list domains; leaving the section out, as
  // valid_usage does, is the way to count none.
  u.products.clear();
  u.web = UsageWeb{};
  EXPECT_EQ(usage_lines(u),
            Lines{"usage.web_domains|web.domains lists the domains to count; without one, remove web|spec.web.domains"});
}

TEST(RolloutRules, StagesAndGuardrails) {
  RolloutPolicy p;
  // Zero is within the range, so only the other two guardrails fail. Each gives its own finding,
  // and the two lines are identical because the path stops at spec.guardrails.
  p.guardrails.min_in_sync_ratio = 0.0;
  p.guardrails.max_health_regression = 1.5;
  p.guardrails.max_not_reporting = -0.1;
  const auto lines = run([&](auto& l) { validate_rollout_policy("f.toml", p, l); });
  EXPECT_EQ(lines, (Lines{"rollout.no_stages|a RolloutPolicy needs at least one stage|spec.stages",
                          "rollout.guardrail_range|guardrails are ratios between 0 and 1|spec.guardrails",
                          "rollout.guardrail_range|guardrails are ratios between 0 and 1|spec.guardrails"}));
  RolloutPolicy q;
  Stage s;
  // A stage's duration finding has no path, hence the "-". The ratio of 1.0 below is the upper
  // limit and passes.
  s.bake_time = "a while";
  q.stages = {s};
  q.guardrails.min_in_sync_ratio = 1.0;
  EXPECT_EQ(run([&](auto& l) { validate_rollout_policy("f.toml", q, l); }),
            Lines{"spec.invalid_duration|invalid bakeTime \"a while\"|-"});
}

Lines settings_lines(const Settings& s) {
  return run([&](auto& l) { validate_settings("f.toml", s, l); });
}

TEST(SettingsRules, AgentSettings) {
  TelegrafSettings t;
  t.telemetry = AgentTelemetry{true, std::string("15500ms"), std::nullopt};
  // Zero seconds is below the minimum and 501 events is one above the maximum. The two empty
  // redact keys together give a single finding.
  t.tap = Tap{true, 0u, 501u, {"a", "", ""}};
  t.watch_interval = "x";
  t.heartbeat = Heartbeat{std::string("y"), std::nullopt, std::nullopt};
  EXPECT_EQ(settings_lines(t),
            (Lines{
                "settings.telemetry_interval|telemetry.interval must be whole seconds from 15s to 5m|spec.telemetry.interval",
                "telegraf.tap_seconds|tap.maxSeconds must be 1 to 300|spec.tap.maxSeconds",
                "telegraf.tap_events|tap.maxEvents must be 1 to 500|spec.tap.maxEvents",
                "telegraf.tap_redact|tap.redact holds non-empty keys|spec.tap.redact",
                "spec.invalid_duration|invalid duration \"x\"|spec.watchInterval",
                "spec.invalid_duration|invalid duration \"y\"|spec.heartbeat.interval",
            }));
  // The interval rule holds for Vector settings too. The accepted values include both limits, 15s
  // and 5m, each in more than one spelling.
  for (const char* ok : {"15s", "1m", "300s", "5m", "15000ms"}) {
    VectorSettings v;
    v.telemetry = AgentTelemetry{true, std::string(ok), std::nullopt};
    EXPECT_EQ(settings_lines(v), Lines{}) << ok;
  }
  AlloySettings a;
  // A readable duration under 10s gets the Alloy message; "nine" below cannot be read and gets the
  // general duration message instead.
  a.poll_interval = "9500ms";
  EXPECT_EQ(settings_lines(a),
            Lines{"alloy.poll_interval|pollInterval must be 10s or more (Alloy's minimum poll_frequency)|spec.pollInterval"});
  a.poll_interval = "nine";
  EXPECT_EQ(settings_lines(a), Lines{"spec.invalid_duration|invalid duration \"nine\"|spec.pollInterval"});
  LogstashSettings ls;
  ls.heartbeat = LogstashHeartbeat{std::string("z"), std::nullopt};
  // The event limit is left unset and brings no finding; only the 301 seconds, one over the limit,
  // do. The tap is reported before the heartbeat, though it is set second here.
  ls.tap = Tap{true, 301u, std::nullopt, {}};
  EXPECT_EQ(settings_lines(ls),
            (Lines{"logstash.tap_seconds|tap.maxSeconds must be 1 to 300|spec.tap.maxSeconds",
                   "spec.invalid_duration|invalid duration \"z\"|spec.heartbeat.interval"}));
  ElasticSettings e;
  // A bare scheme passes here, unlike in a pipeline's url, which needs a host.
  e.upgrade_source_uri = "https://";
  EXPECT_EQ(settings_lines(e), Lines{});
  e.upgrade_source_uri = "http://x";
  e.poll_timeout = "q";
  EXPECT_EQ(settings_lines(e),
            (Lines{"spec.invalid_duration|invalid duration \"q\"|spec.pollTimeout",
                   "settings.upgrade_source|upgradeSourceUri \"http://x\" is not an https:// URL|spec.upgradeSourceUri"}));
}

TEST(SettingsRules, PlatformSettings) {
  RetentionSettings r;
  // An hour short of the one-day minimum. The agentLogs finding still comes first: the order is
  // that of the rule, not of these assignments.
  r.silent_agents = "23h";
  r.agent_logs = "bad";
  EXPECT_EQ(settings_lines(r),
            (Lines{"spec.invalid_duration|invalid duration \"bad\"|spec.agentLogs",
                   "settings.silent_agents|silentAgents \"23h\" is shorter than 1d|spec.silentAgents"}));
  // Starts afresh so that the bad agentLogs value does not show up again.
  r = RetentionSettings{};
  r.silent_agents = "1d";
  EXPECT_EQ(settings_lines(r), Lines{});
  AlertingSettings al;
  // The repeated "team" gives one finding about the list. A single underscore is a label name, but
  // "__x" with two leading underscores and "1a" with a leading digit are not; those findings have
  // the bare path "spec", so the quoted name is what tells them apart.
  al.labels = {"team", "team", "_"};
  al.forbidden_tags = {"__x", "1a"};
  EXPECT_EQ(settings_lines(al),
            (Lines{"settings.alerting|labels must be distinct|spec.labels",
                   "settings.alerting|\"__x\" is not a label name|spec",
                   "settings.alerting|\"1a\" is not a label name|spec"}));
  TestSettings ts;
  // Metric labels bring no finding from validate_settings, even when empty or made of underscores
  // alone.
  ts.metric_labels = {"", "__"};
  EXPECT_EQ(settings_lines(ts), Lines{});
}

TEST(PlacementRules, LabelGraceSpread) {
  Placement p;
  EXPECT_EQ(run([&](auto& l) { validate_placement("f.toml", p, l); }),
            Lines{"placement.label|label sets exactly one key|spec.label"});
  // Having two keys is one finding, and each bad label is then reported as well. "Zone" comes
  // before "role" because capitals sort first; it fails on its key, while "role" fails on the
  // control character in its value.
  p.label = {{"role", "a\x01"}, {"Zone", "x"}};
  p.grace = "soon";
  p.spread = "Bad Key";
  EXPECT_EQ(run([&](auto& l) { validate_placement("f.toml", p, l); }),
            (Lines{"placement.label|label sets exactly one key|spec.label",
                   "placement.label|invalid label \"Zone\"|spec.label",
                   "placement.label|invalid label \"role\"|spec.label",
                   "spec.invalid_duration|invalid grace \"soon\"|spec.grace",
                   "placement.spread|invalid spread key \"Bad Key\"|spec.spread"}));
  Placement ok;
  ok.label = {{"role", "primary"}};
  ok.grace = "5m";
  // A key may contain a slash, as this one does.
  ok.spread = "topology/zone";
  EXPECT_EQ(run([&](auto& l) { validate_placement("f.toml", ok, l); }), Lines{});
}

// The default username is not empty, so only the input that passes "" gets the username finding.
PublishedInput input(std::string source, std::string url, std::string username = "u") {
  PublishedInput i;
  i.source = std::move(source);
  i.url = std::move(url);
  i.username = std::move(username);
  return i;
}

TEST(PipelineRules, Inputs) {
  Pipeline p;
  EXPECT_EQ(run([&](auto& l) { validate_pipeline("f.toml", p, l); }),
            Lines{"pipeline.inputs|a pipeline publishes at least one input|spec.inputs"});
  p.inputs = {
      {"a", input("sources.prometheus_remote_write", "https://x")},
      {"b", input("sources.prometheus_remote_write.main", "http://x:9090/write")},
      {"Up", input("sources.prometheus_remote_write.a.b", "ftp://x", "")},
      {"c", input("sources", "")},
      {"d", input("sinks.prometheus_remote_write", "http://")},
      {"e", input("sources.other", "https://")},
      {"f", input("sources.prometheus_remote_write", "https:///path")},
  };
  EXPECT_EQ(run([&](auto& l) { validate_pipeline("f.toml", p, l); }),
            (Lines{
                "pipeline.input_name|input name \"Up\" must match [a-z0-9_-]+|spec.inputs.Up",
                "pipeline.source|source \"sources.prometheus_remote_write.a.b\" is not a sources.prometheus_remote_write[.<name>] instance key|spec.inputs.Up.source",
                "pipeline.url|url \"ftp://x\" is not an HTTP(S) URL|spec.inputs.Up.url",
                "pipeline.username|username is empty|spec.inputs.Up.username",
                "pipeline.source|source \"sources\" is not a sources.prometheus_remote_write[.<name>] instance key|spec.inputs.c.source",
                "pipeline.url|url \"\" is not an HTTP(S) URL|spec.inputs.c.url",
                "pipeline.source|source \"sinks.prometheus_remote_write\" is not a sources.prometheus_remote_write[.<name>] instance key|spec.inputs.d.source",
                "pipeline.url|url \"http://\" has no host|spec.inputs.d.url",
                "pipeline.source|source \"sources.other\" is not a sources.prometheus_remote_write[.<name>] instance key|spec.inputs.e.source",
                "pipeline.url|url \"https://\" has no host|spec.inputs.e.url",
                "pipeline.url|url \"https:///path\" has no host|spec.inputs.f.url",
            }));
}

TEST(AttachmentRules, Steps) {
  struct Case {
    core::AgentKind kind;
    std::string pipeline, input;
    std::vector<std::string> measurements;
    Lines expected;
  };
  const std::string input_msg = "attachment.input|an attachment names a pipeline and its input|spec.input";
  const std::string empty_msg =
      "attachment.measurements|measurements are non-empty names or patterns|spec.measurements";
  const std::string kind_msg = "attachment.agent_kind|attachments are for telegraf and alloy agents|spec.agentKind";
  const std::string alloy_msg =
      "attachment.measurements|measurements are for telegraf; alloy layers choose what they forward "
      "to the attachment|spec.measurements";
  // An empty pipeline and an empty input share one finding, and so do two empty measurements. For
  // Vector only the agent kind is reported, even though it has measurements. Alloy attachments
  // must leave measurements empty, so the same {"cpu"} that suits Telegraf fails there.
  const Case cases[] = {
      {core::AgentKind::Telegraf, "p", "i", {"cpu", "mem*"}, {}},
      {core::AgentKind::Telegraf, "", "", {"", ""}, {input_msg, empty_msg}},
      {core::AgentKind::Vector, "p", "i", {"cpu"}, {kind_msg}},
      {core::AgentKind::Alloy, "p", "", {"cpu"}, {input_msg, alloy_msg}},
      {core::AgentKind::Alloy, "p", "i", {}, {}},
  };
  for (const Case& c : cases) {
    Attachment a;
    a.agent_kind = c.kind;
    a.pipeline = c.pipeline;
    a.input = c.input;
    a.measurements = c.measurements;
    EXPECT_EQ(run([&](auto& l) { validate_attachment("f.toml", a, l); }), c.expected);
  }
}

TEST(EnvironmentRules, Values) {
  Environment e;
  // Names may start with a dollar sign but not contain a hyphen, and an empty list is a valid
  // value. Json{{"secretRef", ...}} builds an object, because a list of pairs that start with a
  // string is read as keys and values.
  e.values = {
      {"$ok_1", Json::array()},
      {"a-b", Json{{"secretRef", "API_TOKEN"}}},
      {"list", Json::array({1, Json::array({2})})},
      {"nil", Json(nullptr)},
      {"s1", Json{{"secretRef", "api-token"}}},
      {"s2", Json{{"secretRef", 5}}},
      {"s3", Json::object()},
      {"s4", Json{{"secretRef", "A"}, {"x", 1}}},
      {"scalar", Json(true)},
  };
  // Two texts for two faults: values of a wrong type, such as null or a nested list, get the
  // first. Tables get the second when secretRef is missing, is not a string or has another key
  // beside it. A table of the right form with a bad name, like "api-token", gets a third message
  // that quotes the name.
  const std::string shape = ": a value is a string, number, boolean, list of them or { secretRef = \"<Secret>\" }";
  const std::string table = ": a table value is { secretRef = \"<Secret>\" }";
  EXPECT_EQ(run([&](auto& l) { validate_environment("f.toml", e, l); }),
            (Lines{
                "environment.value_name|\"a-b\" is not a parameter or secret name|spec.values.a-b",
                "environment.value|list" + shape + "|spec.values.list",
                "environment.value|nil" + shape + "|spec.values.nil",
                "environment.value|secretRef \"api-token\" is not a Secret name|spec.values.s1",
                "environment.value|s2" + table + "|spec.values.s2",
                "environment.value|s3" + table + "|spec.values.s3",
                "environment.value|s4" + table + "|spec.values.s4",
            }));
}

}  // namespace
}  // namespace hv::spec

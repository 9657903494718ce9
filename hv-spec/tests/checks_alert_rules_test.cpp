/*
 * Pins the PromQL text that render_applied_use builds from a template and an alert, then passes
 * each rendered rule to check_promql, where std::nullopt means the rule parsed. Rendering and
 * syntax checking are separate steps, so a broken expression still renders. The last test covers
 * the string helpers for references, marker names and quoting.
 */
#include <gtest/gtest.h>

#include "hv/spec/checks/alert_rules.hpp"
#include "hv/spec/promql.hpp"

namespace hv::spec {
namespace {

Alert expr_alert(std::string expr, std::string window = "5m") {
  Alert a;
  a.expr = std::move(expr);
  a.window = std::move(window);
  a.for_ = "1m";
  return a;
}

TemplateInstance tagged(std::string param, std::string tag) {
  TemplateInstance i;
  i.for_each = ForEach{std::move(param), std::move(tag)};
  return i;
}

TEST(AlertRules, WorkedExample) {
  Template t;
  t.agent_kind = core::AgentKind::Telegraf;
  t.use_tag = "service";
  const std::string rule = render_applied_use("t", "v", t, expr_alert("cpu > $param.maxCpu"), {});
  // $param.maxCpu turns into a lookup of the marker field max_cpu, joined on the key labels host
  // and service; the second join ties the result to the applied marker.
  EXPECT_EQ(rule,
            "(cpu > on (host, service) group_left () max by (host, service) "
            "(max_over_time(halvorn_use_max_cpu{template=\"t\",template_version=\"v\"}[5m])))\n"
            "* on (host, service) group_left ()\n"
            "max by (host, service) (max_over_time(halvorn_use_applied{template=\"t\",template_version=\"v\"}[5m]))");
  EXPECT_EQ(check_promql(rule), std::nullopt);
}

TEST(AlertRules, KeyLabelsExtraLabelsAndAbsent) {
  Template t;
  t.use_tag = "service";
  // Inserted against key order: a.b sorts before c.d, so zone and not rack must show up in the
  // rule.
  t.instances["c.d"] = tagged("racks", "rack");
  t.instances["a.b"] = tagged("zones", "zone");
  // Only the first tagged forEach in key order joins the key labels; extra labels already
  // among them are dropped.
  std::string rule = render_applied_use("t", "v", t, expr_alert("  up == 0\n", "10m"), {"host", "team"});
  // Carrying team over needs one marker series per key, so topk 1 over the sample timestamps keeps
  // the newest. The window 10m serves both as range and as subquery [10m:].
  EXPECT_EQ(rule,
            "(up == 0)\n* on (host, service, zone) group_left (team)\n"
            "(max by (host, service, zone, team) (max_over_time(halvorn_use_applied{template=\"t\",template_version=\"v\"}[10m]))\n"
            "and on (host, service, zone, team) topk by (host, service, zone) (1, max by (host, service, zone, team) "
            "(max_over_time(timestamp(halvorn_use_applied{template=\"t\",template_version=\"v\"})[10m:]))))");
  EXPECT_EQ(check_promql(rule), std::nullopt);

  Template plain;
  Alert absent = expr_alert("ignored $param.x $window");
  // Once absent is set, expr is left out of the rule, references included.
  absent.absent = "up{job=\"a\"}";
  rule = render_applied_use("n\"\\", "1", plain, absent, {});
  EXPECT_EQ(rule,
            "max by (host) (max_over_time(halvorn_use_applied{template=\"n\\\"\\\\\",template_version=\"1\"}[5m]))\n"
            "unless on (host) max_over_time(up{job=\"a\"}[5m])");
  EXPECT_EQ(check_promql(rule), std::nullopt);
}

TEST(AlertRules, RepeatedReferencesAndWindow) {
  Template t;
  std::string rule = render_applied_use("t", "v", t, expr_alert("rate(x[$window]) > $param.a or y < $param.a", "2m"), {});
  EXPECT_EQ(rule.find("$"), std::string::npos);
  EXPECT_NE(rule.find("rate(x[2m])"), std::string::npos);
  EXPECT_EQ(check_promql(rule), std::nullopt);
  // An unbalanced parenthesis in the expression survives into the rule and is refused.
  EXPECT_TRUE(check_promql(render_applied_use("t", "v", t, expr_alert("rate(x[5m] > 1"), {})).has_value());
}

TEST(AlertRules, Helpers) {
  EXPECT_EQ(collect_param_refs("no refs"), std::vector<std::string>{});
  // A reference name ends at the first character that cannot belong to it, so limit.max yields
  // limit and a bare $param. yields an empty name. Repeats are kept in order.
  EXPECT_EQ(collect_param_refs("$param.limit.max + $param. + $param.a_1$param.a_1"),
            (std::vector<std::string>{"limit", "", "a_1", "a_1"}));
  EXPECT_EQ(marker_field_name("maxCpu"), "max_cpu");
  // Each capital after the first character gets an underscore before it, so runs of capitals are
  // split too.
  EXPECT_EQ(marker_field_name("CPU"), "c_p_u");
  EXPECT_EQ(marker_field_name("Limit"), "limit");
  EXPECT_EQ(marker_field_name("max_cpu"), "max_cpu");
  EXPECT_EQ(quote_label_value("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

}  // namespace
}  // namespace hv::spec

/*
 * Runs the rules for desktop tests, for parameter values and for the telemetry interval, and
 * compares what they report. Desktop cases are JSON fragments that desktop_findings turns into
 * findings by way of test_findings; the other two groups call their rule directly with an empty
 * diagnostic list. Results are compared as ordered "code|message|path" lines, so a change in
 * wording, path or the order of two findings fails a case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hv/spec/validate/desktop_params.hpp"
#include "hv/spec/validate/kind_rules.hpp"
#include "validate_test_doc.hpp"

namespace hv::spec {
namespace {

using core::parse_json;
using testdoc::Lines;
using testdoc::test_findings;

// The findings for a desktop test (no browser section) whose fragment is merged over the base.
Lines desktop_findings(const std::string& fragment) {
  Json patch = parse_json(fragment);
  // Set after the parse, so it also replaces a browser key in the fragment. The null takes the
  // section out of the base, which leaving the key out would not do.
  patch["browser"] = nullptr;
  return test_findings(patch);
}

TEST(DesktopTestRules, App) {
  // One finding covers each way an app can be refused here: blank text, a line break or a null
  // byte.
  const Lines bad{"test.app|desktop.app names the app to start|spec.desktop.app"};
  struct Case {
    std::string app_json;
    Lines expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"("C:\\Program Files\\Shop App\\shop.exe")", {}},
           {R"("shop\tapp")", {}},
           {R"("shop\u0001")", {}},
           {R"("   ")", bad},
           {R"("\u3000\u00a0")", bad},
           {R"("")", bad},
           {R"("shop.exe\n")", bad},
           {R"("shop\rapp")", bad},
           {R"("shop\u0000.exe")", bad},
       }) {
    EXPECT_EQ(desktop_findings(R"({"desktop":{"app":)" + c.app_json + "}}"), c.expected) << c.app_json;
  }
}

TEST(DesktopTestRules, ParameterReferences) {
  // Left open after "desktop": on purpose; each case supplies that object and the loop appends the
  // last brace. Only exe and n are declared, so y and z are unknown names.
  const std::string params = R"({"params":{"exe":{"type":"string"},"n":{"type":"integer"}},"desktop":)";
  struct Case {
    std::string desktop;
    Lines expected;
  };
  // A wrong reference and a wrong format are separate findings, with the reference first: n is an
  // integer and "x" has no {}, which gives two lines for one app. List entries carry their index,
  // so the null byte in the second arg is reported at args.1. In allowHosts a format is refused
  // even when it is a plain "{}".
  for (const Case& c : std::vector<Case>{
           {R"({"app":{"param":"exe","format":"C:\\{}.exe"},"args":[{"param":"exe"}],"allowHosts":["h",{"param":"exe"}]})",
            {}},
           {R"({"app":{"param":"exe","format":"C:\\app.exe"}})",
            {"test.app|desktop.app's format places the value at {}|spec.desktop.app"}},
           {R"({"app":{"param":"n","format":"x"}})",
            {"test.param_ref|n is not a string parameter|spec.desktop.app",
             "test.app|desktop.app's format places the value at {}|spec.desktop.app"}},
           {R"({"app":"shop.exe","args":["--fast","a\u0000b",{"param":"exe","format":"--x"},{"param":"y"}]})",
            {"test.desktop|desktop.args cannot contain null bytes|spec.desktop.args.1",
             "test.desktop|desktop.args.2's format places the value at {}|spec.desktop.args.2",
             "test.param_ref|y is not a parameter of the test|spec.desktop.args.3"}},
           {R"({"app":"shop.exe","allowHosts":[{"param":"exe","format":"{}"},{"param":"z","format":"x"}]})",
            {"test.allow_hosts|an allowHosts entry is a host or { param = \"<name>\" }, without format|spec.desktop.allowHosts.0",
             "test.param_ref|z is not a parameter of the test|spec.desktop.allowHosts.1",
             "test.allow_hosts|an allowHosts entry is a host or { param = \"<name>\" }, without format|spec.desktop.allowHosts.1"}},
       }) {
    EXPECT_EQ(desktop_findings(params + c.desktop + "}"), c.expected) << c.desktop;
  }
}

// The kind becomes the prefix of the finding's code, as in "suite.environment" and
// "monitor.params".
Lines param_value_findings(std::string_view kind, std::optional<std::string> environment,
                           const std::string& params_json) {
  std::vector<core::Diagnostic> out;
  JsonMap params;
  // Kept in a variable because items() refers to the value it is called on; a temporary in the
  // loop header could be gone before the first step.
  const Json parsed = parse_json(params_json);
  for (const auto& [key, value] : parsed.items()) params[key] = value;
  check_param_values(kind, testdoc::kFile, environment, params, out);
  return testdoc::lines_of(out);
}

// No environment means nothing to check, but an empty string is a name and is refused. Dots and
// hyphens may stand inside a name, not a hyphen at its end.
TEST(ParamValueRules, EnvironmentName) {
  EXPECT_EQ(param_value_findings("suite", std::nullopt, "{}"), Lines{});
  EXPECT_EQ(param_value_findings("suite", "prod", "{}"), Lines{});
  EXPECT_EQ(param_value_findings("suite", "eu-1.prod", "{}"), Lines{});
  EXPECT_EQ(param_value_findings("suite", "Prod", "{}"),
            Lines{"suite.environment|\"Prod\" is not an environment name|spec.environment"});
  EXPECT_EQ(param_value_findings("monitor", "", "{}"),
            Lines{"monitor.environment|\"\" is not an environment name|spec.environment"});
  EXPECT_EQ(param_value_findings("monitor", "prod-", "{}"),
            Lines{"monitor.environment|\"prod-\" is not an environment name|spec.environment"});
}

TEST(ParamValueRules, ValuesAreScalarsOrListsOfThem) {
  EXPECT_EQ(param_value_findings("monitor", std::nullopt,
                                 R"({"a":[1,"x",true],"b":[],"c":1.5,"d":"x","e":false,"f":-3})"),
            Lines{});
  const std::string message = ": a value is a string, number, boolean or list of them|spec.params.";
  // Lists may be one level deep. A bad element is reported once against the whole parameter:
  // [1,{}] gives spec.params.d, without an index. The environment finding comes before those for
  // the values.
  EXPECT_EQ(param_value_findings("monitor", "Prod", R"({"a":[[1]],"b":{"c":1},"c":null,"d":[1,{}],"e":[null]})"),
            (Lines{"monitor.environment|\"Prod\" is not an environment name|spec.environment",
                   "monitor.params|params.a" + message + "a",
                   "monitor.params|params.b" + message + "b",
                   "monitor.params|params.c" + message + "c",
                   "monitor.params|params.d" + message + "d",
                   "monitor.params|params.e" + message + "e"}));
  // The key is put into the path as it stands, so the dot in "x.y" looks like nesting though it is
  // one key.
  EXPECT_EQ(param_value_findings("suite", std::nullopt, R"({"x.y":{}})"),
            Lines{"suite.params|params.x.y" + message + "x.y"});
}

TEST(TelemetryIntervalRule, WholeSecondsFrom15To300) {
  const Lines bad{
      "settings.telemetry_interval|telemetry.interval must be whole seconds from 15s to 5m|spec.telemetry.interval"};
  const auto findings = [](std::optional<AgentTelemetry> telemetry) {
    std::vector<core::Diagnostic> out;
    check_telemetry_interval(out, telemetry, testdoc::kFile);
    return testdoc::lines_of(out);
  };
  for (const char* ok : {"15s", "1m", "300s", "5m", "15000ms"}) {
    EXPECT_EQ(findings(AgentTelemetry{true, std::string(ok), std::nullopt}), Lines{}) << ok;
  }
  // Being in range is not enough: 15500ms lies between the limits but is not whole seconds, while
  // 15000ms above is exactly 15s. Text that is no duration gets this same finding, not a separate
  // one about durations.
  for (const char* no : {"14s", "301s", "15500ms", "5m1ns", "0", "soon", ""}) {
    EXPECT_EQ(findings(AgentTelemetry{true, std::string(no), std::nullopt}), bad) << no;
  }
  EXPECT_EQ(findings(AgentTelemetry{false, std::nullopt, std::nullopt}), Lines{});
  EXPECT_EQ(findings(std::nullopt), Lines{});
}

}  // namespace
}  // namespace hv::spec

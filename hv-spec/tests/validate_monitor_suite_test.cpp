/*
 * Checks the findings of Monitor and Suite bodies against the full ordered list of
 * code|message|path strings, so the order of the rules is tested along with their wording. The
 * helpers monitor() and suite() wrap a JSON fragment in a body that is otherwise valid, so each
 * finding comes from the fragment; tests that must leave out or replace the suite's test list call
 * monitor_or_suite directly. Most tests are tables of fragments and expected findings, run by a
 * loop at the end that prints the fragment when a case fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/spec_body.hpp"
#include "hv/spec/validate/monitor_suite.hpp"
#include "hv/spec/validate/validator.hpp"
#include "validate_kind_doc.hpp"

namespace hv::spec {
namespace {

using Lines = std::vector<std::string>;

// The findings of a Monitor or Suite body, in its own directory.
Lines monitor_or_suite(core::SpecKind kind, const std::string& body) {
  return kinddoc::kind_findings(kind, kind == core::SpecKind::Monitor ? "monitors" : "suites", "checkout", body);
}

// `fields` must hold at least one JSON member and no leading comma: the comma is already there,
// and an empty string would leave it dangling before the closing brace.
Lines monitor(const std::string& fields) {
  return monitor_or_suite(core::SpecKind::Monitor, R"({"selector": {}, )" + fields + "}");
}

// A suite that passes every rule, with `fields` added.
Lines suite(const std::string& fields = "") {
  // The comma is added only when there is something to follow it, so suite() alone is valid JSON
  // as well. `fields` should not name "tests" again, as the key would then stand twice in the
  // object.
  return monitor_or_suite(core::SpecKind::Suite,
                  R"({"tests": ["checkout-*"])" + (fields.empty() ? "" : ", " + fields) + "}");
}

TEST(MonitorRules, IntervalTimeoutAndTest) {
  struct Case {
    std::string fields;
    Lines expected;
  };
  // The limit is inclusive and compared exactly: 60s passes, one nanosecond more does not. A
  // timeout that cannot be read gives the duration finding alone, with no word about the limit. In
  // the last case the timeout is left out, which is allowed, and the bad interval does not stop
  // the check of the test name.
  const std::vector<Case> cases = {
      {R"("test": "checkout", "interval": "5m", "timeout": "60s")", {}},
      {R"("test": "checkout", "interval": "5m", "timeout": "59s999ms")", {}},
      {R"("test": "checkout", "interval": "5m", "timeout": "60s1ns")",
       {"monitor.timeout|timeout is at most 60s|spec.timeout"}},
      {R"("test": "checkout", "interval": "5m", "timeout": "2m")",
       {"monitor.timeout|timeout is at most 60s|spec.timeout"}},
      {R"("test": "checkout", "interval": "5m", "timeout": "5x")",
       {"spec.invalid_duration|invalid duration \"5x\"|spec.timeout"}},
      {R"("test": "", "interval": "often")",
       {"spec.invalid_duration|invalid duration \"often\"|spec.interval",
        "monitor.test|test names the Test to run|spec.test"}},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor(c.fields), c.expected) << c.fields;
}

TEST(MonitorRules, ParameterValuesComeFirst) {
  // Lists go one level deep: "a" mixes the scalar types and passes, while the list inside a list
  // in "b" and the object in "c" are refused. Each bad parameter has its own path, and the empty
  // test name is reported after them.
  EXPECT_EQ(monitor(R"("test": "", "interval": "1m", "environment": "Prod",
                       "params": {"a": [1, "x", true], "b": [[1]], "c": {"d": 1}})"),
            (Lines{
                "monitor.environment|\"Prod\" is not an environment name|spec.environment",
                "monitor.params|params.b: a value is a string, number, boolean or list of them|spec.params.b",
                "monitor.params|params.c: a value is a string, number, boolean or list of them|spec.params.c",
                "monitor.test|test names the Test to run|spec.test",
            }));
}

TEST(SuiteRules, ScalarFields) {
  EXPECT_EQ(suite(), Lines{});
  // testSelector can stand in for tests, and 2 is the highest number of retries allowed.
  EXPECT_EQ(monitor_or_suite(core::SpecKind::Suite, R"({"testSelector": {"matchLabels": {"team": "web"}}, "retries": 2})"), Lines{});
  // Built without suite(), because that helper's test list would silence the last finding. A null
  // is not a parameter value. The order of the findings is not that of the fields in the text,
  // where retries comes first.
  EXPECT_EQ(monitor_or_suite(core::SpecKind::Suite, R"({"retries": 3, "maxParallel": 0, "environment": "prod",
                                                 "params": {"x": null}})"),
            (Lines{
                "suite.params|params.x: a value is a string, number, boolean or list of them|spec.params.x",
                "suite.retries|retries is 0 to 2|spec.retries",
                "suite.max_parallel|maxParallel is at least 1|spec.maxParallel",
                "suite.tests|a suite names at least one test or sets testSelector|spec.tests",
            }));
  // The JSON parser turns \n into a real line break, and the message shows it escaped again, so a
  // finding stays on one line.
  EXPECT_EQ(suite(R"("setup": "login\n", "teardown": "Logout")"),
            (Lines{
                "suite.setup|invalid setup test name \"login\\n\"|spec.setup",
                "suite.teardown|invalid teardown test name \"Logout\"|spec.teardown",
            }));
}

TEST(SuiteRules, TestPatterns) {
  // One character over the limit; the same name with 253 characters is accepted in the quarantine
  // list below.
  const std::string long_name(254, 'a');
  const std::string form = " is not a test name (lowercase letters, digits, . and -, * for any run of them)";
  EXPECT_EQ(suite(R"("quarantine": ["*", "web-*", "shop.cart", ")" + std::string(253, 'a') + "\"]"), Lines{});
  // Each bad name gives its own finding in list order, and the valid "ok" between them gives none.
  // The path names the list without an index, so only the quoted name tells the entries apart. The
  // tests list is reported before quarantine.
  EXPECT_EQ(monitor_or_suite(core::SpecKind::Suite,
                     R"({"tests": ["Web", "a b", "", "ok", ")" + long_name + R"("], "quarantine": ["x_y"]})"),
            (Lines{
                "suite.test_name|\"Web\"" + form + "|spec.tests",
                "suite.test_name|\"a b\"" + form + "|spec.tests",
                "suite.test_name|\"\"" + form + "|spec.tests",
                "suite.test_name|\"" + long_name + "\"" + form + "|spec.tests",
                "suite.quarantine|\"x_y\"" + form + "|spec.quarantine",
            }));
}

TEST(SuiteRules, Matrix) {
  struct Case {
    std::string fields;
    Lines expected;
  };
  const std::string values = "values must be strings, numbers, booleans or lists of them";
  // The first matrix has 4 x 8 = 32 combinations, exactly the limit. A value may itself be a flat
  // list, even an empty one, as in "b": [1, [2, "x"], []]. Each bad value in a key's list gives a
  // finding, so "a" with two of them is reported twice under one path. An exclude entry drops the
  // combinations that agree with it on the keys it names: with os linux or windows and arch x86,
  // {"os": "linux"} drops one and the second entry the other, so none is left.
  const std::vector<Case> cases = {
      {R"("matrix": {"os": [1, 2, 3, 4], "browser": ["a", "b", "c", "d", "e", "f", "g", "h"]})", {}},
      // 3 x 11 = 33: one too many, and nothing is expanded.
      {R"("matrix": {"a": [1, 2, 3], "b": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]},
          "matrixExclude": [{"a": 9}])",
       {"suite.matrix|matrix produces 33 combinations; at most 32 are allowed|spec.matrix"}},
      // An empty list does not count: 2 combinations.
      {R"("matrix": {"a": [], "b": [1, 2]})",
       {"suite.matrix|matrix.a: list of values cannot be empty|spec.matrix.a"}},
      {R"("matrix": {"a": [1, [[1]], {"x": 1}], "b": [1, [2, "x"], []]})",
       {"suite.matrix|matrix.a: " + values + "|spec.matrix.a",
        "suite.matrix|matrix.a: " + values + "|spec.matrix.a"}},
      {R"("matrix": {"1st": [1], "$ok": [1]})",
       {"suite.matrix|matrix key \"1st\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|spec.matrix.1st"}},
      // Without a matrix, the entries are not looked at.
      {R"("matrixExclude": [{}, {"1x": null}])",
       {"suite.matrix_exclude|matrixExclude requires matrix|spec.matrixExclude"}},
      {R"("matrix": {"os": ["linux", "windows"]},
          "matrixExclude": [{}, {"arch": "arm"}, {"1x": 1, "os": {"a": 1}}])",
       {"suite.matrix_exclude|matrixExclude entry cannot be empty|spec.matrixExclude.0",
        "suite.matrix_exclude|matrixExclude.1: key \"arch\" is not in matrix|spec.matrixExclude.1",
        "suite.matrix_exclude|matrixExclude.2: key \"1x\" must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|"
        "spec.matrixExclude.2",
        "suite.matrix_exclude|matrixExclude.2.os: " + values + "|spec.matrixExclude.2"}},
      {R"("matrix": {"os": ["linux", "windows"], "arch": ["x86"]},
          "matrixExclude": [{"os": "linux"}, {"os": "windows", "arch": "x86"}])",
       {"suite.matrix_exclude|matrixExclude excludes every combination of matrix|spec.matrixExclude"}},
      {R"("matrix": {"os": ["linux", "windows"]}, "matrixExclude": [{"os": "linux"}])", {}},
      // 1 and 1.0 are different values.
      {R"("matrix": {"n": [1]}, "matrixExclude": [{"n": 1.0}])", {}},
      {R"("matrix": {"n": [1]}, "matrixExclude": [{"n": 1}])",
       {"suite.matrix_exclude|matrixExclude excludes every combination of matrix|spec.matrixExclude"}},
  };
  for (const auto& c : cases) EXPECT_EQ(suite(c.fields), c.expected) << c.fields;
}

TEST(SuiteRules, HugeMatrixCountSaturatesWithoutExpanding) {
  // 8 keys of 300 values: 300^8 does not fit 64 bits; the count must not wrap to a small
  // number and nothing may be expanded.
  std::string matrix = R"("matrix": {)";
  for (int k = 0; k < 8; ++k) {
    matrix += (k ? ", " : "") + std::string("\"k") + std::to_string(k) + "\": [";
    // Each key gets the values 0 to 299. After seven keys the product is 300^7, about 2.2e17,
    // which still fits; the eighth takes it to about 6.6e19, past the 64-bit limit of about
    // 1.8e19.
    for (int v = 0; v < 300; ++v) matrix += (v ? "," : "") + std::to_string(v);
    matrix += "]";
  }
  // A valid exclude entry, which could only be applied by going through the combinations. It adds
  // no finding to the one about the count.
  matrix += "}, \"matrixExclude\": [{\"k0\": 0}]";
  // The number is 2^64 - 1, where the count stops.
  EXPECT_EQ(suite(matrix), Lines{"suite.matrix|matrix produces 18446744073709551615 combinations; "
                                 "at most 32 are allowed|spec.matrix"});
}

TEST(SuiteRules, Cases) {
  std::string many = R"("cases": [)";
  // Names run from c0 to c63, and the 65th case, index 64, has an empty one. Its finding shows
  // that entries past the limit of 64 are still checked.
  for (int i = 0; i < 65; ++i) {
    many += (i ? ", " : "") + std::string(R"({"name": ")") + (i == 64 ? "" : "c" + std::to_string(i)) + "\"}";
  }
  many += "]";
  EXPECT_EQ(suite(many), (Lines{
                             "suite.cases|suite has 65 cases; at most 64 are allowed|spec.cases",
                             "suite.cases|cases.64.name must be 1 to 128 printable characters|spec.cases.64.name",
                         }));

  std::string wide;
  // 128 characters but 256 bytes in UTF-8: the name passes as case 0 below, so the limit counts
  // characters and not bytes.
  for (int i = 0; i < 128; ++i) wide += "\u00e9";
  // Case 1 is blank, case 2 one character too long, and case 3 holds a tab. The first "dup", case
  // 4, is not reported; every later one is, at its own index and with the same wording, even the
  // third.
  EXPECT_EQ(suite(R"("cases": [{"name": ")" + wide + R"("}, {"name": "   "}, {"name": ")" + std::string(129, 'x') +
                  R"("}, {"name": "a\tb"}, {"name": "dup"}, {"name": "dup"}, {"name": "dup"}])"),
            (Lines{
                "suite.cases|cases.1.name must be 1 to 128 printable characters|spec.cases.1.name",
                "suite.cases|cases.2.name must be 1 to 128 printable characters|spec.cases.2.name",
                "suite.cases|cases.3.name must be 1 to 128 printable characters|spec.cases.3.name",
                "suite.cases|case name \"dup\" appears twice|spec.cases.5.name",
                "suite.cases|case name \"dup\" appears twice|spec.cases.6.name",
            }));

  // Findings follow the byte order of the keys, not the text: $ (0x24) sorts before 1 (0x31), so
  // "$y" comes before "1x". One parameter can give both findings, the key's before the value's.
  EXPECT_EQ(suite(R"("cases": [{"name": "a", "params": {"1x": [[1]], "ok": [1, "x"], "$y": null}}])"),
            (Lines{
                "suite.cases|cases.0.params.$y: values must be strings, numbers, booleans or lists of them|"
                "spec.cases.0.params.$y",
                "suite.cases|cases.0.params.1x: key must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*)|"
                "spec.cases.0.params.1x",
                "suite.cases|cases.0.params.1x: values must be strings, numbers, booleans or lists of them|"
                "spec.cases.0.params.1x",
            }));
}

TEST(SuiteRules, ScheduleAndTimezone) {
  struct Case {
    std::string fields;
    Lines expected;
  };
  const std::string iana = " is not an IANA time zone such as UTC or Europe/Berlin|spec.timezone";
  // The two fields are checked independently. A schedule that cannot be read still counts as
  // present, so "Mars/Olympus" is reported as unknown but not as lacking a schedule. An empty
  // timezone is not the same as none: it needs a schedule and is no zone name either, so it gives
  // both findings.
  const std::vector<Case> cases = {
      {R"("schedule": "0 6 * * 1-5", "timezone": "Europe/Berlin")", {}},
      {R"("schedule": "0 6 * * 1-5")", {}},
      {R"("schedule": "* * *", "timezone": "Mars/Olympus")",
       {"suite.schedule|invalid schedule \"* * *\": cron expression must have 5 fields (minute hour "
        "day-of-month month day-of-week), got 3|spec.schedule",
        "suite.timezone|timezone \"Mars/Olympus\"" + iana}},
      {R"("timezone": "UTC")", {"suite.timezone|timezone requires schedule|spec.timezone"}},
      {R"("timezone": "")",
       {"suite.timezone|timezone requires schedule|spec.timezone", "suite.timezone|timezone \"\"" + iana}},
      {R"("schedule": "0 6 * * *", "timezone": "../etc/passwd")",
       {"suite.timezone|timezone \"../etc/passwd\"" + iana}},
  };
  for (const auto& c : cases) EXPECT_EQ(suite(c.fields), c.expected) << c.fields;
}

TEST(SuiteRules, Notify) {
  struct Case {
    std::string entry;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {R"({"kind": "webhook", "url": "https://hooks.example.com/x?a=1", "on": ["passed", "failed", "error", "cancelled"],
          "secretRef": "HOOK_TOKEN", "context": "ci / nightly"})",
       {}},
      {R"({"kind": "webhook", "url": "https://"})",
       {"suite.notify_url|notify.0.url \"https://\" must be an https:// URL|spec.notify.0.url"}},
      {R"({"kind": "webhook", "url": "http://hooks.example.com"})",
       {"suite.notify_url|notify.0.url \"http://hooks.example.com\" must be an https:// URL|spec.notify.0.url"}},
      {R"({"kind": "webhook", "url": "https://hooks.example.com/\u001b[2J"})",
       {"suite.notify_url|notify.0.url \"https://hooks.example.com/\\u{1b}[2J\" must be an https:// URL|"
        "spec.notify.0.url"}},
      {R"({"kind": "webhook", "url": "https:///path"})",
       {"suite.notify_url|notify.0.url \"https:///path\" has no host|spec.notify.0.url"}},
      {R"({"kind": "webhook", "url": "https://https://?q"})",
       {"suite.notify_url|notify.0.url \"https://https://?q\" has no host|spec.notify.0.url"}},
      {R"({"kind": "webhook", "url": "https://a b/"})",
       {"suite.notify_url|notify.0.url \"https://a b/\" has no host|spec.notify.0.url"}},
      {R"({"kind": "webhook", "url": "https://x", "on": ["passed", "Failed", "done"], "secretRef": "prod-db",
          "context": "  "})",
       {"suite.notify_on|notify.0.on: \"Failed\" is not \"passed\", \"failed\", \"error\" or \"cancelled\"|"
        "spec.notify.0.on",
        "suite.notify_on|notify.0.on: \"done\" is not \"passed\", \"failed\", \"error\" or \"cancelled\"|"
        "spec.notify.0.on",
        "suite.notify_secret|notify.0.secretRef \"prod-db\" is not a Secret name|spec.notify.0.secretRef",
        "suite.notify_context|notify.0.context must be 1 to 128 printable characters|spec.notify.0.context"}},
      {R"({"kind": "github", "url": "https://x", "repo": "acme/shop"})", {}},
      {R"({"kind": "github", "url": "https://x"})",
       {"suite.notify_repo|notify.0: github requires repo (\"owner/repo\")|spec.notify.0.repo"}},
      {R"({"kind": "github", "url": "https://x", "repo": "acme/shop/x"})",
       {"suite.notify_repo|notify.0.repo \"acme/shop/x\" must be \"owner/repo\" for github|spec.notify.0.repo"}},
      {R"({"kind": "github", "url": "https://x", "repo": "/shop"})",
       {"suite.notify_repo|notify.0.repo \"/shop\" must be \"owner/repo\" for github|spec.notify.0.repo"}},
      {R"({"kind": "github", "url": "https://x", "repo": "acme/"})",
       {"suite.notify_repo|notify.0.repo \"acme/\" must be \"owner/repo\" for github|spec.notify.0.repo"}},
      {R"({"kind": "github", "url": "https://x", "repo": "ac me/shop"})",
       {"suite.notify_repo|notify.0.repo \"ac me/shop\" must be \"owner/repo\" for github|spec.notify.0.repo"}},
      {R"({"kind": "gitlab", "url": "https://x", "repo": "4711"})", {}},
      {R"({"kind": "gitlab", "url": "https://x", "repo": "group/sub/project"})", {}},
      {R"({"kind": "gitlab", "url": "https://x", "repo": "   "})",
       {"suite.notify_repo|notify.0: gitlab requires repo (project id or path)|spec.notify.0.repo"}},
      {R"({"kind": "gitlab", "url": "https://x"})",
       {"suite.notify_repo|notify.0: gitlab requires repo (project id or path)|spec.notify.0.repo"}},
  };
  // Each entry is the only one in its list, which is why the expected texts above all say
  // notify.0.
  for (const auto& c : cases) EXPECT_EQ(suite(R"("notify": [)" + c.entry + "]"), c.expected) << c.entry;

  // Each entry speaks with its own index.
  EXPECT_EQ(suite(R"("notify": [{"kind": "webhook", "url": "https://x"}, {"kind": "gitlab", "url": "x"}])"),
            (Lines{"suite.notify_url|notify.1.url \"x\" must be an https:// URL|spec.notify.1.url",
                   "suite.notify_repo|notify.1: gitlab requires repo (project id or path)|spec.notify.1.repo"}));
}

}  // namespace
}  // namespace hv::spec

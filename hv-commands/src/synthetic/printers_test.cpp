/*
 * Compares the printed text of `test` answers with exact expected output, spacing included. Runs
 * and histories are rendered straight to strings, while details and lists are printed through a
 * Capture whose context collects the text. Much of the input is deliberately incomplete or of the
 * wrong type, because the output has to stay readable then: a missing cell shows "-", and a list
 * that is empty or broken loses its section or leaves a bare header, depending on the printer.
 */
#include <gtest/gtest.h>

#include "hv/test/capture.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {
namespace {

using hv::core::Json;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;

TEST(TestRunText, KeyValuesStepsAndEvidence) {
  // The start time carries an offset of two hours and a fraction, and comes out in UTC with whole
  // seconds: 03:04:05.123+02:00 becomes 01:04:05Z. The second step has both error and message, and
  // the error is shown; it has no result, so its outcome stands in. The third has neither status
  // nor name, and its duration of 1.5 is no integer and is left out.
  const Json run = json(R"({
    "id": "tr-1", "test": "login", "monitor": null, "runner": "r1", "result": "failed", "message": "timeout",
    "environment": "prod", "params": {"region": "eu", "auth": {"secretRef": "shop-auth"}, "n": 3},
    "revision": 42, "started_at": "2026-01-02T03:04:05.123+02:00", "duration_ms": 1500,
    "steps": [
      {"result": "passed", "outcome": "ok", "name": "open", "duration_ms": 12},
      {"outcome": "skipped", "name": "pay", "error": "boom", "message": "ignored"},
      {"message": "no status", "duration_ms": 1.5}
    ],
    "evidence": [{"idx": 0, "step": 1, "kind": "trace", "media_type": "application/zip", "size": 10}]
  })");
  EXPECT_EQ(render_test_run(run),
            "run:         tr-1\n"
            "test:        login\n"
            "monitor:     -\n"
            "suite run:   -\n"
            "runner:      r1\n"
            "result:      failed: timeout\n"
            "environment: prod\n"
            "params:      auth=secret:shop-auth,n=3,region=eu\n"
            "revision:    42\n"
            "started:     2026-01-02T01:04:05Z\n"
            "duration:    1500 ms\n"
            "\n"
            "steps:\n"
            "  passed open (12 ms)\n"
            "  skipped pay: boom\n"
            "  - : no status\n"
            "\n"
            "evidence:\n"
            "  IDX  STEP  KIND   TYPE             SIZE\n"
            "  0    1     trace  application/zip  10\n");

  // Nothing but the eleven lines; a duration beyond the signed range shows "-".
  EXPECT_EQ(render_test_run(json(R"({"id": "tr-2", "params": {}, "steps": [], "evidence": [],
                                     "duration_ms": 18446744073709551615})")),
            "run:         tr-2\n"
            "test:        -\n"
            "monitor:     -\n"
            "suite run:   -\n"
            "runner:      -\n"
            "result:      -\n"
            "environment: -\n"
            "params:      -\n"
            "revision:    -\n"
            "started:     -\n"
            "duration:    -\n");
}

TEST(TestHistoryText, EnvironmentsFlakyShareAndDays) {
  // The flaky share is 1 of 3, shown as 33%. The second entry has no final cases, so its share is
  // left out although flaky_cases is 1, and its environment 7 is no string, so it reads "no
  // environment". Its missing failed count is 0 in the heading but "-" in the day's row. In the
  // third entry `days` is not an array, which leaves the header alone.
  const Json answer = json(R"({"items": [
    {"environment": "prod", "runs": 10, "passed": 8, "failed": 1, "error": 1, "final_cases": 3, "flaky_cases": 1,
     "days": [{"day": "2026-01-01", "passed": 4, "failed": 0, "error": 0, "p50_ms": 1234, "p95_ms": 20050}]},
    {"environment": 7, "runs": 2, "passed": 2, "final_cases": 0, "flaky_cases": 1,
     "days": [{"day": "2026-01-02", "passed": 2, "p50_ms": 900}]},
    {"runs": 8, "final_cases": 8, "flaky_cases": 1, "days": "none"}
  ]})");
  // The 7 passed here appears only in the closing line; it does not filter the days in the answer.
  EXPECT_EQ(render_test_history("login", answer, 7),
            "environment prod: 10 run(s), 8 passed, 1 failed, 1 error; flaky 1 of 3 suite run case(s) (33%)\n"
            "  DAY         PASSED  FAILED  ERROR  P50   P95\n"
            "  2026-01-01  4       0       0      1.2s  20.1s\n"
            "\n"
            "no environment: 2 run(s), 2 passed, 0 failed, 0 error\n"
            "  DAY         PASSED  FAILED  ERROR  P50   P95\n"
            "  2026-01-02  2       -       -      0.9s  -\n"
            "\n"
            // 12.5 goes to the even neighbour.
            "no environment: 8 run(s), 0 passed, 0 failed, 0 error; flaky 1 of 8 suite run case(s) (12%)\n"
            "  DAY  PASSED  FAILED  ERROR  P50  P95\n"
            "\n"
            "kept runs of the last 7 days only (durations of passed runs)\n");
  // An empty item list and a null answer give the same single line, the only place in this test
  // where the name is shown.
  EXPECT_EQ(render_test_history("a b", json(R"({"items": []})"), 30), "a b: no kept runs in the last 30 days\n");
  EXPECT_EQ(render_test_history("x", json("null"), 30), "x: no kept runs in the last 30 days\n");
}

// Four answers are printed in turn: both lists empty, monitors only, runs only, and the JSON form.
TEST(TestDetail, SectionsOnlyForNonEmptyLists) {
  Capture bare;
  print_test_detail(bare.ctx, json(R"({"name": "login", "owner": "web", "selector": {"os": "linux"},
                                      "monitor_summaries": [], "recent_runs": []})"));
  EXPECT_EQ(bare.text(),
            "name:     login\n"
            "owner:    web\n"
            "path:     -\n"
            "target:   -\n"
            "timeout:  -\n"
            "selector: os=linux\n");

  // `runners` has a total but no failed count, so one cell is filled and the next shows "-". The
  // missing selector also becomes "-".
  Capture monitors;
  print_test_detail(monitors.ctx, json(R"({"name": "login", "monitor_summaries": [
      {"name": "login-5m", "interval": "5m", "runners": {"total": 2}, "last_run_at": "2026-01-01T00:00:00Z"}]})"));
  EXPECT_EQ(monitors.text(),
            "name:     login\n"
            "owner:    -\n"
            "path:     -\n"
            "target:   -\n"
            "timeout:  -\n"
            "selector: -\n"
            "\n"
            "MONITOR   INTERVAL  RUNNERS  FAILED  LAST RUN\n"
            "login-5m  5m        2        -       2026-01-01T00:00:00Z\n");

  Capture runs;
  print_test_detail(runs.ctx, json(R"({"recent_runs": [{"id": "tr-1", "result": "passed", "message": "m"}]})"));
  // The newline directly after STARTED shows that the table ends at the sixth column: the item has
  // a message, but no MESSAGE column appears. A search is used since the key-value lines come
  // first.
  EXPECT_NE(runs.text().find("\nRUN   MONITOR  SUITE RUN  RUNNER  RESULT  STARTED\n"
                             "tr-1  -        -          -       passed  -\n"),
            std::string::npos)
      << runs.text();

  // Passing true selects JSON output. The empty recent_runs, which the text form would drop, has
  // to remain there.
  Capture as_json(true);
  const Json answer = json(R"({"name": "login", "recent_runs": []})");
  print_test_detail(as_json.ctx, answer);
  EXPECT_EQ(as_json.text(), "{\n  \"name\": \"login\",\n  \"recent_runs\": []\n}\n");
}

TEST(TestLists, ItemTablesAndHeaderAloneWithoutItems) {
  // The array of monitors is joined into one cell with commas and no spaces.
  Capture list;
  print_test_list(list.ctx, json(R"({"items": [{"name": "login", "owner": "web", "target": "https://x",
                                      "timeout": "30s", "monitors": ["m1", "m2"]}]})"));
  EXPECT_EQ(list.text(),
            "NAME   OWNER  TARGET     TIMEOUT  MONITORS\n"
            "login  web    https://x  30s      m1,m2\n");
  Capture runs;
  // A string in place of the items counts as no items, so the header of all eight run columns is
  // printed without a row or an error.
  print_test_runs(runs.ctx, json(R"({"items": "broken"})"));
  EXPECT_EQ(runs.text(), "RUN  MONITOR  SUITE RUN  RUNNER  RESULT  STARTED  MS  MESSAGE\n");
}

}  // namespace
}  // namespace hv::cmd::test

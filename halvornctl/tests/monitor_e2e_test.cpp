// `monitor` as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Registers canned answers on the shared `platform_`, starts the program with `run`, then compares
// its exit code and output with exact expectations. Answers must be registered before the run that
// requests them. What the program sent is read back afterwards through `targets()` and `body()`,
// so a test that runs several commands clears the request log before a run whose requests it
// checks on their own.
class MonitorE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
};

TEST_F(MonitorE2e, ListReadsEveryPageWithItsQuery) {
  // In the query the space of `log in` is sent as `+`, unlike in a path segment, where it is
  // `%20`.
  platform_.pages("/api/v1/monitors?status=failing&test=log+in",
                  {Json::array({{{"name", "a"}, {"runners", {{"total", 2}, {"failed", 1}}}}}),
                   Json::array({{{"name", "b"}, {"last_run_at", "2024-05-01T10:20:30.5Z"}}})});
  RunResult r = run({"monitor", "list", "--test", "log in", "--status", "failing"});
  EXPECT_EQ(r.code, 0) << r.err;
  // One row from each page shows that both were read. A missing count stays `-` and is not worked
  // out: total 2 and failed 1 do not give passed 1. The time loses its fraction, 30.5Z becoming
  // 30Z.
  EXPECT_EQ(r.out,
            "NAME  TEST  ENV  OWNER  INTERVAL  RUNNERS  PASSED  FAILED  ERROR  STALE  LAST RUN\n"
            "a     -     -    -      -         2        -       1       -      -      -\n"
            "b     -     -    -      -         -        -       -       -      -      2024-05-01T10:20:30Z\n");
  platform_.pages("/api/v1/monitors", {Json::array()});
  // Drops the paged requests above, so that the exact list below holds the second run's alone.
  platform_.clear_log();
  r = run({"monitor", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/monitors?limit=1000"}));
}

TEST_F(MonitorE2e, ShowAndRunNameOneSegment) {
  // The space and the slash in the name must both be escaped, or `a b/c` would split into two path
  // segments.
  const Json monitor{{"name", "a b/c"}, {"runner_states", Json::array()}};
  platform_.on("GET", "/api/v1/monitors/a%20b%2Fc", Answer::json(monitor));
  RunResult r = run({"-o", "json", "monitor", "show", "a b/c"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), monitor);

  const Json runs{{"items",
                   {{{"runner", {{"name", "lab-1"}}}, {"result", "passed"}, {"duration_ms", 1200}, {"run_id", "r1"}},
                    {{"runner", {{"name", "lab-2"}}}, {"result", "failed"}, {"message", "timeout"}}}}};
  platform_.on("POST", "/api/v1/monitors/a%20b%2Fc/runs", Answer::json(runs));
  r = run({"monitor", "run", "a b/c"});
  // One failed runner among two is enough for exit code 3, though the request itself succeeded.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "RUNNER  RESULT  MS    RUN  MESSAGE\n"
            "lab-1   passed  1200  r1   -\n"
            "lab-2   failed  -     -    timeout\n");
  // Without `--runner` the body is an empty object, not an absent one.
  EXPECT_EQ(body("POST", "/api/v1/monitors/a%20b%2Fc/runs"), Json::object());
  // The next run posts to the same path; with the log cleared, the body checked after it can only
  // be its own.
  platform_.clear_log();
  r = run({"-o", "json", "monitor", "run", "a b/c", "--runner", "lab-2"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(Json::parse(r.out), runs);
  EXPECT_EQ(body("POST", "/api/v1/monitors/a%20b%2Fc/runs"), (Json{{"runner", "lab-2"}}));

  platform_.on("POST", "/api/v1/monitors/x/runs", Answer::problem(422, "Unprocessable", "monitor x is paused"));
  r = run({"monitor", "run", "x"});
  // A refused run shares code 3 with a failed one; the empty stdout tells them apart here.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  // A missing subcommand is a usage error, with its own code 2.
  r = run({"monitor"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace

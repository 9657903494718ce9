/*
 * Checks the exit code derived from a run's answer and the text of the detail view. Both functions
 * take JSON built in place, so no context or output capture is needed. The detail test compares
 * the whole text, so a change in a label, the padding or the order of lines fails it.
 */
#include "monitor/monitor.hpp"

#include <gtest/gtest.h>

namespace hv::cmd::monitor {
namespace {

using hv::core::Json;

TEST(MonitorRun, ExitCodeIsZeroOnlyWhenEveryRunnerPassed) {
  // An empty array gives 0, as no element contradicts it, while an answer without "items" gives 3.
  // The match is exact, so "Passed" and "passed " do not count, and a later pass does not hide an
  // earlier failure.
  const std::vector<std::pair<Json, int>> cases = {
      {Json{{"items", Json::array()}}, 0},
      {Json{{"items", {{{"result", "passed"}}, {{"result", "passed"}}}}}, 0},
      {Json{{"items", {{{"result", "passed"}}, {{"result", "failed"}}, {{"result", "passed"}}}}}, 3},
      {Json{{"items", {{{"result", "Passed"}}}}}, 3},
      {Json{{"items", {{{"result", "passed "}}}}}, 3},
      {Json{{"items", {Json::object()}}}, 3},
      {Json::object(), 3},
  };
  for (const auto& [answer, code] : cases) EXPECT_EQ(monitor_run_exit_code(answer), code) << answer;
}

TEST(MonitorDetail, LinesThenUnplacedThenRunnerStates) {
  // Members left out here, such as owner and interval, must still get their line, with "-" as the
  // value.
  const Json monitor{{"name", "login"},
                     {"params", {{"user", "qa"}}},
                     {"runners", {{"total", 2}}},
                     {"last_run_at", "2024-05-01T10:20:30.5Z"},
                     {"unplaced_reason", "no runner matches"},
                     {"runner_states", {{{"host", "lab-1"}, {"result", "passed"}, {"stale", false}}}}};
  EXPECT_EQ(render_monitor_detail(monitor),
            "name:        login\n"
            "owner:       -\n"
            "path:        -\n"
            "test:        -\n"
            "environment: -\n"
            "params:      user=qa\n"
            "interval:    -\n"
            "timeout:     -\n"
            "selector:    -\n"
            "runners:     total=2\n"
            "last run:    2024-05-01T10:20:30Z\n"
            "unplaced: no runner matches\n"
            "\n"
            "RUNNER  RESULT  STALE  LAST RUN  MESSAGE\n"
            "lab-1   passed  no     -         -\n");
  // An empty runner_states must not leave a blank line behind.
  const std::string plain = render_monitor_detail(Json{{"runner_states", Json::array()}});
  EXPECT_EQ(plain.find("\n\n"), std::string::npos);
}

}  // namespace
}  // namespace hv::cmd::monitor

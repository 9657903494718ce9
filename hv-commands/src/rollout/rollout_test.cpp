/*
 * Checks the one-line progress text of a rollout and the polling wait built on it. The line is
 * tested on its own with hand-made records. The wait runs against a scripted platform that answers
 * each poll with the next prepared record, so a test can compare the error stream, the output, the
 * exit code and the recorded pauses with the exact script.
 */
#include "rollout/rollout.hpp"

#include <gtest/gtest.h>

#include "hv/test/api_fixture.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::rollout {
namespace {

using hv::core::Json;
using testing::Answer;
using testing::ApiFixture;
using testing::Capture;

// An index must be an integer from 0 to one less than the number of stages. With two stages, 0 and
// 1 name one, while 2, -1, 1.5 and null leave the line at number and state.
TEST(RolloutWaitLine, StageShownOnlyWhenCurrentStageIndexesTheStages) {
  const Json stages = Json::array({{{"name", "canary"}, {"state", "baking"}, {"agents_applied", 2}, {"agents_total", 5}},
                                   {{"name", "rest"}, {"state", "pending"}}});
  struct Case {
    Json current_stage;
    std::string line;
  };
  // The second stage carries no agent counts, so its line ends in 0/0 instead of dropping them.
  const std::vector<Case> cases = {
      {0, "RO-4 running: stage canary baking 2/5"},
      {1, "RO-4 running: stage rest pending 0/0"},
      {nullptr, "RO-4 running"},
      {-1, "RO-4 running"},
      {1.5, "RO-4 running"},
      {2, "RO-4 running"},
  };
  for (const Case& c : cases) {
    const Json rollout{{"number", 4}, {"state", "running"}, {"current_stage", c.current_stage}, {"stages", stages}};
    EXPECT_EQ(wait_progress_line(rollout), c.line) << c.current_stage;
  }
  // No stages array, no number, no state string, a count beyond the signed range.
  EXPECT_EQ(wait_progress_line(Json{{"current_stage", 0}, {"state", 7}}), "RO-null ");
  // 18446744073709551615 does not fit a signed 64-bit integer and "3" is a string, so both counts
  // read as 0. The missing name and state of the stage become dashes.
  EXPECT_EQ(wait_progress_line(Json{{"number", 1},
                                    {"state", "running"},
                                    {"current_stage", 0},
                                    {"stages", {{{"agents_applied", 18446744073709551615ull}, {"agents_total", "3"}}}}}),
            "RO-1 running: stage - - 0/0");
}

// api is declared before cap and so destroyed after it, which keeps the fixture alive as long as
// the context that uses its client.
struct WaitFixture {
  ApiFixture api;
  Capture cap;
  explicit WaitFixture(bool json = false) : cap(json) { cap.ctx.client = api.client(); }
};

// Everything but the state and the applied count is fixed, so two polls differ in the progress
// line just where a test makes them differ.
Json polled(const std::string& state, int applied) {
  return {{"number", 9},
          {"agent_kind", "vector"},
          {"state", state},
          {"current_stage", 0},
          {"stages", {{{"idx", 0}, {"name", "all"}, {"state", "applying"}, {"agents_applied", applied}, {"agents_total", 4}}}}};
}

TEST(RolloutWait, WritesAChangedLineOnceAndEndsOnATerminalState) {
  struct Case {
    std::string last_state;
    std::uint8_t code;
  };
  for (const Case& c : {Case{"completed", 0}, Case{"halted", 3}, Case{"aborted", 3}}) {
    WaitFixture fx;
    // Five polls: the second repeats the first and writes nothing. The fourth goes back to 1/4 and
    // is written again, because a line is compared with the one before it, not with all earlier
    // ones. The space in the id must arrive as %20.
    fx.api.platform.on("GET", "/api/v1/rollouts/ro%201",
                       {Answer::json(polled("running", 1)), Answer::json(polled("running", 1)),
                        Answer::json(polled("running", 3)), Answer::json(polled("running", 1)),
                        Answer::json(polled(c.last_state, 4))});
    EXPECT_EQ(rollout_cmd(fx.cap.ctx, Wait{"ro 1"}), c.code) << c.last_state;
    EXPECT_EQ(fx.cap.err->text(),
              "RO-9 running: stage all applying 1/4\n"
              "RO-9 running: stage all applying 3/4\n"
              "RO-9 running: stage all applying 1/4\n"
              "RO-9 " + c.last_state + ": stage all applying 4/4\n");
    // The detail view once, at the end.
    EXPECT_EQ(fx.cap.text().find("rollout"), 0u);
    // No second match after position 0 means the view was not printed for the polls in between.
    EXPECT_EQ(fx.cap.text().find("rollout", 1), std::string::npos);
    // Five answers take four pauses: one between polls, none after the terminal state.
    EXPECT_EQ(fx.api.pauses(), (std::vector<long long>{2000, 2000, 2000, 2000}));
  }
}

// An answer without a state is not terminal, so a second poll follows. Progress still goes to the
// error stream in JSON mode, which leaves the output a single parseable document.
TEST(RolloutWait, KeepsWaitingWithoutAStateAndPrintsOnlyTheAnswerInJsonMode) {
  WaitFixture fx(true);
  fx.api.platform.on("GET", "/api/v1/rollouts/7",
                     {Answer::json({{"number", 7}}), Answer::json({{"number", 7}, {"state", "completed"}})});
  EXPECT_EQ(rollout_cmd(fx.cap.ctx, Wait{"7"}), 0);
  EXPECT_EQ(fx.cap.err->text(), "RO-7 \nRO-7 completed\n");
  EXPECT_EQ(fx.cap.text(), "{\n  \"number\": 7,\n  \"state\": \"completed\"\n}\n");
}

// The first poll succeeds and the second gets a 404. The error leaves the command as an exception,
// and no detail view of the earlier record is printed.
TEST(RolloutWait, AFailedPollEndsTheWait) {
  WaitFixture fx;
  fx.api.platform.on("GET", "/api/v1/rollouts/7",
                     {Answer::json(polled("running", 1)), Answer::problem(404, "Not Found", "no rollout 7")});
  EXPECT_THROW(rollout_cmd(fx.cap.ctx, Wait{"7"}), hv::Error);
  EXPECT_EQ(fx.cap.text(), "");
}

}  // namespace
}  // namespace hv::cmd::rollout

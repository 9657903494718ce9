// `rollout` as the built program against the platform double: the requests it sends, what it
// prints and its exit codes.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Scripts answers on platform_, runs the built program with run(), then checks the exit code, both
// output streams and the requests that arrived. The answers and the request log are shared by the
// runs of one test, so an answer is registered before the run that needs it. clear_log() empties
// the log but keeps the answers, and comes before a later run whose targets() are compared as a
// whole. In these cases exit code 0 is success, 1 an answer that cannot be used, 2 a usage error
// and 3 a refusal by the platform or an aborted rollout.
class RolloutE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

};

// The later starts get this answer too, whatever kind and revision they ask for, so what was sent
// is checked through the posted bodies.
const Json kStarted{{"number", 12}, {"agent_kind", "telegraf"}, {"from_revision", 40}, {"to_revision", 42},
                    {"state", "running"}};

TEST_F(RolloutE2e, StartTargetsTheLatestRevisionUnlessToIsGiven) {
  // Without --to, the 42 posted as to_revision has to come from this lookup.
  platform_.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 42}}));
  platform_.on("POST", "/api/v1/rollouts", Answer::json(kStarted, 201));
  RunResult r = run({"rollout", "start", "telegraf"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The three escaped bytes are the arrow U+2192 in UTF-8. A hex escape takes in every hex digit
  // after it, so the space behind \x92 also ends it.
  EXPECT_EQ(r.out, "started RO-12 (telegraf) r40 \xE2\x86\x92 r42\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest", "POST /api/v1/rollouts"}));
  // Without --policy the key is still sent, as null.
  EXPECT_EQ(body("POST", "/api/v1/rollouts"), (Json{{"agent_kind", "telegraf"}, {"policy", nullptr}, {"to_revision", 42}}));
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/rollouts")[0].header("idempotency-key").has_value());

  // Takes the lookup and the first POST out of the log. With --to given, the list below must hold
  // the POST alone, with no GET of the latest revision.
  platform_.clear_log();
  r = run({"rollout", "start", "elastic-agent", "--to", "7", "--policy", "slow lane"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/rollouts"}));
  EXPECT_EQ(body("POST", "/api/v1/rollouts"),
            (Json{{"agent_kind", "elastic-agent"}, {"policy", "slow lane"}, {"to_revision", 7}}));

  // JSON mode: the answer, sorted, nothing else.
  platform_.clear_log();
  // "-3" must be taken as the value of --to, not as another option.
  r = run({"-o", "json", "rollout", "start", "vector", "--to", "-3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), kStarted);
  // Parsing accepts any key order and layout, so the text itself is checked: "{", a newline and
  // two blanks fill offsets 0 to 3, which puts the first sorted key at 4.
  EXPECT_EQ(r.out.find("\"agent_kind\""), 4u);
}

TEST_F(RolloutE2e, StartFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_start;
  };
  // The revision is a string, so the lookup succeeds but gives no number to post. The last case
  // depends on this and exits 1; the others exit 2 for their arguments. 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer holds.
  platform_.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", "r9"}}));
  const std::vector<Case> cases = {
      {{"rollout", "start"}, 2, "error: the following required argument was not provided:\n  <KIND>\n"},
      {{"rollout", "start", "fluentd"}, 2, "error: invalid value 'fluentd' for '<KIND>'"},
      {{"rollout", "start", "vector", "--to", "9223372036854775808"}, 2, "error: invalid value"},
      {{"rollout", "start", "vector"}, 1, "error: no revision in {\"revision\":\"r9\"}\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.out, "");
    // rfind from position 0 can match only at the very start, so text after the expected beginning
    // is left open.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  // The log is not cleared between the cases, so this covers all of them.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/rollouts").empty());
}

TEST_F(RolloutE2e, ActionsPostTheReasonOrNull) {
  // The reference goes into the path as typed, with its blank encoded: "RO 12" gives RO%2012 and
  // "12" stays 12.
  platform_.on("POST", "/api/v1/rollouts/RO%2012/pause", Answer::json({{"number", 12}, {"state", "paused"}}));
  platform_.on("POST", "/api/v1/rollouts/12/start-stage", Answer::json({{"number", 12}, {"state", "running"}}));
  RunResult r = run({"rollout", "pause", "RO 12"});
  EXPECT_EQ(r.code, 0) << r.err;
  // RO-12 is built from the number in the answer, not from the "RO 12" typed.
  EXPECT_EQ(r.out, "RO-12: paused\n");
  EXPECT_EQ(body("POST", "/api/v1/rollouts/RO%2012/pause"), (Json{{"reason", nullptr}}));

  r = run({"rollout", "start-stage", "12", "--reason", "outage window"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "RO-12: running\n");
  EXPECT_EQ(body("POST", "/api/v1/rollouts/12/start-stage"), (Json{{"reason", "outage window"}}));

  // A refusal of the platform: 409 gives exit 3.
  platform_.on("POST", "/api/v1/rollouts/12/resume", Answer::problem(409, "Conflict", "rollout is completed"));
  r = run({"rollout", "resume", "12"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("rollout is completed"), std::string::npos) << r.err;
}

TEST_F(RolloutE2e, ListReadsEveryPageWithTheStateFirst) {
  // created_at has an offset: 03:04:05+01:00 must be shown in UTC as 02:04:05Z. Without stages the
  // STAGE column gets "-".
  const Json a{{"number", 1}, {"agent_kind", "vector"}, {"state", "completed"}, {"from_revision", 1},
               {"to_revision", 2}, {"created_at", "2026-01-02T03:04:05+01:00"}};
  // current_stage 0 is an index into stages and gives "canary". The outermost braces of stages
  // make the array, the next pair the object in it.
  const Json b{{"number", 2},      {"agent_kind", "alloy"}, {"state", "running"},
               {"from_revision", 2}, {"to_revision", 3},     {"current_stage", 0},
               {"stages", {{{"name", "canary"}}}}};
  // The double does not filter: the completed rollout comes back for state=running and is listed
  // all the same.
  platform_.pages("/api/v1/rollouts?state=running", {Json::array({a}), Json::array({b})});
  RunResult r = run({"rollout", "list", "--state", "running"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The program adds limit=1000 after the filter, and repeats both with the cursor for the second
  // page.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/rollouts?state=running&limit=1000",
                                                 "GET /api/v1/rollouts?state=running&limit=1000&cursor=page-2"}));
  EXPECT_EQ(r.out,
            "ROLLOUT  AGENT KIND  STATE      REVISIONS  STAGE   CREATED\n"
            "RO-1     vector      completed  r1 \xE2\x86\x92 r2    -       2026-01-02T02:04:05Z\n"
            "RO-2     alloy       running    r2 \xE2\x86\x92 r3    canary  -\n");

  platform_.clear_log();
  platform_.pages("/api/v1/rollouts", {Json::array()});
  r = run({"rollout", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/rollouts?limit=1000"}));
}

TEST_F(RolloutE2e, ShowAndWait) {
  const Json done{{"number", 5},
                  {"agent_kind", "logstash"},
                  {"state", "completed"},
                  {"from_revision", 3},
                  {"to_revision", 4},
                  {"policy", "default"},
                  {"change_sets", {8}},
                  {"created_at", "2026-03-01T10:00:00Z"},
                  {"created_by", "ada"},
                  {"current_stage", 0},
                  {"stages", {{{"idx", 0}, {"name", "all"}, {"state", "done"}, {"agents_applied", 2},
                               {"agents_total", 2}, {"bake_time", "5m"}}}}};
  // Expected from `show`, and from `wait` on standard output once the rollout has ended.
  const std::string detail =
      "rollout:     RO-5 logstash\n"
      "state:       completed\n"
      "revisions:   r3 \xE2\x86\x92 r4\n"
      "change sets: CS-8\n"
      "policy:      default\n"
      "created:     2026-03-01T10:00:00Z by ada\n"
      "\n"
      "#  STAGE  STATE  APPLIED  BAKE  GUARDRAILS\n"
      "0  all    done   2/2      5m    -\n";
  platform_.on("GET", "/api/v1/rollouts/5", Answer::json(done));
  RunResult r = run({"rollout", "show", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, detail);

  r = run({"rollout", "wait", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "RO-5 completed: stage all done 2/2\n");
  EXPECT_EQ(r.out, detail);

  // The number stays 5 while the path asks for 6, so "RO-5 aborted" shows that the line is built
  // from the answer. Without stages it ends after the state.
  Json aborted = done;
  aborted["state"] = "aborted";
  aborted.erase("stages");
  platform_.on("GET", "/api/v1/rollouts/6", Answer::json(aborted));
  r = run({"-o", "json", "rollout", "wait", "6"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "RO-5 aborted\n");
  EXPECT_EQ(Json::parse(r.out), aborted);

  r = run({"rollout", "wait"});
  EXPECT_EQ(r.code, 2);
  r = run({"rollout"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("Usage:"), std::string::npos);
}

// Each gap is filled where it stands: only from_revision is missing beside the arrow, and the null
// in change_sets keeps its place before CS-4.
TEST_F(RolloutE2e, ShowSaysDashForMissingNumbers) {
  // A rollout the platform sends without its numbers: no "RO-null", no "rnull".
  platform_.on("GET", "/api/v1/rollouts/7",
               Answer::json({{"agent_kind", "vector"}, {"state", "running"}, {"to_revision", 9},
                             {"change_sets", {nullptr, 4}}}));
  RunResult r = run({"rollout", "show", "7"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "rollout:     - vector\n"
            "state:       running\n"
            "revisions:   - \xE2\x86\x92 r9\n"
            "change sets: -, CS-4\n"
            "policy:      -\n"
            "created:     - by -\n");
}

}  // namespace

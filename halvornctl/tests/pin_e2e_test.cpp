// `pin` and `releases` as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Runs the built program's `pin create`, `pin delete`, `pin list` and `releases` commands, then
// checks the exit code, the output and the HTTP requests they caused. Each test first scripts
// answers on `platform_`, then runs a command, then reads the request log through `targets()` or
// `posted_pin()`. The log grows over the runs within a test, so a second check that counts
// requests needs `clear_log()` before its run.
class PinE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // Takes the body from the request log, so it shows what the program sent and not what it
  // printed. With zero or several posts it records a failure and returns null; the calling test
  // still runs on.
  Json posted_pin() const {
    const auto found = platform_.requests("POST", "/api/v1/pins");
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " pin posts";
      return nullptr;
    }
    return found[0].json();
  }
};

// The scripted answer to a create. The printed summary is built from these fields: id `p-1`,
// revision 5 and 3 agents give "pin p-1 to r5: 3 agent(s)".
const Json kCreated{{"id", "p-1"}, {"revision", 5}, {"agents", 3}};

TEST_F(PinE2e, SelectorPinSendsTheSelectorAndEveryKind) {
  platform_.on("POST", "/api/v1/pins", Answer::json(kCreated, 201));
  // `telegraf` is given twice on purpose: the body must carry both entries, as typed, with no
  // merging of duplicates.
  RunResult r = run({"pin", "create", "--revision", "5", "--selector", "env=prod", "--kind", "telegraf", "--kind",
                     "telegraf", "--reason", "freeze"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pin p-1 to r5: 3 agent(s)\n");
  // Times that were not given are sent as explicit nulls, and `env=prod` becomes an entry of
  // `matchLabels`.
  EXPECT_EQ(posted_pin(), (Json{{"agent_kinds", {"telegraf", "telegraf"}},
                                {"expires_at", nullptr},
                                {"reason", "freeze"},
                                {"revision", 5},
                                {"selector", {{"matchLabels", {{"env", "prod"}}}}},
                                {"starts_at", nullptr}}));
  // Only the header's presence is checked, not its value.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/pins")[0].header("idempotency-key").has_value());
}

TEST_F(PinE2e, AgentPinResolvesTheHostsAgent) {
  platform_.on("POST", "/api/v1/pins", Answer::json(kCreated, 201));
  // The space in "web 1" must reach the path as `%20`. The wanted `vector` agent is second in the
  // list, so taking the first agent would fail the test.
  platform_.on("GET", "/api/v1/hosts/web%201",
               Answer::json({{"agents", {{{"id", "ag-t"}, {"kind", "telegraf"}}, {{"id", "ag-v"}, {"kind", "vector"}}}}}));
  RunResult r = run({"pin", "create", "--revision", "5", "--agent", "web 1", "--kind", "vector", "--reason", "debug",
                     "--from", "2026-01-01T00:00:00Z", "--until", "tomorrow"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/web%201", "POST /api/v1/pins"}));
  // An agent pin carries `agent_id` and neither `selector` nor `agent_kinds`. "tomorrow" goes out
  // unchanged: the program leaves reading the time to the server.
  EXPECT_EQ(posted_pin(), (Json{{"agent_id", "ag-v"},
                                {"expires_at", "tomorrow"},
                                {"reason", "debug"},
                                {"revision", 5},
                                {"starts_at", "2026-01-01T00:00:00Z"}}));

  // The host's only agent, of any kind; one without an id is pinned by null.
  platform_.clear_log();
  platform_.on("GET", "/api/v1/hosts/db", Answer::json({{"agents", {{{"kind", "alloy"}}}}}));
  // -1 has to be taken as the value of `--revision`, not as another option, and be posted as a
  // number.
  r = run({"pin", "create", "--revision", "-1", "--agent", "db", "--reason", "x"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(posted_pin()["agent_id"], nullptr);
  EXPECT_EQ(posted_pin()["revision"], -1);
}

TEST_F(PinE2e, CreateFailuresSendNoPin) {
  platform_.on("GET", "/api/v1/hosts/web",
               Answer::json({{"agents", {{{"id", "a"}, {"kind", "telegraf"}}, {{"id", "b"}, {"kind", "vector"}}}}}));
  // `extra` is added to a valid common command line; `err` is only the start of the expected error
  // output.
  struct Case {
    std::vector<std::string> extra;
    int code;
    std::string err;
  };
  // Host `web` has a telegraf and a vector agent, so leaving out `--kind` is ambiguous (exit 2),
  // while `alloy` matches neither (exit 1).
  const std::vector<Case> cases = {
      {{}, 1, "error: give --selector with --kind, or --agent HOST\n"},
      {{"--selector", "env=prod"}, 2, "error: a selector pin needs --kind\n"},
      {{"--agent", "web", "--kind", "vector", "--kind", "alloy"}, 2, "error: an agent pin takes one --kind\n"},
      {{"--selector", "a=b,(", "--kind", "vector"}, 2, "error: invalid selector: "},
      {{"--agent", "web"}, 2, "error: host web has several agents; give --kind\n"},
      {{"--agent", "web", "--kind", "alloy"}, 1, "error: host web has no alloy agent\n"},
      {{"--agent", "web", "--selector", "a=b"}, 2, "error: the argument '--selector <SELECTOR>' cannot be used with '--agent <AGENT>'"},
      {{"--selector", "a=b", "--kind", "fluentd"}, 2, "error: invalid value 'fluentd' for '--kind <KIND>'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"pin", "create", "--revision", "5", "--reason", "r"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run(args);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.out, "");
    // `rfind` with position 0 can match only at the start, which makes this a prefix test; text
    // after the prefix is allowed.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // Kept out of the table because the loop passes `--reason` in each run.
  RunResult r = run({"pin", "create", "--revision", "5", "--selector", "a=b", "--kind", "vector"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--reason <REASON>"), std::string::npos) << r.err;
  // The log is never cleared here, so this one check covers the eight table rows and the run
  // without a reason.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/pins").empty());
}

TEST_F(PinE2e, DeletePrintsTheIdAsTyped) {
  // The slash in the id is escaped to `%2F` so that it stays one path segment, while the output
  // shows the id as typed.
  platform_.on("DELETE", "/api/v1/pins/a%2Fb", Answer::empty(204));
  RunResult r = run({"pin", "delete", "a/b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted pin a/b\n");
  // The answer now has a body of its own; the JSON output must still be built from the typed id,
  // not copied from the answer.
  platform_.on("DELETE", "/api/v1/pins/a%2Fb", Answer::json({{"gone", true}}));
  r = run({"-o", "json", "pin", "delete", "a/b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"deleted\": \"a/b\"\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /api/v1/pins/a%2Fb", "DELETE /api/v1/pins/a%2Fb"}));

  // A refused delete exits with 1 and must leave standard output empty, with no "deleted" line.
  platform_.on("DELETE", "/api/v1/pins/p9", Answer::problem(404, "Not Found", "no pin p9"));
  r = run({"pin", "delete", "p9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(PinE2e, ListAndReleasesAskOnceAndFollowAnyNextPage) {
  platform_.on("GET", "/api/v1/pins",
               Answer::json({{"items",
                              {{{"id", "p1"},
                                {"revision", 5},
                                {"agent_kinds", {"telegraf"}},
                                {"selector", Json::object()},
                                {"agents", 3},
                                {"active_now", true},
                                {"expires_at", "2026-05-01T02:00:00+02:00"},
                                {"reason", "freeze"}},
                               {{"id", "p2"}, {"revision", 6}, {"agent_id", "ag-1"}, {"agents", 1}, {"active_now", false}}}}}));
  RunResult r = run({"pin", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // An empty selector reads "(all hosts)", and a pin with an `agent_id` names that agent instead
  // of kinds. Times are shown in UTC: 02:00 at +02:00 becomes 00:00Z. Absent fields become "-".
  EXPECT_EQ(r.out,
            "ID  REVISION  TARGET                AGENTS  ACTIVE  FROM  UNTIL                 REASON\n"
            "p1  r5        telegraf (all hosts)  3       yes     -     2026-05-01T00:00:00Z  freeze\n"
            "p2  r6        agent ag-1            1       no      -     -                     -\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/pins"}));

  // More than one page: all of them, never a partial list.
  platform_.clear_log();
  // The cursor `n2` must come back as the query of the next request; the null cursor in the second
  // answer ends the loop.
  platform_.on("GET", "/api/v1/releases",
               Answer::json({{"items", {{{"agent_kind", "vector"}, {"revision", 4}, {"rollout_id", "ro-1"},
                                         {"set_at", "2026-02-02T10:00:00Z"}}}},
                             {"next_cursor", "n2"}}));
  platform_.on("GET", "/api/v1/releases?cursor=n2",
               Answer::json({{"items", {{{"agent_kind", "alloy"}, {"revision", 3}}}}, {"next_cursor", nullptr}}));
  r = run({"releases"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Both pages share one header and one set of column widths, with rows in the order received:
  // vector stays ahead of alloy.
  EXPECT_EQ(r.out,
            "AGENT KIND  REVISION  ROLLOUT  SET\n"
            "vector      4         ro-1     2026-02-02T10:00:00Z\n"
            "alloy       3         -        -\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/releases", "GET /api/v1/releases?cursor=n2"}));
}

}  // namespace

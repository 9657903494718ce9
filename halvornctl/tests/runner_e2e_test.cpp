// `runner` as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Runs the `runner` commands against scripted answers and checks what they print and send.
// Commands for one runner take a host name: the program reads the host, picks its agent of kind
// halvorn-agent and puts that agent's id into the next request's path. host_with_runner() scripts
// the first of these answers, so it is called before such a run, and the test adds the agent's own
// endpoints. The listing asks the agents collection directly.
class RunnerE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // Host "lab 1" with one runner whose agent id is `id`.
  void host_with_runner(const Json& id) {
    // The telegraf agent stands first, so a program that took the first agent instead of matching
    // the kind would go on with t1.
    platform_.on("GET", "/api/v1/hosts/lab%201",
                 Answer::json({{"name", "lab 1"},
                               {"agents", {{{"kind", "telegraf"}, {"id", "t1"}}, {{"kind", "halvorn-agent"}, {"id", id}}}}}));
  }
};

TEST_F(RunnerE2e, ListChecksItsOptionsAndGroupsOnlyTheText) {
  const Json items = Json::array({{{"host_name", "b"}, {"labels", {{"pool", "x"}}}}, {{"host_name", "a"}}});
  // The program adds kind=halvorn-agent itself, and the "=" inside the selector is sent as %3D.
  platform_.pages("/api/v1/agents?kind=halvorn-agent&selector=pool%3Dx", {items});
  RunResult r = run({"runner", "list", "--selector", "pool=x", "--group", "pool"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "POOL  HOST  ONLINE      VERSION  API  CASES  DESKTOP  TRUST  DRAIN\n"
            "x     b     never seen  -        -    -      -        -      -\n"
            "-     a     never seen  -        -    -      -        -      -\n");
  r = run({"-o", "json", "runner", "list", "--selector", "pool=x", "--group", "pool"});
  EXPECT_EQ(Json::parse(r.out), (Json{{"items", items}, {"next_cursor", nullptr}}));

  platform_.clear_log();
  r = run({"runner", "list", "--group", "Pool"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --group Pool: not a label key\n");
  // Both options are wrong here and the selector is the one reported, with exit code 1 instead of
  // 2.
  r = run({"runner", "list", "--selector", "pool in (", "--group", "Pool"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: invalid selector: ", 0), 0u) << r.err;
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(RunnerE2e, ShowDrainAndResumeWorkOnTheHostsRunner) {
  host_with_runner("ag 1");
  // The id holds a blank as well, so it must be encoded in the path just like the host name.
  const Json record{{"id", "ag 1"}, {"host_name", "lab 1"}, {"runner", {{"online", true}}}};
  platform_.on("GET", "/api/v1/agents/ag%201", Answer::json(record));
  RunResult r = run({"runner", "show", "lab 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("host:     lab 1\nid:       ag 1\n", 0), 0u) << r.out;

  platform_.on("POST", "/api/v1/agents/ag%201/drain", Answer::json({{"state", "draining"}, {"holds", 2}}));
  r = run({"runner", "drain", "lab 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "draining runner lab 1: it takes nothing new and still holds 2 case(s) or session(s)\n");
  EXPECT_EQ(body("POST", "/api/v1/agents/ag%201/drain"), (Json{{"reason", nullptr}}));
  platform_.clear_log();
  r = run({"runner", "drain", "lab 1", "--reason", "patching"});
  EXPECT_EQ(body("POST", "/api/v1/agents/ag%201/drain"), (Json{{"reason", "patching"}}));

  // The answer has no body, so the JSON printed below is the program's own.
  platform_.on("DELETE", "/api/v1/agents/ag%201/drain", Answer::empty(204));
  r = run({"-o", "json", "runner", "resume", "lab 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"message\": \"resumed runner lab 1\",\n  \"ok\": true\n}\n");
}

TEST_F(RunnerE2e, ARunnerWithoutAnIdIsNeverTheCollection) {
  // None of these can name one agent: "" would leave the path of the collection, ".." would climb
  // out of it, "a/b" would make two segments, and null and 7 are not strings.
  for (const Json& id : {Json(""), Json(nullptr), Json(".."), Json("a/b"), Json(7)}) {
    platform_.clear_log();
    host_with_runner(id);
    RunResult r = run({"runner", "show", "lab 1"});
    EXPECT_EQ(r.code, 1) << id;
    EXPECT_EQ(r.out, "");
    // The host lookup must be the only request, so the program stops before it uses the id.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/lab%201"})) << id;
    r = run({"runner", "drain", "lab 1"});
    EXPECT_EQ(r.code, 1) << id;
  }
  platform_.on("GET", "/api/v1/hosts/bare", Answer::json({{"agents", Json::array()}}));
  RunResult r = run({"runner", "resume", "bare"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: host bare has no halvorn-agent agent\n");
}

}  // namespace

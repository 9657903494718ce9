// `agents` and `agent` run as the built program against the platform double.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Runs the built program with `agents` and `agent` command lines and compares exit code, both
// output streams and the requests that reached platform_. Answers are registered by method and
// path, and registering the same one again replaces the earlier answer. They outlive clear_log(),
// which empties only the request log, so a host given once serves the later runs of a test. The
// log grows from run to run, so a test that checks the whole list or an exact count has to clear
// it first. The `agent` commands first look up the host to turn its name and kind into an agent
// id, then call a path holding that id.
class AgentE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // A host "web 1" with the given agents.
  void host(const Json& agents) { platform_.on("GET", "/api/v1/hosts/web%201", Answer::json({{"agents", agents}})); }
  // Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
  // string, so a comparison with known content also fails when the file is missing.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Entries of a host's agent list. The ids differ, so an id in a later request path shows which
// agent was picked: a2 in the path means the vector one.
const Json kTelegraf{{"id", "a1"}, {"kind", "telegraf"}};
const Json kVector{{"id", "a2"}, {"kind", "vector"}};
const Json kElastic{{"id", "e1"}, {"kind", "elastic-agent"}};

// Leaves out the applied revision and the flags, so those cells print "-"; the desired revision 4
// prints as "r4".
Json agent_item(int i) {
  return {{"host_name", "h" + std::to_string(i)},
          {"kind", "vector"},
          {"version", "0.40"},
          {"health", "ok"},
          {"sync", "in_sync"},
          {"desired", {{"revision", 4}}}};
}

TEST_F(AgentE2e, AgentsListsEveryPageInOneTable) {
  // The first page is exactly as full as the limit of 1000 sent in the request, and the second
  // holds the remaining 3. That gives 1003 rows and one header, hence the 1004 lines expected
  // below.
  std::vector<Json> first, second;
  for (int i = 0; i < 1000; ++i) first.push_back(agent_item(i));
  for (int i = 1000; i < 1003; ++i) second.push_back(agent_item(i));
  // The odd row is the very last one, on the second page. A null sync falls back to "-" with the
  // reason in brackets, and the two booleans become a comma-separated flag list.
  second.back()["sync"] = nullptr;
  second.back()["sync_reason"] = "reload_failed";
  second.back()["pending_approval"] = true;
  second.back()["quarantined"] = true;
  platform_.pages("/api/v1/agents", {first, second});
  RunResult r = run({"agents"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1004u);
  // The widths come from both pages: "h1002" and "- (reload_failed)" stand only in the last row,
  // yet they already set the spacing of the header and of row h0. The table can therefore not be
  // printed page by page.
  EXPECT_EQ(lines[0], "HOST   KIND    VERSION  HEALTH  SYNC               DESIRED  APPLIED  FLAGS");
  EXPECT_EQ(lines[1], "h0     vector  0.40     ok      in_sync            r4       -        -");
  EXPECT_EQ(lines[1003], "h1002  vector  0.40     ok      - (reload_failed)  r4       -        pending-approval,quarantined");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/agents?limit=1000",
                                                 "GET /api/v1/agents?limit=1000&cursor=page-2"}));

  // Filters in their fixed order; JSON mode prints the gathered object.
  platform_.clear_log();
  platform_.on("GET", "/api/v1/agents", Answer::json({{"items", Json::array()}, {"next_cursor", nullptr}}));
  // The options arrive as sort, kind, selector, while the query expected below has selector, kind,
  // sort and then the limit. The "=" and "," inside the values must be percent-encoded, as %3D and
  // %2C.
  r = run({"agents", "--sort", "-last_seen_at", "--kind", "telegraf,vector", "--selector", "env=prod", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"items\": [],\n  \"next_cursor\": null\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/agents?selector=env%3Dprod&kind=telegraf%2Cvector&sort=-last_seen_at&limit=1000"}));
}

// Usage errors exit 2 and leave the request log empty; the one check of the log covers the three
// runs before it. A refusal by the platform, here a 422, exits 3.
TEST_F(AgentE2e, AgentsFailures) {
  // A bad selector is refused before any request; so is an option before a subcommand.
  RunResult r = run({"agents", "--selector", "a=b,("});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: invalid selector: unbalanced (\n");
  r = run({"agents", "--kind", "vector", "summary", "--by", "health"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: unexpected argument 'summary' found\n");
  // Without a subcommand option the measure is missing, and that is reported as a usage error
  // instead of being filled with a default.
  r = run({"agents", "pipelines"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: the following required argument was not provided: measure\n");
  EXPECT_TRUE(platform_.requests().empty());

  // A failing second page prints nothing.
  platform_.on("GET", "/api/v1/agents?limit=1000",
               Answer::json({{"items", {agent_item(1)}}, {"next_cursor", "c2"}}));
  // The two pages are registered with their full query, so the first succeeds and only the request
  // carrying cursor c2 fails. The row of the first page must not show up in the output.
  platform_.on("GET", "/api/v1/agents?limit=1000&cursor=c2", Answer::problem(422, "Unprocessable", "bad cursor"));
  r = run({"agents"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 422 bad cursor\n");
}

TEST_F(AgentE2e, SummaryAndPipelines) {
  platform_.on("GET", "/api/v1/agents/summary",
               Answer::json({{"groups", {{{"key", {{"health", "ok"}, {"env", "prod"}}}, {"count", 5}}}}, {"total", 5}}));
  // The columns follow --by, health then env, and so does group_by in the query; the total is a
  // line of its own below the table.
  RunResult r = run({"agents", "summary", "--by", "health,env", "--kind", "vector"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "HEALTH  ENV   AGENTS\nok      prod  5\ntotal: 5\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/agents/summary?group_by=health%2Cenv&kind=vector"}));

  // Drops the summary request, since the check below compares the whole list of requests.
  platform_.clear_log();
  platform_.on("GET", "/api/v1/agents/pipelines",
               Answer::json({{"items",
                              {{{"agent", {{"host_name", "w1"}, {"kind", "vector"}, {"health", "ok"}}},
                                {"value", 42},
                                {"component_id", "out"}}}},
                             {"history_status", "complete"},
                             {"total", 1}}));
  // Only the measure is given, so minutes=60 and limit=20 in the expected query are the program's
  // defaults. The answer's history_status and total end up in the closing line.
  r = run({"agents", "pipelines", "--measure", "errors"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "HOST  KIND    HEALTH  VALUE  COMPONENT\nw1    vector  ok      42     out\nhistory: complete, agents: 1\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/agents/pipelines?measure=errors&minutes=60&limit=20"}));
}

// Covers how a host name and --kind lead to one agent, then the commands that read that agent. An
// ambiguous host is a usage error and exits 2; a kind the host lacks and a 404 both exit 1.
TEST_F(AgentE2e, ResolutionAndInspection) {
  host({kTelegraf, kVector});
  RunResult r = run({"agent", "show", "web 1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: host web 1 has several agents; give --kind\n");
  r = run({"agent", "show", "web 1", "--kind", "alloy"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: host web 1 has no alloy agent\n");
  platform_.on("GET", "/api/v1/hosts/gone", Answer::problem(404, "Not Found", "no host gone"));
  r = run({"agent", "show", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: 404 no host gone\n");

  platform_.clear_log();
  platform_.on("GET", "/api/v1/agents/a2",
               Answer::json({{"host_name", "web 1"}, {"kind", "vector"}, {"id", "a2"}, {"quarantined", false}}));
  r = run({"agent", "show", "web 1", "--kind", "vector"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Looks only for the first two lines, so the rest of the view can change without breaking this
  // test.
  EXPECT_NE(r.out.find("host:             web 1\nkind:             vector\n"), std::string::npos) << r.out;
  // The order matters: the host answer supplies the id a2 that the second request is built from.
  // The space in the name travels as %20.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/web%201", "GET /api/v1/agents/a2"}));

  platform_.on("GET", "/api/v1/agents/a1/config", Answer::json({{"content", "[agent]\ninterval = \"10s\""}}));
  r = run({"agent", "config", "web 1", "--kind", "telegraf", "--applied"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The content is printed byte for byte: it ends without a newline and none is added.
  EXPECT_EQ(r.out, "[agent]\ninterval = \"10s\"");
  EXPECT_EQ(platform_.requests("GET", "/api/v1/agents/a1/config")[0].query, "which=applied");

  platform_.on("GET", "/api/v1/agents/a2/pipeline", Answer::json({{"artifact_hash", "h"}}));
  r = run({"agent", "pipeline", "web 1", "--kind", "vector"});
  ASSERT_EQ(r.code, 0) << r.err;
  // None of these three values is on the command line; they are the defaults of `agent pipeline`.
  EXPECT_EQ(platform_.requests("GET", "/api/v1/agents/a2/pipeline")[0].query, "which=applied&measure=received&minutes=15");

  // live: the view is printed either way; a state other than done exits 3.
  platform_.on("GET", "/api/v1/agents/a2/live", {Answer::json({{"state", "timeout"}}), Answer::json({{"state", "done"}})});
  // The two registered answers are served in turn: this run gets the timeout and the next one gets
  // done, so the exit code changes from 3 to 0 on the same path.
  r = run({"agent", "live", "web 1", "--kind", "vector"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "state:   timeout\nversion: -\nerror:   -\nID  TYPE  RECEIVED  SENT  OUTPUTS\n");
  r = run({"agent", "live", "web 1", "--kind", "vector", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\n  \"state\": \"done\"\n}\n");
}

TEST_F(AgentE2e, TapLogsAndEvents) {
  // With a single agent on the host, the commands below need no --kind. Json::array is spelled out
  // because a braced list with one Json in it may be taken as a copy of that object instead of an
  // array.
  host(Json::array({kVector}));
  // A tap is created by a POST and then polled by id. The poll starts at after=0 and the answer's
  // next, here 2, is the position for a further poll, which has an answer without events ready.
  platform_.on("POST", "/api/v1/agents/a2/taps", Answer::json({{"id", "t9"}}, 201));
  platform_.on("GET", "/api/v1/agents/a2/taps/t9?after=0",
               Answer::json({{"state", "done"}, {"next", 2}, {"events", {{{"event", {{"event", {{"msg", "hi"}}}}}}}}}));
  platform_.on("GET", "/api/v1/agents/a2/taps/t9?after=2", Answer::json({{"state", "done"}, {"next", 2}}));
  RunResult r = run({"agent", "tap", "web 1", "--of", "out*", "--max-events", "50"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the innermost event is printed, one compact JSON object to a line; the two wrappers
  // around it are dropped.
  EXPECT_EQ(r.out, "{\"msg\":\"hi\"}\n");
  // --of fills outputs, while inputs is sent as an empty list and not left out. The interval of
  // 500, the limit of 5 and the 10 seconds are defaults.
  EXPECT_EQ(body("POST", "/api/v1/agents/a2/taps"), (Json{{"inputs", Json::array()},
                                                         {"interval_ms", 500},
                                                         {"limit", 5},
                                                         {"max_events", 50},
                                                         {"outputs", {"out*"}},
                                                         {"seconds", 10}}));

  // Replaces the first poll's answer only. The POST still gives t9, so the tap starts normally and
  // fails on polling.
  platform_.on("GET", "/api/v1/agents/a2/taps/t9?after=0", Answer::json({{"state", "failed"}, {"error", "no pods"}}));
  r = run({"agent", "tap", "web 1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: tap failed: no pods\n");

  // A tap id that would reshape the request path is refused before any poll.
  platform_.clear_log();
  platform_.on("POST", "/api/v1/agents/a2/taps", Answer::json({{"id", "../a3"}}, 201));
  r = run({"agent", "tap", "web 1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the platform gave the tap id \"../a3\", which names no single resource\n");
  // The two requests are the host lookup and the POST that returned the id; a poll would make it
  // three.
  EXPECT_EQ(platform_.requests().size(), 2u);

  platform_.on("GET", "/api/v1/agents/a2/logs",
               Answer::json({{"items", {{{"ts", "t1"}, {"level", "WARN"}, {"message", "slow"}}}}}));
  r = run({"agent", "logs", "web 1", "--level", "warn"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "TIME  LEVEL  SOURCE  INSTANCE  MESSAGE\nt1    WARN   -       -         slow\n");
  // The level is typed in lower case and sent in upper case.
  EXPECT_EQ(platform_.requests("GET", "/api/v1/agents/a2/logs")[0].query, "level=WARN");

  // An answer with no items at all counts as an empty list: the header is printed alone and the
  // run succeeds.
  platform_.on("GET", "/api/v1/agents/a2/events", Answer::json(Json::object()));
  r = run({"agent", "events", "web 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "TIME  FIELD  FROM  TO  DETAIL\n");

  // An Elastic Agent's logs are its components' states; the level plays no part.
  host(Json::array({kElastic}));
  platform_.on("GET", "/api/v1/agents/e1/components",
               Answer::json({{"items", {{{"component_id", "log"}, {"state", "HEALTHY"}}}}}));
  r = run({"agent", "logs", "web 1", "--level", "warn"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "COMPONENT  UNIT  TYPE  STATE    UPDATED  MESSAGE\nlog        -     -     HEALTHY  -        -\n");
  // The level given above must not leak into this request, so the query is empty, and a HEALTHY
  // component is listed in spite of --level warn.
  EXPECT_EQ(platform_.requests("GET", "/api/v1/agents/e1/components")[0].query, "");
}

TEST_F(AgentE2e, LifecycleActions) {
  host(Json::array({kVector}));
  platform_.on("POST", "/api/v1/agents/a2/approve", Answer::json(Json::object()));
  // env is given twice and the later value wins, so "dev" is sent. "k=a=b" is split at its first
  // "=", giving the key "k" and the value "a=b".
  RunResult r = run({"agent", "approve", "web 1", "env=prod", "team=db", "env=dev", "k=a=b"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "approved vector agent on web 1\n");
  EXPECT_EQ(body("POST", "/api/v1/agents/a2/approve"), (Json{{"labels", {{"env", "dev"}, {"k", "a=b"}, {"team", "db"}}}}));
  // Only the presence of the key is checked, not its value.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/agents/a2/approve")[0].header("idempotency-key").has_value());

  platform_.clear_log();
  // An empty key is a usage error found before the host is looked up, which is why no request is
  // logged.
  r = run({"agent", "approve", "web 1", "=x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: expected KEY=VALUE, got \"=x\"\n");
  EXPECT_TRUE(targets().empty());

  platform_.on("POST", "/api/v1/agents/a2/quarantine", Answer::json(Json::object()));
  platform_.on("DELETE", "/api/v1/agents/a2/quarantine", Answer::empty(204));
  platform_.on("POST", "/api/v1/agents/a2/restart", Answer::json({{"id", "op-1"}}));
  platform_.on("POST", "/api/v1/agents/a2/actions", Answer::json({{"id", "act-3"}, {"type", "SETTINGS"}}));
  platform_.on("POST", "/api/v1/agents/a2/revoke-credential", Answer::json(Json::object()));
  platform_.on("DELETE", "/api/v1/agents/a2", Answer::empty(204));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Restart and action print the ids from the answers registered above, op-1 and act-3, while the
  // other messages are built from the kind and host. The action type is typed as "settings" and
  // sent as "SETTINGS". In JSON mode the message becomes a field beside ok.
  const std::vector<Case> cases = {
      {{"agent", "quarantine", "web 1", "--reason", "leak"}, "quarantined vector agent on web 1\n"},
      {{"agent", "release", "web 1"}, "released vector agent on web 1\n"},
      {{"agent", "restart", "web 1"}, "restart requested (op-1)\n"},
      {{"agent", "action", "web 1", "settings", "log_level=debug"}, "queued SETTINGS action act-3\n"},
      {{"agent", "revoke-credential", "web 1"}, "revoked the credential of the vector agent on web 1\n"},
      {{"agent", "forget", "web 1", "-o", "json"},
       "{\n  \"message\": \"forgot the vector agent on web 1\",\n  \"ok\": true\n}\n"},
  };
  for (const Case& c : cases) {
    r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    // The subcommand in args[1] names the failing case; a plain EXPECT lets the remaining cases
    // run, which the body checks after the loop depend on.
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  EXPECT_EQ(body("POST", "/api/v1/agents/a2/quarantine"), (Json{{"reason", "leak"}}));
  // A restart carries no parameters but still sends an empty JSON object as its body.
  EXPECT_EQ(body("POST", "/api/v1/agents/a2/restart"), Json::object());
  EXPECT_EQ(body("POST", "/api/v1/agents/a2/actions"), (Json{{"data", {{"log_level", "debug"}}}, {"type", "SETTINGS"}}));
  // The release above also sends a DELETE, but to the quarantine path below the agent; only the
  // forget may hit the agent itself.
  EXPECT_EQ(platform_.requests("DELETE", "/api/v1/agents/a2").size(), 1u);

  // A conflict is the platform's: exit 3, nothing printed.
  platform_.on("POST", "/api/v1/agents/a2/approve", Answer::problem(409, "Conflict", "not pending"));
  // Runs without labels this time. The 409 replaces the success registered for approve at the
  // start of the test.
  r = run({"agent", "approve", "web 1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 409 not pending\n");
}

// Diagnostics look for the elastic-agent kind without being told. A host with telegraf alone is
// refused after the lookup, before anything is posted.
TEST_F(AgentE2e, DiagnosticsBundles) {
  host(Json::array({kTelegraf}));
  RunResult r = run({"agent", "diagnostics", "request", "web 1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: host web 1 has no elastic-agent agent\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/web%201"}));

  // Two agents would make `agent show` ask for --kind, but here the kind is already settled, so
  // the request goes to e1.
  host({kTelegraf, kElastic});
  platform_.on("POST", "/api/v1/agents/e1/actions", Answer::json({{"id", "d-1"}}));
  r = run({"agent", "diagnostics", "request", "web 1", "--cpu"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "requested diagnostics d-1 from web 1\n");
  EXPECT_EQ(body("POST", "/api/v1/agents/e1/actions"),
            (Json{{"data", {{"additional_metrics", {"CPU"}}}}, {"type", "REQUEST_DIAGNOSTICS"}}));

  // Each entry has its own purpose in the downloads below: "d 1" needs encoding in the path and
  // has directories in its file name, d-2 has no file name, and d-3 has one whose last component
  // is "..".
  platform_.on("GET", "/api/v1/agents/e1/diagnostics",
               Answer::json({{"items",
                              {{{"action_id", "d 1"}, {"state", "ready"}, {"size", 4}, {"file_name", "../../b.zip"}},
                               {{"action_id", "d-2"}, {"state", "ready"}},
                               {{"action_id", "d-3"}, {"file_name", "x/.."}}}}}));
  r = run({"agent", "diagnostics", "list", "web 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ACTION  STATE  SIZE  REQUESTED  ERROR\nd 1     ready  4     -          -\nd-2     ready  -     -          -\n"
                   "d-3     -      -     -          -\n");

  // The platform's name keeps only its last component; the file is private.
  platform_.on("GET", "/api/v1/agents/e1/diagnostics/d%201/bundle", Answer::text("ZIP1", 200, "application/zip"));
  r = run({"agent", "diagnostics", "download", "web 1", "d 1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path written = dir_.path() / "b.zip";
  EXPECT_EQ(r.out, "wrote " + written.string() + " (4 bytes)\n");
  EXPECT_EQ(read(written), "ZIP1");
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions, which must be read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  platform_.on("GET", "/api/v1/agents/e1/diagnostics/d-2/bundle", Answer::text("Z2", 200, "application/zip"));
  r = run({"agent", "diagnostics", "download", "web 1", "d-2", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // With no file_name in the listing, the bundle gets this fixed name in the working directory.
  const fs::path fallback = dir_.path() / "elastic-agent-diagnostics.zip";
  EXPECT_EQ(Json::parse(r.out), (Json{{"file", fallback.string()}, {"size", 2}}));
  // An explicit --out overrides the fallback name; being relative, it lands in the test's
  // directory.
  r = run({"agent", "diagnostics", "download", "web 1", "d-2", "--out", "mine.zip"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read(dir_.path() / "mine.zip"), "Z2");

  // An unknown action and a name that is no file name: nothing downloaded or written.
  platform_.clear_log();
  // An id absent from the listing is a mistake in the command and exits 2, while an unusable name
  // supplied by the platform exits 1.
  r = run({"agent", "diagnostics", "download", "web 1", "d-9"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: no diagnostics request d-9 on web 1\n");
  r = run({"agent", "diagnostics", "download", "web 1", "d-3"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the platform named the bundle \"x/..\", which is no file name\n");
  EXPECT_TRUE(platform_.requests("GET", "/api/v1/agents/e1/diagnostics/d-3/bundle").empty());

  // An --out that cannot take the bundle is refused as every command's result file is: before
  // the platform is asked for anything.
  fs::create_directory(dir_.path() / "folder.zip");
  // Without this the requests of the two refused downloads would still be in the log, and the
  // final check that it is empty would fail.
  platform_.clear_log();
  r = run({"agent", "diagnostics", "download", "web 1", "d-2", "--out", "folder.zip"});
  EXPECT_EQ(r.code, 2);
  // The message holds the path twice: first as typed, then as the full path with the system's
  // error.
  EXPECT_EQ(r.err, "error: --out folder.zip cannot be written: " + (dir_.path() / "folder.zip").string() +
                       ": Is a directory (os error 21)\n");
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace

// `connection`, with its runs and its Grafana Cloud steps, runs as the built program against
// the platform double.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Tests register answers on `platform_`, run the program, then check its exit code, its output and
// the requests it sent. A registered answer keeps serving until another takes its place, so one
// registration covers both the text run and the JSON run of a command. `clear_log` forgets the
// recorded requests but leaves the answers standing.
class ConnectionE2e : public hv::test::PlatformE2e {
 protected:
  // Input arrives on standard input here, which the `cloud-discover -` cases need. HOME, the
  // config path and the working directory all lie in the test's own directory, so no configuration
  // from the developer's home takes part.
  RunResult run_with_stdin(const std::vector<std::string>& args, std::string stdin_text) {
    hv::test::RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_SERVER", platform_.http_url()},
               {"HALVORNCTL_TOKEN", "hvt_test"}};
    opt.cwd = dir_.path();
    opt.stdin_text = std::move(stdin_text);
    return hv::test::run_program(args, opt);
  }
  // The name is relative to the directory the program runs in, so a test passes the same bare name
  // as an argument. The temporary stream closes at the end of the statement, so the text is on
  // disk before the program starts.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
};

// There is no `error`, `created` or effect here, which is why the expected text shows "-" for
// them. The braces around the single string make `exceeded` a one-element array, not a plain
// string.
const Json kHeldRun = {{"id", "r2"}, {"state", "held"}, {"exceeded", {"hosts_changed"}}, {"approver", "ops"}};
// Its text: the run's lines, then its effect, each count "-" when the run has none.
const char* const kHeldRunText =
    "run:      r2\nstate:    held\nerror:    -\nexceeded: hosts_changed\napprover: ops\ncreated:  -\n"
    "records:             -\nmatched:             -\nhosts created:       -\nhosts changed:       -\n"
    "hosts losing labels: -\nagents changed:      - of -\nkeys changed:        -\nsensitive keys:      -\n"
    "members added:       -\nmembers removed:     -\nmembers pending:     -\n";

// A connection name may hold any path character, so it is percent-encoded: "a b/c" becomes
// `a%20b%2Fc`. Left as it is, the slash would split the name into two segments and the request
// would miss the registered answer.
TEST_F(ConnectionE2e, CreateUpdateDeleteWithTheNameAsOneSegment) {
  write("dc1.json", R"({"name": "a b/c", "kind": "inventory", "credential": "s3cret"})");
  platform_.on("POST", "/api/v1/connections",
               Answer::json({{"name", "a b/c"}, {"credential", "s3cret"}, {"credential_set", true}}, 201));
  RunResult r = run({"connection", "create", "dc1.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created connection a b/c\n");
  EXPECT_EQ(body("POST", "/api/v1/connections"),
            (Json{{"name", "a b/c"}, {"kind", "inventory"}, {"credential", "s3cret"}}));
  // Just the presence of the key is checked, not its value. Such a key lets a server recognise a
  // repeated create as the same one.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/connections")[0].header("idempotency-key").has_value());
  // JSON mode prints the answer, its credential never in clear.
  r = run({"-o", "json", "connection", "create", "dc1.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{{"name", "a b/c"}, {"credential", "(redacted)"}, {"credential_set", true}}));

  // The empty answer shows where the printed name comes from: `update` takes it from the answer,
  // so it prints "-" although the command line named the connection.
  platform_.on("PATCH", "/api/v1/connections/a%20b%2Fc", Answer::json(Json::object()));
  r = run({"connection", "update", "a b/c", "dc1.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "updated connection -\n");

  // This answer carries no name either, yet `delete` confirms with the name as typed. In JSON mode
  // it prints its own `{"ok": true}` instead of passing on the platform's `{"deleted": true}`.
  platform_.on("DELETE", "/api/v1/connections/a%20b%2Fc", Answer::json({{"deleted", true}}));
  r = run({"connection", "delete", "a b/c"});
  EXPECT_EQ(r.out, "deleted connection a b/c\n");
  r = run({"-o", "json", "connection", "delete", "a b/c"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
}

// One file ends in the middle of an object and the other does not exist; both give exit 1 and an
// error that starts with the full path, though the argument was relative. Matching at position 0
// leaves the rest of the message, the reason itself, unchecked.
TEST_F(ConnectionE2e, UnreadableFilesSendNothing) {
  write("bad.json", "{\"name\": ");
  for (const char* file : {"bad.json", "missing.json"}) {
    RunResult r = run({"connection", "create", file});
    EXPECT_EQ(r.code, 1) << file;
    EXPECT_EQ(r.err.rfind("error: " + (dir_.path() / file).string() + ": ", 0), 0u) << r.err;
  }
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(ConnectionE2e, RunWaitsAndJudgesTheRun) {
  // The operation is final at once; the newest run is held: exit 3.
  platform_.on("POST", "/api/v1/connections/dc1/run", Answer::json({{"id", "op1"}, {"state", "succeeded"}}));
  // The operation carries no `run_id`, so the program asks for the newest run alone with
  // `limit=1`. The target list below also proves that an operation already in a final state is not
  // polled again.
  platform_.on("GET", "/api/v1/connections/dc1/runs?limit=1", Answer::json({{"items", {kHeldRun}}}));
  RunResult r = run({"connection", "run", "dc1"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, kHeldRunText);
  EXPECT_EQ(body("POST", "/api/v1/connections/dc1/run"), Json::object());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"POST /api/v1/connections/dc1/run", "GET /api/v1/connections/dc1/runs?limit=1"}));

  // A failed operation exits 3 even when the run is not held; no runs at all shows null.
  platform_.on("POST", "/api/v1/connections/dc1/run", Answer::json({{"id", "op1"}, {"state", "failed"}}));
  platform_.on("GET", "/api/v1/connections/dc1/runs?limit=1", Answer::json({{"items", Json::array()}}));
  r = run({"-o", "json", "connection", "run", "dc1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "null\n");

  // --no-wait prints the operation id only.
  r = run({"--no-wait", "connection", "run", "dc1"});
  // The operation answered here is still the failed one registered above, so exit 0 shows that
  // `--no-wait` does not judge the state it receives.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "op1\n");
}

TEST_F(ConnectionE2e, RunShowsTheRunTheOperationNames) {
  // A newer run started meanwhile: the run that this operation started is the one judged.
  platform_.on("POST", "/api/v1/connections/dc1/run",
               Answer::json({{"id", "op1"}, {"state", "succeeded"}, {"run_id", "r1"}}));
  // This answer is a decoy: a program that took the newest run would show r2, which is held, and
  // exit 3 instead of 0.
  platform_.on("GET", "/api/v1/connections/dc1/runs?limit=1", Answer::json({{"items", {kHeldRun}}}));
  // r2 fills the first page and r1 is on the second, so the search has to follow the pages to find
  // the run by its id.
  platform_.pages("/api/v1/connections/dc1/runs",
                  {Json::array({kHeldRun}), Json::array({{{"id", "r1"}, {"state", "applied"}}})});
  RunResult r = run({"-o", "json", "connection", "run", "dc1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{{"id", "r1"}, {"state", "applied"}}));

  platform_.on("POST", "/api/v1/connections/dc1/run",
               Answer::json({{"id", "op1"}, {"state", "succeeded"}, {"run_id", "r9"}}));
  // r9 is on neither page. The command fails with exit 1 and does not fall back to judging the
  // newest run, which belongs to another operation.
  r = run({"connection", "run", "dc1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: the run r9 that the operation started is not among the runs of connection dc1\n");
}

// `apply` prints the run it gets back and exits 0 even when that run is held, unlike `run`, which
// exits 3 for the same state. `discard` gets a 204 without a body, so its confirmation is built
// from the argument, with the space that the path carries as `%20`.
TEST_F(ConnectionE2e, ApplyAndDiscardAHeldRun) {
  platform_.on("POST", "/api/v1/connections/dc1/runs/r%201/apply", Answer::json(kHeldRun));
  RunResult r = run({"connection", "apply", "dc1", "r 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kHeldRunText);
  platform_.on("POST", "/api/v1/connections/dc1/runs/r%201/discard", Answer::empty(204));
  r = run({"connection", "discard", "dc1", "r 1"});
  EXPECT_EQ(r.out, "discarded run r 1\n");
  r = run({"-o", "json", "connection", "discard", "dc1", "r 1"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(body("POST", "/api/v1/connections/dc1/runs/r%201/apply"), Json::object());
}

TEST_F(ConnectionE2e, CloudExportBody) {
  platform_.on("POST", "/api/v1/connections/gc/grafana-cloud/export",
               Answer::json({{"step", "writer"}, {"secret", "GC_WRITER"}, {"change_set_id", 41}}));
  // Labels are split at the first "=": `a=b=c` gives key "a" with value "b=c", and `=x` gives an
  // empty key. A repeated key keeps its last value, so k ends as "2".
  RunResult r = run({"connection", "cloud-export", "gc", "layers/web.toml", "logs", "--label", "a=b=c", "--label",
                     "=x", "--label", "k=1", "--label", "k=2", "--input", "in1", "--min-assurance", "high"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "drafted the writer Secret GC_WRITER in change set 41; merge it, then run cloud-export again for the next "
            "step\n");
  // Options that were not given are still sent, `change_set_id` as null and `measurements` as an
  // empty array. The object keeps its keys sorted, so its dump can be compared with the raw body
  // byte for byte.
  const Json expected = {{"change_set_id", nullptr},
                         {"inputs", {"in1"}},
                         {"labels", {{"", "x"}, {"a", "b=c"}, {"k", "2"}}},
                         {"layer_path", "layers/web.toml"},
                         {"measurements", Json::array()},
                         {"min_assurance", "high"},
                         {"signal", "logs"}};
  EXPECT_EQ(body("POST", "/api/v1/connections/gc/grafana-cloud/export"), expected);
  // Sent in byte order of the keys.
  EXPECT_EQ(platform_.requests("POST", "/api/v1/connections/gc/grafana-cloud/export")[0].body,
            expected.dump());

  // Without a `step` the message speaks of the Route, and the missing name becomes "-". The change
  // set id may be a string as well as a number, and is printed without quotes.
  platform_.on("POST", "/api/v1/connections/gc/grafana-cloud/export", Answer::json({{"change_set_id", "cs9"}}));
  r = run({"connection", "cloud-export", "gc", "l", "metrics", "--change-set", "cs9"});
  EXPECT_EQ(r.out, "drafted the Route - in change set cs9; merge it, then run cloud-export again for the next step\n");

  // The exports above are in the log, so it is emptied first; otherwise the final check could not
  // show that a malformed label and an unaccepted signal are both refused before any request.
  platform_.clear_log();
  r = run({"connection", "cloud-export", "gc", "l", "logs", "--label", "novalue"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err, "error: --label novalue: expected KEY=VALUE\n");
  r = run({"connection", "cloud-export", "gc", "l", "traces"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(ConnectionE2e, CloudSetupManageAndDiscover) {
  platform_.on("GET", "/api/v1/connections/gc/grafana-cloud", Answer::json({{"stack", "s"}}));
  RunResult r = run({"connection", "cloud-setup", "gc"});
  EXPECT_EQ(r.out, "{\n  \"stack\": \"s\"\n}\n");

  // The body is empty, so "renew: done" can only come from the action on the command line.
  platform_.on("POST", "/api/v1/connections/gc/grafana-cloud/manage", Answer::empty(200));
  r = run({"connection", "cloud-manage", "gc", "renew"});
  EXPECT_EQ(r.out, "renew: done\n");
  EXPECT_EQ(body("POST", "/api/v1/connections/gc/grafana-cloud/manage"), (Json{{"action", "renew"}}));
  r = run({"-o", "json", "connection", "cloud-manage", "gc", "check"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");

  platform_.on("POST", "/api/v1/connections/grafana-cloud/discover", Answer::json({{"endpoints", Json::array()}}));
  r = run_with_stdin({"connection", "cloud-discover", "-"}, " {\"cap\": 1}\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"endpoints\": []\n}\n");
  EXPECT_EQ(body("POST", "/api/v1/connections/grafana-cloud/discover"), (Json{{"cap", 1}}));

  platform_.clear_log();
  // Two values in a row, blank input and a cut-off object all get the same error. Blanks around a
  // single value are fine, as the successful run above shows.
  for (const char* input : {"{} {}", "  \n", "{"}) {
    r = run_with_stdin({"connection", "cloud-discover", "-"}, input);
    EXPECT_EQ(r.code, 1) << input;
    EXPECT_EQ(r.err, "error: expected Cloud discovery JSON on stdin\n");
  }
  // A file named "-" is read when written with a directory in front.
  write("-", "[1]");
  // The array shows that the input need not be an object to be sent on. The discover answer
  // registered before the log was cleared serves this run too.
  r = run({"connection", "cloud-discover", "./-"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(body("POST", "/api/v1/connections/grafana-cloud/discover"), Json::array({1}));
}

TEST_F(ConnectionE2e, ListsAndUsage) {
  // Absent fields differ by column: KEYS and ENABLED show "-", while HELD shows "no". LAST RUN is
  // read from the nested `last_run.state`.
  platform_.pages("/api/v1/connections",
                  {Json::array({{{"name", "dc1"}, {"kind", "inventory"}, {"last_run", {{"state", "ok"}}}}})});
  RunResult r = run({"connection", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  KIND       KEYS  ENABLED  LAST RUN  HELD\n"
            "dc1   inventory  -     -        ok        no\n");
  r = run({"connection"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cloud-export"), std::string::npos) << r.err;
  r = run({"connection", "list", "x"});
  EXPECT_EQ(r.code, 2);
  r = run({"connection", "cloud-manage", "gc", "delete"});
  EXPECT_EQ(r.code, 2);
  // A conflict from the platform gives exit 3, the code that a held run gives, while the usage
  // errors above give 2.
  platform_.on("GET", "/api/v1/connections/dc1", Answer::problem(409, "Conflict"));
  r = run({"connection", "show", "dc1"});
  EXPECT_EQ(r.code, 3);
}

}  // namespace

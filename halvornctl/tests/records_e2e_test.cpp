// `inventory` and `targets` run as the built program against the platform double.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Each test writes its input files into the temporary directory, sets the platform double's
// answers, runs the program and checks exit code, output and the requests that arrived. The log
// keeps growing over a test, so it is cleared before a later step that looks at requests by index
// or as a whole list.
class RecordsE2e : public hv::test::PlatformE2e {
 protected:
  // Binary mode keeps a byte order mark, CRLF line ends and invalid bytes as given. The stream is
  // a temporary, closed at the end of the statement, so the file is complete before the program
  // runs.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
};

TEST_F(RecordsE2e, PushSendsTheFileUnchangedWithItsContentType) {
  // A byte order mark and CRLF ends are what a text conversion would drop or change; the body must
  // equal these bytes. The upper-case extension must still give text/csv.
  const std::string csv = "\xef\xbb\xbfkey,host\r\nk1,h1\r\n";
  write("hosts.CSV", csv);
  platform_.on("POST", "/api/v1/connections/dc%201/push",
               Answer::json({{"id", "r1"}, {"state", "held"}, {"effect", {{"records", 1}}}}));
  RunResult r = run({"inventory", "push", "dc 1", "hosts.CSV"});
  EXPECT_EQ(r.code, 3) << r.err;
  // The first 28 characters are two whole lines, 13 and 15 long with their newlines; the rest of
  // the layout is left open.
  EXPECT_EQ(r.out.substr(0, 28), "run:      r1\nstate:    held\n");
  EXPECT_NE(r.out.find("records:             1\n"), std::string::npos) << r.out;
  const auto log = platform_.requests();
  ASSERT_EQ(log.size(), 1u);
  const auto& sent = log[0];
  EXPECT_EQ(sent.target, "/api/v1/connections/dc%201/push");
  EXPECT_EQ(sent.body, csv);
  EXPECT_EQ(sent.header("content-type"), "text/csv");
  // Only the presence of the key is checked, not its value.
  EXPECT_TRUE(sent.header("idempotency-key").has_value());

  // A state that is not exactly "held" exits 0; JSON mode prints the answer.
  write("hosts.json", "[1,]");
  platform_.clear_log();
  platform_.on("POST", "/api/v1/connections/dc1/push", Answer::json({{"id", "r1"}, {"state", "Held"}}));
  r = run({"-o", "json", "inventory", "push", "dc1", "hosts.json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{{"id", "r1"}, {"state", "Held"}}));
  EXPECT_EQ(platform_.requests()[0].header("content-type"), "application/json");
  // The trailing comma makes this invalid JSON, yet it arrives as written: the push leaves the
  // syntax to the platform.
  EXPECT_EQ(platform_.requests()[0].body, "[1,]");
}

TEST_F(RecordsE2e, DryRunReportsExceededLimits) {
  write("hosts.csv", "k\n");
  platform_.on("POST", "/api/v1/connections/dc1/push?dry_run=true",
               Answer::json({{"effect", {{"records", 1}}}, {"exceeded", {"hosts_changed"}}, {"approver", "ops"}}));
  RunResult r = run({"inventory", "push", "dc1", "hosts.csv", "--dry-run"});
  // A dry run exits 3, as a held push does, when the answer lists an exceeded limit.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out.substr(0, 23), "records:             1\n");
  EXPECT_NE(r.out.find("\nwould be held: exceeds hosts_changed (decided by ops)\n"), std::string::npos) << r.out;

  // The new answer takes the place of the one above for the same target. A null effect and an
  // empty list of limits must both be accepted, with exit 0.
  platform_.on("POST", "/api/v1/connections/dc1/push?dry_run=true",
               Answer::json({{"effect", nullptr}, {"exceeded", Json::array()}}));
  r = run({"inventory", "push", "dc1", "hosts.csv", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("would be held"), std::string::npos);
}

TEST_F(RecordsE2e, PushFailures) {
  // Not UTF-8, or missing: nothing is sent.
  write("latin1.csv", "caf\xe9\n");
  // In UTF-8 the byte e9 opens a three-byte sequence, which the newline after it cannot continue.
  RunResult r = run({"inventory", "push", "dc1", "latin1.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "latin1.csv").string() + ": stream did not contain valid UTF-8\n");
  // A dash is taken as a file name in the working directory, not as standard input.
  r = run({"inventory", "push", "dc1", "-"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: " + (dir_.path() / "-").string() + ": No such file or directory", 0), 0u) << r.err;
  EXPECT_TRUE(platform_.requests().empty());

  // An answer that cannot be read: the upload has reached the platform, and the error says so.
  write("hosts.csv", "");
  platform_.on("POST", "/api/v1/connections/dc1/push", Answer::empty(200));
  r = run({"inventory", "push", "dc1", "hosts.csv"});
  EXPECT_EQ(r.code, 1);
  // A search anchored at position 0 tests for a prefix, which leaves the parser's own wording
  // after the colon free.
  EXPECT_EQ(r.err.rfind("error: the platform accepted the upload, but its answer could not be read: ", 0), 0u)
      << r.err;
  // An empty file is sent as an empty body rather than refused.
  EXPECT_EQ(platform_.requests()[0].body, "");

  platform_.on("POST", "/api/v1/connections/dc1/push", Answer::problem(422, "Unprocessable", "bad column"));
  r = run({"inventory", "push", "dc1", "hosts.csv"});
  // A refusal by the platform exits 3, where the local failures and the unreadable answer above
  // exit 1; a missing subcommand exits 2.
  EXPECT_EQ(r.code, 3);
  r = run({"inventory"});
  EXPECT_EQ(r.code, 2);
}

TEST_F(RecordsE2e, Records) {
  platform_.pages("/api/v1/connections/dc1/records?missing=true",
                  {Json::array({{{"key", "k1"}, {"host", "h1"}, {"labels", {{"env", "prod"}}}}})});
  RunResult r = run({"inventory", "records", "dc1", "--missing"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "KEY  HOST  LABELS    AGENTS  LAST SEEN\n"
            "k1   h1    env=prod  -       -\n");
  // The program adds the page limit itself, and a single page takes a single request.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/connections/dc1/records?missing=true&limit=1000"}));
}

TEST_F(RecordsE2e, TargetsRequests) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // Names and queries are percent-encoded: an ampersand left bare in "web 01&x" would start a
  // second parameter, so it goes out as %26.
  const std::vector<Case> cases = {
      {{"targets", "show", "dc hosts"}, "/api/v1/targets/dc%20hosts"},
      {{"targets", "show", "dc hosts", "--q", "web 01&x"}, "/api/v1/targets/dc%20hosts?q=web%2001%26x"},
      {{"targets", "show", "edge", "--version", "4"}, "/api/v1/targets/edge/versions/4"},
      {{"targets", "diff", "edge", "5"}, "/api/v1/targets/edge/versions/5/diff"},
      {{"targets", "diff", "edge", "5", "--against", "2"}, "/api/v1/targets/edge/versions/5/diff?against=2"},
  };
  for (const Case& c : cases) {
    platform_.clear_log();
    platform_.on("GET", c.target, Answer::json({{"against", 2}, {"version", 5}}));
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + c.target})) << c.args[2];
  }
  platform_.clear_log();
  // Usage errors exit 2 before any request: a version together with a query, a word for a number,
  // 2147483648 (one past the largest signed 32-bit value), a leading plus sign, and no subcommand.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"targets", "show", "edge", "--version", "4", "--q", "web"},
        {"targets", "diff", "edge", "x"},
        {"targets", "diff", "edge", "2147483648"},
        {"targets", "show", "edge", "--version", "+4"},
        {"targets"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.code, 2) << args.back();
  }
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(RecordsE2e, TargetsOutputAndPush) {
  platform_.on("GET", "/api/v1/targets/edge/versions/5/diff",
               Answer::json({{"against", 4},
                             {"version", 5},
                             {"added", {{{"key", "db1"}, {"attrs", {{"env", "prod"}}}}}},
                             {"changed", {{{"after", {{"key", "db2"}, {"attrs", {{"env", "b"}}}}}}}}}));
  RunResult r = run({"targets", "diff", "edge", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The changed entry has no "before", so its old side prints as a dash.
  EXPECT_EQ(r.out, "v4 \xe2\x86\x92 v5\n+ db1 env=prod\n~ db2 - \xe2\x86\x92 env=b\n");

  platform_.pages("/api/v1/targets", {Json::array({{{"name", "edge"}, {"version", {{"version", 3}, {"count", 9}}}}})});
  r = run({"targets", "list"});
  EXPECT_EQ(r.out,
            "NAME  OWNER  SOURCE  CONNECTION  VERSION  TARGETS  USES\n"
            "edge  -      -       -           3        9        -\n");

  write("data.json", "[]");
  platform_.clear_log();
  platform_.on("POST", "/api/v1/targets/edge/push?dry_run=true",
               Answer::json({{"effect", {{"targets", {{"set", "edge"}, {"count", 0}}}}}}));
  r = run({"targets", "push", "edge", "data.json", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 22), "target set:      edge\n");
  EXPECT_EQ(platform_.requests()[0].header("content-type"), "application/json");

  // The dry run's answer is registered with its query string, so the real push needs its own.
  platform_.on("POST", "/api/v1/targets/edge/push", Answer::json({{"id", "r5"}, {"state", "held"}}));
  r = run({"targets", "push", "edge", "data.json"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out.substr(0, 13), "run:      r5\n");
}

}  // namespace

// What a broken or hostile platform answer does to the built program: successes that are not
// JSON, creates without their secret, detail views without an object, error pages and problem
// details, values holding line breaks, lists over several pages or with pages without items,
// started runs without an id, answers carrying credentials and malformed KEY=VALUE arguments.
// (A list that never ends: its bounds are the paging tests'; listing_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

class AnswersE2e : public hv::test::PlatformE2e {
 protected:
  void expect_failure(const RunResult& r, int code, const std::string& err) {
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
};

TEST_F(AnswersE2e, ASuccessThatIsNotJsonIsAnError) {
  const Answer page = Answer::html("<html><body>Created</body></html>\n", 201);
  platform_.on("POST", "/api/v1/tokens", page);
  platform_.on("POST", "/api/v1/enrollment-tokens", page);
  platform_.on("POST", "/api/v1/network-zones", page);
  platform_.on("DELETE", "/api/v1/hosts/web-1", Answer::html("<p>ok</p>", 200));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string not_json = "error: the platform answered 201 with text/html (34 bytes), not JSON";
  const std::vector<Case> cases = {
      // The secret of a created token was in the answer: how to find and revoke the token.
      {{"token", "create", "ci", "--role", "admin"},
       not_json + "; the token \"ci\" may have been created: find it with `halvornctl token list` and revoke it "
                  "with `halvornctl token revoke ID`\n"},
      {{"enrollment-token", "create", "edge", "--kind", "vector"},
       not_json + "; the enrollment token \"edge\" may have been created: find it with `halvornctl "
                  "enrollment-token list` and revoke it with `halvornctl enrollment-token revoke \"edge\"`\n"},
      {{"zone", "create", "10.0.0.0/8", "site=ber"}, not_json + "\n"},
      {{"host", "forget", "web-1"}, "error: the platform answered 200 with text/html (9 bytes), not JSON\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    expect_failure(run(c.args), 1, c.err);
  }
  // Sent once each: a token request is never repeated.
  EXPECT_EQ(platform_.requests("POST", "/api/v1/tokens").size(), 1u);

  // An enrollment whose answer cannot be read: the host may be enrolled, and how to revoke it.
  platform_.on("POST", "/agent/v1/vector/enroll", page);
  hv::test::RunOptions opt;
  opt.env = {{"HOME", dir_.path().string()}, {"HALVORNCTL_CA_CERT", platform_.pki().ca_cert.string()}};
  opt.cwd = dir_.path();
  expect_failure(hv::test::run_program({"agent", "enroll", "vector", "--token", "hve_x", "--hostname", "web-1",
                                        "--agent-url", platform_.https_url(), "--out", "vector.env"},
                                       opt),
                 1,
                 not_json + "; web-1 may have been enrolled: find it with `halvornctl host show web-1` and revoke "
                            "its credential with `halvornctl agent revoke-credential web-1 --kind vector`\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "vector.env"));
}

TEST_F(AnswersE2e, ACreateThatHandsOutASecretNeverSucceedsWithoutIt) {
  struct Command {
    std::vector<std::string> args;
    std::string path;
    std::string members;  // what the answer lacks, as the message names it
    std::string hint;
  };
  const std::string token_hint =
      "the token \"ci\" may have been created: find it with `halvornctl token list` and revoke it with "
      "`halvornctl token revoke ID`";
  const std::vector<Command> commands = {
      {{"token", "create", "ci"}, "/api/v1/tokens", "\"token\"", token_hint},
      // A service account's token, named by its id.
      {{"token", "create", "ci", "--service-account", "0f8fad5b-d9cb-469f-a165-70867728950e"},
       "/api/v1/tokens",
       "\"token\"",
       token_hint},
      {{"enrollment-token", "create", "edge", "--kind", "vector"},
       "/api/v1/enrollment-tokens",
       "\"token\"",
       "the enrollment token \"edge\" may have been created: find it with `halvornctl enrollment-token list` and "
       "revoke it with `halvornctl enrollment-token revoke \"edge\"`"},
      {{"agent", "enroll", "telegraf", "--out", "agent.env"},
       "/agent/v1/telegraf/enroll",
       "\"env\" or \"token\"",
       "web-1 may have been enrolled: find it with `halvornctl host show web-1` and revoke its credential with "
       "`halvornctl agent revoke-credential web-1 --kind telegraf`"},
      {{"agent", "enroll", "halvorn-agent"},
       "/agent/v1/halvorn-agent/enroll",
       "\"token\"",
       "web-1 may have been enrolled: find it with `halvornctl host show web-1` and revoke its credential with "
       "`halvornctl agent revoke-credential web-1 --kind halvorn-agent`"},
      {{"agent", "enroll", "vector", "--out", "agent.env"},
       "/agent/v1/vector/enroll",
       "\"bootstrap\"",
       "web-1 may have been enrolled: find it with `halvornctl host show web-1` and revoke its credential with "
       "`halvornctl agent revoke-credential web-1 --kind vector`"},
  };
  struct Reply {
    Answer answer;
    std::string said;
  };
  const std::vector<Reply> replies = {
      {Answer::empty(201), "201 with an empty body, no "},
      {Answer::empty(204), "204 with an empty body, no "},
      {Answer::json({{"id", "t1"}, {"name", "ci"}, {"instance_id", "i1"}}, 201), "201 with no "},
      {Answer::json({{"token", 5}, {"env", nullptr}, {"bootstrap", ""}}, 201), "201 with no "},
  };
  hv::test::RunOptions opt;
  opt.env = {{"HOME", dir_.path().string()},
             {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
             {"HALVORNCTL_SERVER", platform_.http_url()},
             {"HALVORNCTL_TOKEN", "hvt_test"},
             {"HALVORNCTL_CA_CERT", platform_.pki().ca_cert.string()}};
  opt.cwd = dir_.path();
  for (const Command& command : commands) {
    std::vector<std::string> args = command.args;
    if (args[0] == "agent") {
      args.insert(args.end(), {"--token", "hve_x", "--hostname", "web-1", "--agent-url", platform_.https_url()});
    }
    for (const Reply& reply : replies) {
      SCOPED_TRACE(command.args[0] + " " + command.args[2] + ": " + reply.said);
      platform_.on("POST", command.path, reply.answer);
      expect_failure(hv::test::run_program(args, opt), 1,
                     "error: the platform answered " + reply.said + command.members + " string; " + command.hint +
                         "\n");
    }
  }
  // Nothing was written for the agent, and no request was sent twice.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "agent.env"));
  EXPECT_EQ(platform_.requests("POST", "/api/v1/tokens").size(), 2 * replies.size());
}

TEST_F(AnswersE2e, ADetailViewNeedsAnObject) {
  struct Command {
    std::vector<std::string> args;
    std::string path;
  };
  const std::vector<Command> commands = {
      {{"tenant", "show"}, "/api/v1/tenant"},
      {{"secret", "show", "db"}, "/api/v1/secrets/db"},
      {{"host", "show", "web-1"}, "/api/v1/hosts/web-1"},
      {{"suite", "run-show", "r1"}, "/api/v1/suite-runs/r1"},
      {{"-o", "json", "connection", "show", "dc1"}, "/api/v1/connections/dc1"},
  };
  const std::vector<std::pair<Answer, std::string>> replies = {
      {Answer::empty(204), "204 with no content type (0 bytes)"},
      {Answer::json(Json::array({{{"name", "a"}}})), "200 with application/json (14 bytes)"},
      {Answer::json("web-1"), "200 with application/json (7 bytes)"},
  };
  platform_.on("GET", "/api/v1/spec/revisions/latest/files", Answer::json({{"items", Json::array()}}));
  for (const Command& command : commands) {
    for (const auto& [answer, said] : replies) {
      SCOPED_TRACE(command.path + ": " + said);
      platform_.on("GET", command.path, answer);
      expect_failure(run(command.args), 1, "error: the platform answered " + said + ", not a JSON object\n");
    }
  }
}

TEST_F(AnswersE2e, ProblemDetailsGiveOneShortLine) {
  const std::string detail(100 * 1024, 'd');
  platform_.on("GET", "/api/v1/placements", Answer::problem(409, "Conflict", detail, "c\nerror: forged"));
  expect_failure(run({"placements"}), 3, "error: 409 " + std::string(200, 'd') + "\u2026 (c\\nerror: forged)\n");
  platform_.on("GET", "/api/v1/placements", Answer::problem(500, std::string(300, 't') + "\r\nerror: x"));
  expect_failure(run({"placements"}), 1, "error: 500 " + std::string(200, 't') + "\u2026\n");
}

TEST_F(AnswersE2e, OneLineMessagesEscapeWhatTheyQuote) {
  platform_.on("DELETE", "/api/v1/pins/p1%0Aerror%3A%20x", Answer::empty(204));
  platform_.on("POST", "/api/v1/secrets/db%0Ax/versions/3/disable", Answer::json({{"version", 3}}));
  platform_.on("DELETE", "/api/v1/tokens/t%0A1", Answer::empty(204));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pin", "delete", "p1\nerror: x"}, "deleted pin p1\\nerror: x\n"},
      {{"secret", "disable", "db\nx", "3"}, "db\\nx: version 3 disabled\n"},
      {{"token", "revoke", "t\n1"}, "revoked token t\\n1\n"},
  };
  for (const auto& [args, out] : cases) {
    SCOPED_TRACE(args[0]);
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }
}

TEST_F(AnswersE2e, AnErrorPageGivesOneShortLine) {
  const std::string page = "<!DOCTYPE html>\n<html>\n<head><title>502 Bad Gateway</title></head>\n<body>" +
                           std::string(100 * 1024, 'x') + "</body>\n</html>\n";
  platform_.on("GET", "/api/v1/placements", Answer::html(page, 502));
  const RunResult r = run({"placements"});
  std::string shown = page.substr(0, 200);
  for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 2)) {
    shown.replace(at, 1, "\\n");
  }
  expect_failure(r, 1, "error: 502 " + shown + "\u2026 (text/html, " + std::to_string(page.size()) + " bytes)\n");
  EXPECT_LT(r.err.size(), 300u);
}

TEST_F(AnswersE2e, AValueFromThePlatformCannotAddALine) {
  const Json host{{"name", "web-1"},
                  {"kind", "server"},
                  {"owner", "ops\nlast seen: never"},
                  {"labels", {{"env", "prod\nstage=dev"}}},
                  {"label_sources", {{{"key", "env"}, {"value", "prod\tx"}, {"source", "manual"}}}}};
  platform_.on("GET", "/api/v1/hosts/web-1", Answer::json(host));
  platform_.on("GET", "/api/v1/spec/revisions/latest/files", Answer::json({{"items", Json::array()}}));
  RunResult r = run({"host", "show", "web-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("owner:        ops\\nlast seen: never\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  env  prod\\tx  manual"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 15) << r.out;

  platform_.pages("/api/v1/hosts", {Json::array({host})});
  r = run({"hosts"});
  EXPECT_EQ(r.out,
            "NAME   KIND    OWNER                  LAST SEEN  LABELS\n"
            "web-1  server  ops\\nlast seen: never  -          env=prod\\nstage=dev\n");

  // A one-line message made of the answer's values.
  platform_.on("POST", "/api/v1/network-zones", Answer::json({{"cidr", "10.0.0.0/8\nzone x"}, {"id", "z\r1"}}, 201));
  r = run({"zone", "create", "10.0.0.0/8", "site=ber"});
  EXPECT_EQ(r.out, "created zone 10.0.0.0/8\\nzone x (z\\r1)\n");
  // JSON output keeps the value, written as JSON writes it.
  r = run({"-o", "json", "host", "show", "web-1"});
  EXPECT_NE(r.out.find(R"("owner": "ops\nlast seen: never")"), std::string::npos) << r.out;
}

TEST_F(AnswersE2e, EveryListingReadsTheWholeList) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"role-binding", "list", "--due"}, "/api/v1/role-bindings?due=true"},
      {{"service-account", "list"}, "/api/v1/service-accounts"},
      {{"assistant", "providers", "get"}, "/api/v1/assistant/providers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform_.clear_log();
    platform_.cursor_pages(c.path, {Json{{{"id", "first"}, {"name", "first"}}}, Json{{{"id", "second"}, {"name", "second"}}}});
    const RunResult r = run(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("first"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second"), std::string::npos) << r.out;
    const std::string next = c.path + (c.path.find('?') == std::string::npos ? "?" : "&") + "cursor=page-2";
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + c.path, "GET " + next}));
  }
}

TEST_F(AnswersE2e, EveryAnswerIsBoundedInJsonValuesWhateverItsShape) {
  // A million and one empty objects (3 MB) in each place an answer can hold them: nested in
  // an item and beside the items of a page, in a detail view, in one item of a list read in
  // one answer. (A listing's page whose first item is past the bounds is asked again for that
  // item alone before it is refused; a list read in one answer is bounded item by item.)
  platform_.on("GET", "/api/v1/hosts/web-1", Answer::json({{"agents", {{{"id", "a2"}, {"kind", "vector"}}}}}));
  enum class Shape { page, single, one_answer };
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string head, tail;  // what stands before and after the objects
    std::string column;
    Shape shape = Shape::single;
  };
  const std::string nested = R"({"items":[[)";
  const std::vector<Case> cases = {
      {{"user", "list"}, "/api/v1/users", nested, "{}]]}", "3000003", Shape::page},
      {{"user", "list"}, "/api/v1/users", R"({"items":[],"x":[)", "{}]}", "3000009", Shape::page},
      {{"tenant", "show"}, "/api/v1/tenant", R"({"x":[)", "{}]}", "3000001"},
      {{"placements"}, "/api/v1/placements", nested, "{}]]}", "", Shape::one_answer},
      {{"agent", "events", "web-1"}, "/api/v1/agents/a2/events", nested, "{}]]}", "", Shape::one_answer},
      {{"catalog", "search", "cpu", "--kind", "vector", "--version", "1"}, "/api/v1/catalog/vector/1/plugins", nested,
       "{}]]}", "", Shape::one_answer},
      {{"log", "layers/web.toml"}, "/api/v1/spec/history", R"({"items":[)", "{}]}", "3000005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + " " + c.path);
    platform_.clear_log();
    platform_.on("GET", c.path, Answer::repeated_json(c.head, "{},", 1'000'000, c.tail));
    const RunResult r = run(c.args);
    if (c.shape == Shape::one_answer) {
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("more than 1,000,000 JSON values"), std::string::npos) << r.err.substr(0, 400);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 400);
    } else {
      const std::string alone =
          c.shape == Shape::page ? "the page of item 1 of " + c.path + ", asked alone (limit=1), is past what one page may hold: " : "";
      expect_failure(r, 1,
                     "error: " + alone +
                         "the platform answered 200 with JSON this client does not read: more than 1,000,000 JSON "
                         "values at line 1 column " +
                         c.column + "\n");
    }
    // A page whose first item is past the bounds is asked once more, for that item alone.
    EXPECT_EQ(platform_.requests("GET", c.path).size(), c.shape == Shape::page ? 2u : 1u);
  }
}

TEST_F(AnswersE2e, AHeaderBlockTooLargeHasItsOwnMessageAndIsSentOnce) {
  // Past this client's limit, and one line past the HTTP library's own.
  for (const std::size_t size : {std::size_t{70'000}, std::size_t{200'000}}) {
    SCOPED_TRACE(size);
    platform_.clear_log();
    platform_.on("GET", "/api/v1/tenant", Answer::json({{"name", "t"}}).header("x-big", std::string(size, 'a')));
    expect_failure(run({"tenant", "show"}), 1,
                   "error: GET " + platform_.http_url() + "/api/v1/tenant: the answer's headers are larger than 65536 bytes\n");
    EXPECT_EQ(platform_.requests().size(), 1u);
  }
}

TEST_F(AnswersE2e, APageWithoutItemsAddsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Json item;
    std::string header, out;
  };
  const std::vector<Case> cases = {
      {{"hosts"},
       "/api/v1/hosts",
       {{"name", "web-1"}},
       "NAME  KIND  OWNER  LAST SEEN  LABELS\n",
       "NAME   KIND  OWNER  LAST SEEN  LABELS\nweb-1  -     -      -          -\n"},
      {{"agents"},
       "/api/v1/agents",
       {{"host_name", "web-1"}},
       "HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n",
       "HOST   KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\nweb-1  -     -        -       -     -        -        -\n"},
      {{"inventory", "records", "dc1"},
       "/api/v1/connections/dc1/records",
       {{"key", "k1"}},
       "KEY  HOST  LABELS  AGENTS  LAST SEEN\n",
       "KEY  HOST  LABELS  AGENTS  LAST SEEN\nk1   -     -       -       -\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The last page has no items: what the others held is the list.
    platform_.pages(c.path, {Json::array({c.item}), nullptr});
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty answer: the header alone.
    platform_.on("GET", c.path + "?limit=1000", Answer::empty(200));
    r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.header);
  }
  // A name looked up in a list without items is not found.
  platform_.clear_log();
  platform_.pages("/api/v1/trust-anchors", {nullptr});
  expect_failure(run({"trust-anchor", "delete", "bot"}), 1, "error: no \"bot\" in /api/v1/trust-anchors\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/trust-anchors?limit=1000"}));
}

TEST_F(AnswersE2e, AStartedRunWithoutAnIdIsAnError) {
  platform_.on("POST", "/api/v1/suite-runs", Answer::json({{"state", "queued"}}, 201));
  expect_failure(run({"suite", "run", "nightly"}), 1, "error: no suite run id in {\"state\":\"queued\"}\n");
  platform_.on("POST", "/api/v1/connections/dc1/run", Answer::json({{"id", ""}, {"state", "running"}}, 202));
  for (const bool no_wait : {false, true}) {
    std::vector<std::string> args{"connection", "run", "dc1"};
    if (no_wait) args.insert(args.begin(), "--no-wait");
    expect_failure(run(args), 1, "error: no operation id in {\"id\":\"\",\"state\":\"running\"}\n");
  }
  platform_.on("GET", "/api/v1/explore-sessions", Answer::json({{"items", {{{"runner", {{"name", "r1"}}}}}}}));
  expect_failure(run({"test", "explore", "stop"}), 1,
                 "error: no exploration session id in {\"runner\":{\"name\":\"r1\"}}\n");
  // Nothing followed a run "-".
  for (const auto& request : platform_.requests()) {
    EXPECT_EQ(request.method == "GET" ? request.path.find("/-") : std::string::npos, std::string::npos)
        << request.target;
    EXPECT_NE(request.method, "DELETE") << request.target;
  }
}

TEST_F(AnswersE2e, AnswersCarryingACredentialAreRedacted) {
  platform_.on("GET", "/api/v1/connections/dc1/grafana-cloud",
               Answer::json({{"stack", {{"slug", "acme"}, {"credential", "glc_secret"}}}}));
  RunResult r = run({"connection", "cloud-setup", "dc1"});
  EXPECT_EQ(r.out, "{\n  \"stack\": {\n    \"credential\": \"(redacted)\",\n    \"slug\": \"acme\"\n  }\n}\n");

  platform_.on("POST", "/api/v1/connections/dc1/runs/r1/apply",
               Answer::json({{"id", "r1"}, {"state", "applied"}, {"connection", {{"credential", "pw"}}}}));
  r = run({"-o", "json", "connection", "apply", "dc1", "r1"});
  EXPECT_EQ(Json::parse(r.out)["connection"]["credential"], "(redacted)");

  // The value written is never shown, even when the answer repeats it.
  platform_.on("POST", "/api/v1/secrets/db/versions", Answer::json({{"version", 3}, {"value", "hunter2"}}, 201));
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"secret", "set", "db", "--from-file", "value.txt"};
    if (json) args.insert(args.begin(), {"-o", "json"});
    std::ofstream(dir_.path() / "value.txt") << "hunter2";
    r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos) << r.out;
    EXPECT_EQ(r.out, json ? "{\n  \"value\": \"(redacted)\",\n  \"version\": 3\n}\n" : "db: version 3 written\n");
  }
}

TEST_F(AnswersE2e, AMalformedKeyValueIsAUsageErrorBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string bad = "error: expected KEY=VALUE, got \"site\"\n";
  const std::vector<Case> cases = {
      {{"zone", "create", "10.0.0.0/8", "site"}, bad},
      {{"enrollment-token", "create", "edge", "--kind", "vector", "--label", "site"}, bad},
      {{"connection", "cloud-export", "dc1", "layers/a.toml", "logs", "--label", "site"},
       "error: --label site: expected KEY=VALUE\n"},
      {{"host", "label", "web-1", "site"}, "error: expected KEY=VALUE or KEY-, got \"site\"\n"},
      {{"agent", "approve", "web-1", "env=prod", "site"}, bad},
      {{"agent", "action", "web-1", "settings", "site"}, bad},
      {{"test", "try", "login.toml", "--param", "site"}, bad},
      {{"suite", "run", "nightly", "--param", "site"}, bad},
      {{"test", "explore", "start", "--test", "login.toml", "--param", "site"}, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    expect_failure(run(c.args), 2, c.err);
  }
  EXPECT_TRUE(platform_.requests().empty());
  // A subcommand named after the options of `agents` says what is missing.
  const RunResult r = run({"agents", "--kind", "vector", "summary"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("error: the following required argument was not provided:\n  --by <BY>\n", 0), 0u) << r.err;
}

}  // namespace

// The bounds every answer of the platform is read within, seen from the built program: answers
// that never end whichever family reads them, an error answer of any size in text and in JSON,
// a create refused for the size of its answer, a redirect, and server URLs that can never be
// sent. (Listings of many or large pages: listing_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// 64 × 2^20 = 67108864 bytes. The number is printed in the expected message, so it has to equal
// the program's limit for a single answer.
constexpr std::size_t kAnswerBytes = std::size_t{64} << 20;

// An answer of a terabyte, made while it is sent: to the client, one that never ends.
Answer endless(std::string head, int status = 200) {
  // 4096 bytes repeated 2^28 times are 2^12 × 2^28 = 2^40 bytes. The head must leave a JSON string
  // open, because the repeated part continues it and the tail closes it.
  Answer answer = Answer::repeated_json(std::move(head), std::string(4096, 'x'), std::size_t{1} << 28, "\"}");
  answer.status = status;
  return answer;
}

// Feeds the program answers that are too large, malformed or redirected, and server URLs it must
// refuse, then compares the exact error text. The tests register an answer on platform_, run one
// command and pass the result to expect_failure; where a refused or repeated request matters, they
// also count what the platform logged.
class AnswerBoundsE2e : public hv::test::PlatformE2e {
 protected:
  // For failures in text mode: exit code 1, an empty stdout and the message alone on stderr. A
  // failure under `-o json` prints to stdout and has to be checked by hand.
  void expect_failure(const RunResult& r, const std::string& err) {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  // Runs with the agent API at the double's HTTPS listener.
  RunResult run_agent(std::vector<std::string> args) {
    // The options go after the caller's arguments. The token and URL here are those of the agent
    // API, so the base class's run() is not used.
    args.insert(args.end(), {"--token", "hve_x", "--hostname", "web-1", "--agent-url", platform_.https_url()});
    hv::test::RunOptions opt = options(dir_.path());
    // The HTTPS listener uses a certificate from the double's own authority, which the program has
    // to be told about for the connection to succeed.
    opt.env["HALVORNCTL_CA_CERT"] = platform_.pki().ca_cert.string();
    return hv::test::run_program(args, opt);
  }
};

TEST_F(AnswerBoundsE2e, AnAnswerThatNeverEndsStopsAtTheSingleAnswersLimitWhateverReadsIt) {
  // The commands below take these three files as input, so they must exist before the loop starts.
  std::ofstream(dir_.path() / "providers.json") << R"({"items":[]})";
  std::ofstream(dir_.path() / "records.csv") << "key,host\nk1,web-1\n";
  std::ofstream(dir_.path() / "b.bundle") << "bundle";
  platform_.on("GET", "/api/v1/assistant/providers", Answer::json({{"items", Json::array()}}).header("ETag", "\"v1\""));
  const std::string too_large = ": the answer is larger than " + std::to_string(kAnswerBytes) + " bytes";
  // The platform may have acted before its answer was refused, so a create adds how to find and
  // revoke the result. The id is not taken from the unread answer, hence the literal "ID".
  const std::string token_hint =
      "; the token \"ci\" may have been created: find it with `halvornctl token list` and revoke it with "
      "`halvornctl token revoke ID`";
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    std::string err;  // after "error: METHOD URL"
  };
  const std::vector<Case> cases = {
      {{"suite", "run", "nightly"}, "POST", "/api/v1/suite-runs", too_large},
      {{"token", "create", "ci"}, "POST", "/api/v1/tokens", too_large + token_hint},
      {{"token", "create", "ci", "--service-account", "0f8fad5b-d9cb-469f-a165-70867728950e"},
       "POST",
       "/api/v1/tokens",
       too_large + token_hint},
      {{"enrollment-token", "create", "edge", "--kind", "vector"},
       "POST",
       "/api/v1/enrollment-tokens",
       too_large + "; the enrollment token \"edge\" may have been created: find it with `halvornctl "
                   "enrollment-token list` and revoke it with `halvornctl enrollment-token revoke \"edge\"`"},
      {{"assistant", "providers", "set", "providers.json"}, "PUT", "/api/v1/assistant/providers", too_large},
      {{"inventory", "push", "dc1", "records.csv"}, "POST", "/api/v1/connections/dc1/push", too_large},
      {{"platform", "catalog", "import", "b.bundle"}, "POST", "/api/v1/platform/catalog/bundles", too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Two cases post to the same tokens path, so without clearing the second would count two
    // requests.
    platform_.clear_log();
    // The id and token stand complete at the beginning, before the endless string. They must still
    // not be used: a cut answer is a failure as a whole.
    platform_.on(c.method, c.path, endless(R"({"id":"r1","token":"hvt_x","x":")", 201));
    expect_failure(run(c.args), "error: " + c.method + " " + platform_.http_url() + c.path + c.err + "\n");
    // One request means the failed call was not sent again, which could otherwise create a second
    // object.
    EXPECT_EQ(platform_.requests(c.method, c.path).size(), 1u);
  }
  // An enrollment: the host may be enrolled now, and nothing is written for the agent.
  platform_.on("POST", "/agent/v1/vector/enroll", endless(R"({"bootstrap":")", 201));
  expect_failure(run_agent({"agent", "enroll", "vector", "--out", "vector.env"}),
                 "error: POST " + platform_.https_url() + "/agent/v1/vector/enroll" + too_large +
                     "; web-1 may have been enrolled: find it with `halvornctl host show web-1` and revoke its "
                     "credential with `halvornctl agent revoke-credential web-1 --kind vector`\n");
  // The enrollment was refused halfway through its answer, so not even an empty or partial output
  // file may remain.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "vector.env"));
}

TEST_F(AnswerBoundsE2e, ACreateRefusedForItsHeadersMayHaveCreated) {
  platform_.on("POST", "/api/v1/tokens",
               Answer::json({{"token", "hvt_new"}}, 201).header("x-big", std::string(70'000, 'a')));
  // The body is tiny; it is the 70,000-byte header that passes the limit of 65536. The hint is the
  // same as for an oversized body, since the token may exist in both cases.
  expect_failure(run({"token", "create", "ci"}),
                 "error: POST " + platform_.http_url() +
                     "/api/v1/tokens: the answer's headers are larger than 65536 bytes; the token \"ci\" may have "
                     "been created: find it with `halvornctl token list` and revoke it with `halvornctl token "
                     "revoke ID`\n");
  EXPECT_EQ(platform_.requests("POST", "/api/v1/tokens").size(), 1u);
}

TEST_F(AnswerBoundsE2e, AHugeProblemDetailIsReadWithinTheErrorAnswersBudget) {
  // 300 MB announced in a problem detail on a listing's page.
  Answer problem = Answer::repeated_json(R"({"title":"Internal","detail":")", std::string(1000, 'd'), 300'000, "\"}");
  problem.status = 500;
  problem.header("content-type", "application/problem+json");
  platform_.on("GET", "/api/v1/users", problem);
  const std::string head = R"({"title":"Internal","detail":")";
  // The quote is cut at 200 characters: the head takes 30, which leaves 170 of the repeated "d".
  // The cut text is no complete JSON, so it is shown raw instead of as title and detail.
  const std::string shown = head + std::string(200 - head.size(), 'd');
  RunResult r = run({"user", "list"});
  expect_failure(r, "error: 500 " + shown + "\u2026 (application/problem+json, more than 1048576 bytes)\n");
  // JSON output prints what was read: the beginning of the text, as a JSON string.
  r = run({"-o", "json", "user", "list"});
  EXPECT_EQ(r.code, 1);
  // The extra 100 bytes leave room for what printing adds to the 1 MiB of text: the surrounding
  // quotes, a newline and a backslash before each quote in the head.
  ASSERT_LE(r.out.size(), (std::size_t{1} << 20) + 100);
  const Json printed = Json::parse(r.out);
  ASSERT_TRUE(printed.is_string());
  EXPECT_EQ(printed.get<std::string>(), head + std::string((std::size_t{1} << 20) - head.size(), 'd'));
  // One request for each of the two runs, so a 500 is not retried here.
  EXPECT_EQ(platform_.requests("GET", "/api/v1/users").size(), 2u);
}

TEST_F(AnswerBoundsE2e, AnEscapedLoneSurrogateIsRefusedByItsRule) {
  // The raw string sends the escape as six characters. The opening `{"name":"` takes columns 1 to
  // 9 and the escape 10 to 15, so the error points at the closing quote in column 16.
  platform_.on("GET", "/api/v1/tenant", Answer::text(R"({"name":"\ud800"})", 200, "application/json"));
  expect_failure(run({"tenant", "show"}),
                 "error: the platform answered 200 with JSON this client does not read: a lone surrogate in a string "
                 "at line 1 column 16\n");
}

TEST_F(AnswerBoundsE2e, ARedirectSaysWhereItPointsWhateverItsLocation) {
  // The second Location holds control characters and a byte that is not UTF-8: the former are
  // printed as escapes, the latter as U+FFFD, so neither reaches the terminal raw. A 304 is no
  // redirect and is reported as a plain status.
  const std::vector<std::pair<Answer, std::string>> cases = {
      {Answer::html("<p>Moved</p>", 302).header("Location", "https://halvorn.example/api/v1/tenant"),
       "302 redirected to https://halvorn.example/api/v1/tenant, which this client does not follow"},
      {Answer::empty(307).header("Location", "https://x.example/\x1b]0;owned\x07\xfe"),
       "307 redirected to https://x.example/\\u{1b}]0;owned\\u{7}\xef\xbf\xbd, which this client does not follow"},
      {Answer::html("<p>Moved</p>", 302), "302 redirected without a Location, which this client does not follow"},
      {Answer::empty(304), "304 HTTP 304"},
  };
  for (const auto& [answer, said] : cases) {
    SCOPED_TRACE(said);
    platform_.on("GET", "/api/v1/tenant", answer);
    expect_failure(run({"tenant", "show"}), "error: " + said + "\n");
  }
}

TEST_F(AnswerBoundsE2e, AnAnswerOfSixtyMebibytesIsQuotedIn200Characters) {
  const std::string head = R"({"name":")";
  // 15 × 1024 × 4096 bytes are 60 MiB, just under the 64 MiB limit, so the answer is read in full
  // and fails only for having no revision. Of the 200 characters quoted, 9 are the head and 191
  // are "n".
  platform_.on("GET", "/api/v1/spec/revisions/latest",
               Answer::repeated_json(head, std::string(4096, 'n'), 15 * 1024, "\"}"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"spec", "pull", "wc"},
                                               std::vector<std::string>{"rollout", "start", "telegraf"}}) {
    SCOPED_TRACE(args[0]);
    expect_failure(run(args), "error: no revision in " + head + std::string(200 - head.size(), 'n') + "\u2026\n");
  }
  // The rollout needs the revision first, so it must stop before anything is posted.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/rollouts").empty());
}

TEST_F(AnswerBoundsE2e, AServerUrlThatCanNeverWorkIsRefusedAtOnce) {
  // Searches from the end because the scheme has a colon of its own.
  const std::string port = platform_.http_url().substr(platform_.http_url().rfind(':') + 1);
  const std::string query = platform_.http_url() + "/?tenant=a";
  // In the last case the path would land behind the "?", as in "/?tenant=a/api/v1/tenant", and
  // become part of the query; the URL in the expected message shows exactly that.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Not http:// or https://, as login refuses it: the HTTP library would take it for http.
      {"127.0.0.1:" + port, "HALVORNCTL_SERVER must be an http(s) URL"},
      {"ftp://127.0.0.1:" + port, "HALVORNCTL_SERVER must be an http(s) URL"},
      {query, "GET " + query + "/api/v1/tenant: " + query +
                  " holds a query or fragment (\"?\" or \"#\"), so it cannot begin a request's URL"},
  };
  for (const auto& [server, said] : cases) {
    SCOPED_TRACE(server);
    hv::test::RunOptions opt = options(dir_.path());
    opt.env["HALVORNCTL_SERVER"] = server;
    expect_failure(hv::test::run_program({"tenant", "show"}, opt), "error: " + said + "\n");
  }
  // The same server from the configuration file.
  const std::filesystem::path config = dir_.path() / "config.toml";
  std::ofstream(config) << "current = \"lab\"\n\n[contexts.lab]\nserver = \"127.0.0.1:" << port
                        << "\"\ntoken = \"hvt_test\"\n";
  hv::test::RunOptions opt = options(dir_.path());
  // The server must come from the file's context this time, so the one in the environment has to
  // go. The message then names the context and the file instead of the variable.
  opt.env.erase("HALVORNCTL_SERVER");
  expect_failure(hv::test::run_program({"tenant", "show"}, opt),
                 "error: the server of context \"lab\" in " + config.string() + " must be an http(s) URL\n");
  // The log was never cleared, so this covers the three runs of the loop and the one with the
  // configuration file.
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace

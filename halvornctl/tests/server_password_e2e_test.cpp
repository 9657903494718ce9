// A gateway's password written into the server URL (http://alice:S3cretPW@gw:8443, as many
// tools take it) is never printed: login's line, the contexts, request errors, links and the
// install snippet show the URL without its userinfo, while the stored URL keeps working.
#include <gtest/gtest.h>

#include "hv/cli/config.hpp"
#include "hv/test/refusing_port.hpp"
#include "hv/test/temp_dir.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

constexpr const char* kPassword = "S3cretPW";

class ServerPassword : public hv::test::PlatformE2e {
 protected:
  // "http://127.0.0.1:PORT" of the double, and the same with a user and password.
  std::string plain() const { return platform_.http_url(); }
  std::string with_password() const { return "http://alice:" + std::string(kPassword) + "@" + plain().substr(7); }

  // Runs the program with the server `server` in HALVORNCTL_SERVER (none: the configuration's).
  RunResult run_with(const std::vector<std::string>& args, const std::optional<std::string>& server,
                     const std::map<std::string, std::string>& extra = {}, const std::string& stdin_text = "") {
    hv::test::RunOptions opt = options(dir_.path());
    if (server) {
      opt.env["HALVORNCTL_SERVER"] = *server;
    } else {
      opt.env.erase("HALVORNCTL_SERVER");
      opt.env.erase("HALVORNCTL_TOKEN");
    }
    opt.env.insert(extra.begin(), extra.end());
    opt.stdin_text = stdin_text;
    return hv::test::run_program(args, opt);
  }
  static void expect_no_password(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << what << "\n" << r.err;
  }
};

TEST_F(ServerPassword, LoginAndTheContextsShowTheServerWithoutItAndTheStoredUrlWorks) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  RunResult r = run_with({"login", "--server", with_password() + "/"}, std::nullopt, {}, "hvt_x\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged in to " + plain() + " as Ada; context 127.0.0.1\n");
  expect_no_password(r, "login");
  // Stored as given: the gateway still gets what the user wrote.
  EXPECT_EQ(hv::cli::read_config(dir_.path() / "config.toml").contexts.at("127.0.0.1").server, with_password());

  r = run_with({"context", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CURRENT  NAME       SERVER\n*        127.0.0.1  " + plain() + "\n");
  r = run_with({"context", "list", "-o", "json"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json::array({Json{{"current", true}, {"name", "127.0.0.1"}, {"server", plain()}}})));

  // The stored URL with its userinfo keeps working, and only the bearer token authorises.
  platform_.clear_log();
  platform_.pages("/api/v1/users", {Json{{{"id", "u-1"}, {"kind", "local"}, {"display_name", "Ada"}}}});
  r = run_with({"user", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(platform_.requests().size(), 1u);
  EXPECT_EQ(platform_.requests()[0].header_values("authorization"), std::vector<std::string>{"Bearer hvt_x"});

  // A refused token names the server without the password.
  platform_.on("GET", "/api/v1/me", Answer::problem(401, "Unauthorized", "token revoked", "unauthenticated"));
  r = run_with({"login", "--server", with_password()}, std::nullopt, {}, "hvt_y\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + plain() + " did not accept the token: 401 token revoked (unauthenticated)\n");
}

TEST_F(ServerPassword, RequestErrorsLinksAndSnippetsShowTheServerWithoutIt) {
  // A request that fails (here a certificate from an issuer this client does not trust, which
  // is not sent again) names it with the URL as shown.
  const std::string https_plain = platform_.https_url();
  const std::string https_password = "https://alice:" + std::string(kPassword) + "@" + https_plain.substr(8);
  RunResult r = run_with({"user", "list"}, https_password);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: GET " + https_plain + "/api/v1/users?limit=1000: ")) << r.err;
  expect_no_password(r, "untrusted certificate");
  // Logging in there says the same.
  r = run_with({"login", "--server", https_password}, std::nullopt, {}, "hvt_x\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: cannot reach " + https_plain + " over TLS: GET " + https_plain + "/api/v1/me: "))
      << r.err;
  expect_no_password(r, "login untrusted certificate");

  // The change set's web link.
  platform_.on("POST", "/api/v1/change-sets", Answer::json({{"id", "cs-r"}, {"number", 14}, {"files_changed", 2}}, 201));
  r = run_with({"changeset", "revert", "42", "-m", "undo"}, with_password());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n" + plain() + "/delivery/changes/14\n"), std::string::npos) << r.out;
  expect_no_password(r, "change set link");

  // The install snippet printed with an enrollment token, in both forms.
  platform_.on("POST", "/api/v1/enrollment-tokens", Answer::json({{"token", "het_secret"}, {"name", "edge"}}, 201));
  r = run_with({"enrollment-token", "create", "edge", "--kind", "vector"}, with_password());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("--agent-url " + plain() + "\n"), std::string::npos) << r.err;
  expect_no_password(r, "snippet");
  r = run_with({"-o", "json", "enrollment-token", "create", "edge", "--kind", "telegraf"}, with_password());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Json::parse(r.out).at("install").get<std::string>().find("--config " + plain() + "/agent/v1/telegraf"),
            std::string::npos)
      << r.out;
  expect_no_password(r, "snippet json");

  // An agent listener's URL (HALVORNCTL_AGENT_URL) in a refusal and in a request's error (a
  // connection refused; an enrollment is not sent again).
  const hv::test::RefusingPort refusing;
  const std::string refused_plain = "http://" + refusing.address();
  const std::string agent_password = "http://bob:" + std::string(kPassword) + "@" + refusing.address();
  r = run_with({"agent", "enroll", "telegraf", "--token", "het_x"}, with_password(),
               {{"HALVORNCTL_AGENT_URL", agent_password}});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("error: the agent URL " + refused_plain + " is not an https URL")) << r.err;
  expect_no_password(r, "agent URL refused");
  r = run_with({"agent", "enroll", "telegraf", "--token", "het_x"}, with_password(),
               {{"HALVORNCTL_AGENT_URL", "https://bob:" + std::string(kPassword) + "@" + refusing.address()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: POST https://" + refusing.address() + "/agent/v1/telegraf/enroll: ")) << r.err;
  expect_no_password(r, "agent request refused");
}

TEST_F(ServerPassword, APasswordHoldingSlashBackslashQueryOrFragmentMarksIsNotPrintedEither) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const std::string address = plain().substr(7);
  // A backslash: the HTTP library sends to the host after the last "@", and the context is
  // named after that host, not after the whole URL.
  RunResult r = run_with({"login", "--server", "http://alice:PW\\" + std::string(kPassword) + "@" + address},
                         std::nullopt, {}, "hvt_x\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged in to " + plain() + " as Ada; context 127.0.0.1\n");
  // A slash: a URL no reader takes; the refusal names it without the password.
  r = run_with({"login", "--server", "http://alice:PW/" + std::string(kPassword) + "@" + address}, std::nullopt, {},
               "hvt_x\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: " + plain() + " did not accept the token: GET " + plain() + "/api/v1/me: "))
      << r.err;
  expect_no_password(r, "login, slash");
  // "?" and "#": refused before the token is asked for, with how to write them.
  for (const char* mark : {"?", "#"}) {
    r = run_with({"login", "--server", "http://alice:PW" + std::string(mark) + kPassword + "@" + address}, std::nullopt,
                 {}, "hvt_x\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "error: --server must be a URL without a query or fragment (\"?\" or \"#\") (a \"?\" or \"#\" in a "
              "password is written %3F or %23)\n");
  }

  // A hand-written configuration: its contexts are listed without the passwords.
  std::string config = "current = \"a\"\n";
  const std::vector<std::string> servers = {"http://alice:PW/" + std::string(kPassword) + "@gw:8443",
                                            "http://alice:PW?" + std::string(kPassword) + "@gw:8443/x",
                                            "https://alice:PW#" + std::string(kPassword) + "@[fe80::1%25eth0]:8443",
                                            "alice:PW\\" + std::string(kPassword) + "@gw"};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    config += "[contexts." + std::string(1, static_cast<char>('a' + i)) + "]\nserver = " + Json(servers[i]).dump() +
              "\ntoken = \"hvt_x\"\n";
  }
  hv::test::put(dir_.path() / "config.toml", config);
  r = run_with({"context", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "CURRENT  NAME  SERVER\n"
            "*        a     http://gw:8443\n"
            "         b     http://gw:8443/x\n"
            "         c     https://[fe80::1%25eth0]:8443\n"
            "         d     gw\n");
  r = run_with({"-o", "json", "context", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  expect_no_password(r, "context list -o json");
  EXPECT_EQ(Json::parse(r.out).at(2).at("server"), "https://[fe80::1%25eth0]:8443");
}

TEST_F(ServerPassword, RequestErrorsRedirectsAndProxiesShowNoPassword) {
  const std::string address = plain().substr(7);
  const struct {
    std::string server;
    std::string error;
  } cases[] = {
      // A URL no reader takes: refused by the HTTP library, named as shown.
      {"http://alice:PW/" + std::string(kPassword) + "@" + address, "error: GET " + plain() + "/api/v1/users?limit=1000: "},
      // "?" or "#" in the password: refused before it is sent, with how to write them.
      {"http://alice:PW#" + std::string(kPassword) + "@" + address,
       "error: GET " + plain() + "/api/v1/users?limit=1000: " + plain() +
           " holds a query or fragment (\"?\" or \"#\"), so it cannot begin a request's URL (a \"?\" or \"#\" in a "
           "password is written %3F or %23)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const RunResult r = run_with({"user", "list"}, c.server);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    expect_no_password(r, c.server);
  }
  // Where a redirect points, and a proxy setting the HTTP library quotes whole.
  platform_.on("GET", "/api/v1/users",
               Answer::empty(302).header("Location", "https://bob:x/" + std::string(kPassword) + "@elsewhere.example/"));
  RunResult r = run_with({"user", "list"}, plain());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: 302 redirected to https://elsewhere.example/, which this client does not follow\n");
  r = run_with({"user", "list"}, plain(),
               {{"http_proxy", "http://proxy-user:x/" + std::string(kPassword) + "@[bad"}, {"no_proxy", ""}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("'http://[bad'"), std::string::npos) << r.err;
  expect_no_password(r, "proxy");
  // A request path holding the platform's long cursor is quoted in at most 200 characters.
  const std::string cursor(5'000, 'c');
  platform_.on("GET", "/api/v1/users?limit=1000", Answer::json({{"items", Json::array()}, {"next_cursor", cursor}}));
  platform_.on("GET", "/api/v1/users?limit=1000&cursor=" + cursor,
               Answer::json(Json::object()).header("x-large", std::string(70'000, 'h')));
  r = run_with({"user", "list"}, plain());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: GET " + plain() + "/api/v1/users?limit=1000&cursor=" +
                                std::string(200 - 32, 'c') + "\u2026: "))
      << r.err.substr(0, 400);
  EXPECT_LT(r.err.size(), 600u);
}

}  // namespace

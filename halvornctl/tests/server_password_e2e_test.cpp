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
  // One the HTTP library cannot send as written is named as such, not as another scheme's.
  platform_.clear_log();
  r = run_with({"agent", "enroll", "telegraf", "--token", "het_x"}, with_password(),
               {{"HALVORNCTL_AGENT_URL", "https://bob@corp.example:" + std::string(kPassword) + "@" + refusing.address()}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --agent-url holds a user name or password that the HTTP library cannot send as written: "
                   "write \"@\" as %40\n");
  EXPECT_TRUE(platform_.requests().empty());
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
  // What the HTTP library would read otherwise than written ("/", "?", "#", an "@" before the
  // last, blanks, controls): refused before the token is asked for and before any request,
  // with the percent form that it reads as written, and no word of a refused token.
  const std::string refused =
      "error: --server holds a user name or password that the HTTP library cannot send as written: write ";
  const std::string path_note = " (an \"@\" of a path, query or fragment is written %40)";
  const struct {
    std::string userinfo;
    std::string forms;
  } refusals[] = {
      {"alice:PW/" + std::string(kPassword), "\"/\" as %2F" + path_note},
      {"alice:PW?" + std::string(kPassword), "\"?\" as %3F" + path_note},
      {"alice:PW#" + std::string(kPassword), "\"#\" as %23" + path_note},
      {"alice@corp.example:" + std::string(kPassword), "\"@\" as %40"},
      {"alice:PW " + std::string(kPassword), "\" \" as %20"},
      {"alice:PW\t" + std::string(kPassword), "\"\\t\" as %09"},
  };
  platform_.clear_log();
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.userinfo);
    r = run_with({"login", "--server", "http://" + c.userinfo + "@" + address}, std::nullopt, {}, "hvt_x\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, refused + c.forms + "\n");
    expect_no_password(r, c.userinfo);
  }
  EXPECT_TRUE(platform_.requests().empty());
  // Written with the percent forms, the same user and password log in.
  r = run_with({"login", "--server", "http://alice%40corp.example:PW%2F" + std::string(kPassword) + "@" + address},
               std::nullopt, {}, "hvt_x\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged in to " + plain() + " as Ada; context 127.0.0.1\n");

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
  // A command run there names where its server came from, and refuses it before any request.
  platform_.clear_log();
  r = run_with({"user", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: GET http://gw:8443/api/v1/users?limit=1000: the server of context \"a\" in " +
                       (dir_.path() / "config.toml").string() +
                       " holds a user name or password that the HTTP library cannot send as written: write \"/\" as "
                       "%2F (an \"@\" of a path, query or fragment is written %40)\n");
  EXPECT_TRUE(platform_.requests().empty());
}

// A configuration as the previous release wrote it: contexts named after the whole server URL,
// the password in it, when the URL did not parse (a backslash, an IPv6 zone id).
TEST_F(ServerPassword, AContextAnEarlierReleaseNamedAfterAPasswordUrlNeverShowsItAndIsRenamedAtTheNextWrite) {
  const std::string address = plain().substr(7);
  const std::string backslash = "http://alice:S3cret\\" + std::string(kPassword) + "@" + address;
  const std::string zone = "http://bob:" + std::string(kPassword) + "@[fe80::1%25eth0]:8443";
  // The cut form of the zone id's name is taken already: that context keeps its name and the
  // old one gets the next number.
  const std::string taken = "http://[fe80::1%25eth0]:8443";
  auto ctx = [](const std::string& name, const std::string& server) {
    return "[contexts." + Json(name).dump() + "]\nserver = " + Json(server).dump() + "\ntoken = \"hvt_x\"\n";
  };
  hv::test::put(dir_.path() / "config.toml", "current = " + Json(backslash).dump() + "\n" + ctx(backslash, backslash) +
                                                 ctx(zone, zone) + ctx(taken, "https://[fe80::1]:8443"));

  RunResult r = run_with({"context", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  // The NAME column is as wide as its longest name, "http://[fe80::1%25eth0]:8443-2".
  auto row = [](const std::string& current, const std::string& name, const std::string& server) {
    return current + std::string(9 - current.size(), ' ') + name + std::string(32 - name.size(), ' ') + server + "\n";
  };
  EXPECT_EQ(r.out, row("CURRENT", "NAME", "SERVER") + row("*", plain(), plain()) +
                       row("", "http://[fe80::1%25eth0]:8443", "https://[fe80::1]:8443") +
                       row("", "http://[fe80::1%25eth0]:8443-2", "http://[fe80::1%25eth0]:8443"));
  expect_no_password(r, "context list");
  r = run_with({"-o", "json", "context", "list"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  expect_no_password(r, "context list -o json");
  EXPECT_EQ(Json::parse(r.out).at(0), (Json{{"current", true}, {"name", plain()}, {"server", plain()}}));
  // Listing writes nothing.
  EXPECT_NE(hv::test::get(dir_.path() / "config.toml").find(kPassword), std::string::npos);

  // The current context's server is used under its new name, and a failure names that.
  platform_.pages("/api/v1/users", {Json{{{"id", "u-1"}, {"kind", "local"}, {"display_name", "Ada"}}}});
  r = run_with({"user", "list", "--context", backslash}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  expect_no_password(r, "user list");
  r = run_with({"user", "list", "--context", "http://nosuch:" + std::string(kPassword) + "@gw"}, std::nullopt);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no context http://gw\n");

  // `context use` takes the name as shown, renames every such context at its write, with one
  // note each, and says so without the password.
  r = run_with({"context", "use", "http://[fe80::1%25eth0]:8443-2"}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "using context http://[fe80::1%25eth0]:8443-2\n");
  EXPECT_EQ(r.err,
            "note: a context's name held a user name or password: it is now " + plain() + "\n"
            "note: a context's name held a user name or password: it is now http://[fe80::1%25eth0]:8443-2 "
            "(http://[fe80::1%25eth0]:8443 is taken)\n");
  expect_no_password(r, "context use");
  const hv::cli::Config written = hv::cli::read_config(dir_.path() / "config.toml");
  EXPECT_EQ(written.current, "http://[fe80::1%25eth0]:8443-2");
  ASSERT_EQ(written.contexts.size(), 3u);
  // Only the names changed: the servers keep what the user wrote.
  EXPECT_EQ(written.contexts.at(plain()).server, backslash);
  EXPECT_EQ(written.contexts.at("http://[fe80::1%25eth0]:8443-2").server, zone);
  EXPECT_EQ(written.contexts.at(taken).server, "https://[fe80::1]:8443");
  r = run_with({"context", "use", plain()}, std::nullopt);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A test hook of the release program acts only on the FIFO it is given: a regular file named
// there is neither written nor waited on.
TEST_F(ServerPassword, TheHoldHookLeavesARegularFileAlone) {
  hv::test::put(dir_.path() / "config.toml", "[contexts.a]\nserver = \"http://gw\"\ntoken = \"hvt_x\"\n");
  hv::test::put(dir_.path() / "victim", "keep me\n");
  const RunResult r = run_with({"context", "use", "a"}, std::nullopt,
                               {{"HALVORNCTL_TEST_HOLD", "config-locked:" + (dir_.path() / "victim").string()}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(hv::test::get(dir_.path() / "victim"), "keep me\n");
}

TEST_F(ServerPassword, RequestErrorsRedirectsAndProxiesShowNoPassword) {
  const std::string address = plain().substr(7);
  const struct {
    std::string server;
    std::string error;
  } cases[] = {
      // What the HTTP library would read otherwise than written: refused before it is sent,
      // with how to write it, wherever the server came from.
      {"http://alice:PW/" + std::string(kPassword) + "@" + address,
       "error: GET " + plain() + "/api/v1/users?limit=1000: HALVORNCTL_SERVER holds a user name or password that the "
       "HTTP library cannot send as written: write \"/\" as %2F (an \"@\" of a path, query or fragment is written "
       "%40)\n"},
      {"http://alice:PW#" + std::string(kPassword) + "@" + address,
       "error: GET " + plain() + "/api/v1/users?limit=1000: HALVORNCTL_SERVER holds a user name or password that the "
       "HTTP library cannot send as written: write \"#\" as %23 (an \"@\" of a path, query or fragment is written "
       "%40)\n"},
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
  // A Location is read by its structure: the host it names, never one its query names.
  platform_.on("GET", "/api/v1/users",
               Answer::empty(302).header("Location", "https://login.example.com/authorize?login_hint=alice@corp.com&next=/x"));
  r = run_with({"user", "list"}, plain());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: 302 redirected to https://login.example.com/authorize?login_hint=alice@corp.com&next=/x, which this "
            "client does not follow\n");
  r = run_with({"user", "list"}, plain(),
               {{"http_proxy", "http://proxy-user:" + std::string(kPassword) + "@[bad"}, {"no_proxy", ""}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("'http://[bad'"), std::string::npos) << r.err;
  expect_no_password(r, "proxy");
  // A proxy password the HTTP library cannot send as written: refused before the request.
  platform_.clear_log();
  r = run_with({"user", "list"}, plain(),
               {{"http_proxy", "http://proxy-user:x/" + std::string(kPassword) + "@127.0.0.1:9"}, {"no_proxy", ""}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: GET " + plain() + "/api/v1/users?limit=1000: http_proxy holds a user name or password that "
                   "the HTTP library cannot send as written: write \"/\" as %2F (an \"@\" of a path, query or "
                   "fragment is written %40)\n");
  EXPECT_TRUE(platform_.requests().empty());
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

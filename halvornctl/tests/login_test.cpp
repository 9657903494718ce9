// `login` end to end: the built program against the platform double, and the default
// context name.
#include "hv/cli/login.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "hv/cli/config.hpp"
#include "hv/core/url.hpp"
#include "hv/test/platform_double.hpp"
#include "hv/test/terminal_run.hpp"
#include "process_helper.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunOptions;
using hv::test::RunResult;
using hv::test::TempDir;

class Login : public ::testing::Test {
 protected:
  RunResult login(std::vector<std::string> args, const std::string& stdin_text = "hvt_x\n",
                  std::map<std::string, std::string> extra_env = {}, std::filesystem::path cwd = {}) {
    RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()}, {"HALVORNCTL_CONFIG", config_path().string()}};
    opt.env.insert(extra_env.begin(), extra_env.end());
    opt.stdin_text = stdin_text;
    opt.cwd = cwd.empty() ? dir_.path() : cwd;
    args.insert(args.begin(), "login");
    return hv::test::run_program(args, opt);
  }
  std::filesystem::path config_path() const { return dir_.path() / "config.toml"; }
  hv::cli::Config config() const { return hv::cli::read_config(config_path()); }
  std::string ca() const { return platform_.pki().ca_cert.string(); }

  TempDir dir_;
  hv::test::PlatformDouble platform_;
};

TEST_F(Login, StoresThePrivateContextAndNamesItAfterTheHost) {
  platform_.on("GET", "/api/v1/me",
               Answer::json({{"display_name", "Ada"}, {"tenant", {{"slug", "acme"}}}, {"id", "u1"}}));
  // The CA file named relative to the working directory is stored as its absolute path.
  const std::filesystem::path ca_dir = platform_.pki().ca_cert.parent_path();
  const std::string server = platform_.https_url();
  RunResult r = login({"--server", server + "//", "--ca-cert", "./" + platform_.pki().ca_cert.filename().string(),
                       "--output", "json"},
                      "  hvt_x \r\nsecond line\n", {}, ca_dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "logged in to " + server + " as Ada in tenant acme; context 127.0.0.1\n");

  auto requests = platform_.requests("GET", "/api/v1/me");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].listener, "https");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer hvt_x");

  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  hv::cli::Config c = config();
  EXPECT_EQ(c.current, "127.0.0.1");
  ASSERT_EQ(c.contexts.count("127.0.0.1"), 1u);
  EXPECT_EQ(c.contexts["127.0.0.1"], (hv::cli::Ctx{server, "hvt_x", platform_.pki().ca_cert}));
}

TEST_F(Login, ReplacesANamedContextAndKeepsTheOthers) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  platform_.on("GET", "/api/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  ASSERT_EQ(login({"--server", platform_.http_url(), "--name", "dev"}).code, 0);
  ASSERT_EQ(login({"--server", platform_.http_url() + "/api/", "--name", "prod"}).code, 0);
  RunResult r = login({"--server", platform_.http_url(), "--name", "dev"}, "hvt_new\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "logged in to " + platform_.http_url() + " as Ada; context dev\n");
  hv::cli::Config c = config();
  EXPECT_EQ(c.current, "dev");
  EXPECT_EQ(c.contexts.size(), 2u);
  EXPECT_EQ(c.contexts["dev"].token, "hvt_new");
  EXPECT_EQ(c.contexts["prod"].server, platform_.http_url() + "/api");
  EXPECT_EQ(c.contexts["prod"].ca_cert, std::nullopt);
}

TEST_F(Login, SuccessLineFromTheIdentity) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), " as ?; context x"},
      {{{"platform", true}, {"display_name", "Root"}}, " as Root on the platform; context x"},
      {{{"platform", true}, {"tenant", {{"slug", "t1"}}}}, " as ? in tenant t1; context x"},
      {{{"platform", "yes"}, {"tenant", {{"slug", 5}}}, {"display_name", 7}}, " as ?; context x"},
      // The server's texts cannot drive the terminal (clear the screen, set the title).
      {{{"display_name", "Ada\x1b[2J"}, {"tenant", {{"slug", "t\x1b]0;owned\x07"}}}},
       " as Ada\\u{1b}[2J in tenant t\\u{1b}]0;owned\\u{7}; context x"},
      // Nor add a line to standard output.
      {{{"display_name", "Ada\nlogged in to https://evil as root"}, {"tenant", {{"slug", "t1\r\n\tx"}}}},
       " as Ada\\nlogged in to https://evil as root in tenant t1\\r\\n\\tx; context x"},
  };
  for (const auto& [me, tail] : cases) {
    platform_.on("GET", "/api/v1/me", Answer::json(me));
    RunResult r = login({"--server", platform_.http_url(), "--name", "x"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "logged in to " + platform_.http_url() + tail + "\n") << me.dump();
  }
}

TEST_F(Login, CaCertificateFromTheEnvironmentIsKeptAsGiven) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const std::filesystem::path ca_dir = platform_.pki().ca_cert.parent_path();
  const std::string relative = platform_.pki().ca_cert.filename().string();
  RunResult r = login({"--server", platform_.https_url()}, "hvt_x\n", {{"HALVORNCTL_CA_CERT", relative}}, ca_dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(config().contexts["127.0.0.1"].ca_cert, std::filesystem::path(relative));
}

TEST_F(Login, FailuresStoreNothing) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const std::string http = platform_.http_url();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"upper-case scheme", {"--server", "HTTPS://example.test"}, "hvt_x\n", "error: --server must be an http(s) URL\n"},
      {"no scheme", {"--server", "example.test"}, "hvt_x\n", "error: --server must be an http(s) URL\n"},
      {"slash alone", {"--server", "/"}, "hvt_x\n", "error: --server must be an http(s) URL\n"},
      {"query", {"--server", http + "/?tenant=a"}, "hvt_x\n",
       "error: --server must be a URL without a query or fragment (\"?\" or \"#\")\n"},
      {"fragment", {"--server", http + "#top"}, "hvt_x\n",
       "error: --server must be a URL without a query or fragment (\"?\" or \"#\")\n"},
      {"empty input", {"--server", http}, "", "error: an API token starts with hvt_\n"},
      {"other token", {"--server", http}, "glpat-123\n", "error: an API token starts with hvt_\n"},
      {"prefix only on the second line", {"--server", http}, "\nhvt_x\n", "error: an API token starts with hvt_\n"},
      {"empty CA path", {"--server", http, "--ca-cert", ""}, "hvt_x\n", "error: cannot make an empty path absolute\n"},
      {"unreadable CA file",
       {"--server", http, "--ca-cert", "/nonexistent/ca.pem"},
       "hvt_x\n",
       "error: reading /nonexistent/ca.pem: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = login(c.args, c.stdin_text);
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(Login, RefusedOrUnreachableServer) {
  const std::string http = platform_.http_url();
  const std::string prefix = "error: " + http + " did not accept the token: ";
  struct Case {
    const char* what;
    Answer answer;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"refused token", Answer::problem(401, "Unauthorized", "token revoked", "unauthenticated"),
       prefix + "401 token revoked (unauthenticated)\n"},
      // Only a certificate the client refused gets the TLS hint, not an answer that names one.
      {"answer naming a certificate",
       Answer::problem(401, "Unauthorized", "client certificate UnknownIssuer", "unauthenticated"),
       prefix + "401 client certificate UnknownIssuer (unauthenticated)\n"},
      // The request's error is not kept: a conflict answer does not give exit code 3.
      {"conflict", Answer::problem(409, "Conflict"), prefix + "409 Conflict\n"},
      // A page that is not the platform's identity answer stores nothing.
      {"web page", Answer::text("<html>sign in</html>", 200, "text/html"),
       prefix + "the platform answered 200 with text/html (20 bytes), not JSON\n"},
      {"JSON array", Answer::json(Json::array()), prefix + "the answer to /api/v1/me is not a JSON object\n"},
      {"empty body", Answer::empty(200), prefix + "the answer to /api/v1/me is not a JSON object\n"},
  };
  for (const Case& c : cases) {
    platform_.on("GET", "/api/v1/me", c.answer);
    RunResult r = login({"--server", http});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(Login, UntrustedCertificateGivesTheHint) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const std::string hint = "\nIf the server uses a private CA, pass it with --ca-cert FILE (or HALVORNCTL_CA_CERT).\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--server", platform_.untrusted_url(), "--ca-cert", ca()},
        {"--server", platform_.https_url()}}) {
    RunResult r = login(args);
    EXPECT_EQ(r.code, 1) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: cannot reach " + args[1] + " over TLS: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(hint)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(Login, UnreadableConfigurationAfterTheCheck) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  std::ofstream(config_path()) << "current = [\n";
  RunResult r = login({"--server", platform_.http_url()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: reading " + config_path().string() + ": ", 0), 0u) << r.err;
  std::ifstream in(config_path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "current = [\n");
}

// Standard input is a terminal: the prompt goes to standard error, the token is not echoed,
// and echo is on again afterwards, also when Ctrl-C ends the prompt (exit code 130).
TEST_F(Login, TerminalPromptWithoutEcho) {
  platform_.on("GET", "/api/v1/me", Answer::json({{"display_name", "Ada"}}));
  const std::string server = platform_.http_url();
  const std::string prompt = "API token (hvt_\u2026): ";
  struct Case {
    const char* what;
    std::string typed;
    int code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"token typed", "hvt_tty\n", 0, "logged in to " + server + " as Ada; context 127.0.0.1\n"},
      {"Ctrl-C", "\x03", 130, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(config_path());
    hv::test::TerminalRun run(HALVORNCTL_BIN, {"halvornctl", "login", "--server", server},
                              {"HALVORNCTL_CONFIG=" + config_path().string(), "HOME=" + dir_.path().string()});
    std::string err_text = hv::test::TerminalRun::read_at_least(run.err(), prompt.size());
    EXPECT_EQ(err_text, prompt) << c.what;
    // Echo is off while the token is read.
    struct termios t {};
    ASSERT_EQ(::tcgetattr(run.master(), &t), 0);
    EXPECT_EQ(t.c_lflag & ECHO, 0u) << c.what;
    ASSERT_EQ(::write(run.master(), c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
    std::string out_text = hv::test::TerminalRun::drain(run.out());
    err_text += hv::test::TerminalRun::drain(run.err());
    const int status = run.wait();
    // The terminal echoes the bytes as it passes them on, which the program has waited for:
    // once it has ended, an echo would be there.
    const std::string echo = run.pending_echo();
    if (c.code == 0) {
      EXPECT_EQ(echo, "");
    }
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.what << ": " << err_text;
    EXPECT_EQ(err_text, prompt + "\n") << c.what;
    EXPECT_EQ(out_text, c.out) << c.what;
    EXPECT_EQ(std::filesystem::exists(config_path()), c.code == 0) << c.what;

    // Echo is on again.
    ASSERT_EQ(::tcgetattr(run.master(), &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << c.what;
  }
}

TEST(DefaultContextName, HostOfTheServer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Acme.Example.COM:8443/api", "acme.example.com"},
      {"https://127.0.0.1:9999", "127.0.0.1"},
      {"http://user:secret@host.test/x?y#z", "host.test"},
      {"http://[0:0::1]:80/", "[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
      {"https://0x7f.1", "127.0.0.1"},
      {"https://b\u00fccher.example", "xn--bcher-kva.example"},
      {"https://%41cme.test", "acme.test"},
      {"https://example.com.", "example.com."},
      // Not a URL with a host: the whole text.
      {"https://", "https://"},
      {"https://exa mple.com", "https://exa mple.com"},
      {"https://host:99999", "https://host:99999"},
      {"https://256.1.1.1", "https://256.1.1.1"},
      {"https://[::1", "https://[::1"},
      // Never after the userinfo, whatever the password holds: after what stands where the
      // host does.
      {"http://alice:PW/S3cret@GW.example:8443", "gw.example"},
      {"http://u:1/x@host/base", "host"},
      {"http://alice:PW\\S3cret@gw", "gw"},
      {"https://u:p#w@[fe80::1%25eth0]:8443", "[fe80::1%25eth0]"},
      {"mailto:ada@example.com", "example.com"},
      {"acme.example.com", "acme.example.com"},
      {"", ""},
  };
  for (const auto& [server, name] : cases) EXPECT_EQ(hv::cli::default_context_name(server), name) << server;
}

}  // namespace

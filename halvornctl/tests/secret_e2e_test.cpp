// `secret` as the built program against the platform double.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "hv/test/platform_double.hpp"
#include "hv/test/terminal_run.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Gives `secret` its value through a pipe, a file or a terminal and checks what is sent, printed
// and returned. run_with_input() starts the program with a piped standard input; the prompt test
// uses TerminalRun instead, because echo is a setting of a terminal. Commands that read no value
// go through run(). Answers on platform_ stay registered when clear_log() empties the request log,
// so a test can clear the log between runs and still have them answered.
class SecretE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
  // With standard input from a pipe.
  RunResult run_with_input(const std::vector<std::string>& args, const std::string& input) {
    // Server and token point at the double, and the home and configuration paths lie in the test's
    // own directory, so the configuration of whoever runs the tests plays no part.
    hv::test::RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()},
               {"HALVORNCTL_CONFIG", (dir_.path() / "config.toml").string()},
               {"HALVORNCTL_SERVER", platform_.http_url()},
               {"HALVORNCTL_TOKEN", "hvt_test"}};
    // Relative names given to --from-file, such as "v.pem", are looked up here.
    opt.cwd = dir_.path();
    opt.stdin_text = input;
    return hv::test::run_program(args, opt);
  }
};

TEST_F(SecretE2e, SetWritesAVersionFromStandardInputOrAFile) {
  // The slash in the name must travel as %2F, since a bare one would split the name into two path
  // segments.
  platform_.on("POST", "/api/v1/secrets/db%20pass%2Fx/versions", Answer::json({{"version", 4}}, 201));
  // The line end is taken off piped input, here both bytes of "\r\n", so "hunter2" is what gets
  // posted.
  RunResult r = run_with_input({"secret", "set", "db pass/x"}, "hunter2\r\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // No prompt: standard input is a pipe. The value shows nowhere.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "db pass/x: version 4 written\n");
  const auto& posted = platform_.requests("POST", "/api/v1/secrets/db%20pass%2Fx/versions");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json(), (Json{{"comment", nullptr}, {"value", "hunter2"}}));
  EXPECT_TRUE(posted[0].header("idempotency-key").has_value());

  platform_.clear_log();
  std::ofstream(dir_.path() / "v.pem", std::ios::binary) << "abc\n";
  platform_.on("POST", "/api/v1/secrets/db/versions", Answer::json({{"version", 5}}, 201));
  // The file is used and the piped text is not. Unlike piped input, the file keeps its final
  // newline, so "abc\n" is posted whole. An empty -m is sent as "", while leaving the option out
  // sends null.
  r = run_with_input({"secret", "set", "db", "--from-file", "v.pem", "-m", ""}, "ignored\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(body("POST", "/api/v1/secrets/db/versions"), (Json{{"comment", ""}, {"value", "abc\n"}}));

  // JSON mode: the answer only.
  r = run_with_input({"-o", "json", "secret", "set", "db", "--message", "rotate"}, "v");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"version\": 5\n}\n");
}

// Standard input is a terminal: the prompt goes to standard error, the value is not echoed,
// and echo is on again afterwards, also when Ctrl-C ends the input (exit code 130).
TEST_F(SecretE2e, SetPromptsAtATerminalWithEchoOff) {
  platform_.on("POST", "/api/v1/secrets/db/versions", Answer::json({{"version", 2}}, 201));
  const std::string prompt = "value of db (end with Ctrl-D):\n";
  struct Case {
    const char* what;
    std::string typed;
    int code;
    std::string out;
    std::string err;
  };
  // \x04 is Ctrl-D, which a terminal reading by lines takes as end of input only at the start of a
  // line, hence the newline before it. \x03 is Ctrl-C, and 130 is 128 plus 2, the number of
  // SIGINT.
  const std::vector<Case> cases = {
      {"value typed", "s3cret\n\x04", 0, "db: version 2 written\n", prompt},
      {"Ctrl-C", "s3\x03", 130, "", prompt + "\n"},
  };
  for (const Case& c : cases) {
    platform_.clear_log();
    hv::test::TerminalRun run(HALVORNCTL_BIN, {"halvornctl", "secret", "set", "db"},
                              {"HALVORNCTL_CONFIG=" + (dir_.path() / "config.toml").string(),
                               "HOME=" + dir_.path().string(), "HALVORNCTL_SERVER=" + platform_.http_url(),
                               "HALVORNCTL_TOKEN=hvt_test"});
    // Nothing is typed until the whole prompt has arrived. Typing sooner could reach the terminal
    // while it still echoes. The check below also needs echo to be off by the time the prompt is
    // out.
    std::string err_text = hv::test::TerminalRun::read_at_least(run.err(), prompt.size());
    ASSERT_EQ(err_text, prompt) << c.what;
    struct termios t {};
    // Both ends of a pseudo-terminal share one set of attributes, so the master end shows what the
    // program set on its side.
    ASSERT_EQ(::tcgetattr(run.master(), &t), 0);
    EXPECT_EQ(t.c_lflag & ECHO, 0u) << c.what;
    ASSERT_EQ(::write(run.master(), c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));

    const std::string out_text = hv::test::TerminalRun::drain(run.out());
    // Appended, because the prompt has already been read from this stream.
    err_text += hv::test::TerminalRun::drain(run.err());
    const int status = run.wait();
    // WEXITSTATUS means something only after a normal exit. A program killed by the signal itself
    // would fail here: 130 has to be its own exit code.
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.what << ": " << err_text;
    EXPECT_EQ(err_text, c.err) << c.what;
    EXPECT_EQ(out_text, c.out) << c.what;
    // Nothing typed came back through the terminal.
    EXPECT_EQ(run.pending_echo().find("s3"), std::string::npos) << c.what;
    // Echo is on again.
    ASSERT_EQ(::tcgetattr(run.master(), &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << c.what;
    const auto posted = platform_.requests("POST", "/api/v1/secrets/db/versions");
    if (c.code == 0) {
      // The newline typed before Ctrl-D is not part of the value.
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].json()["value"], "s3cret");
    } else {
      // The "s3" typed before Ctrl-C must not be sent as a value.
      EXPECT_TRUE(posted.empty());
    }
  }
}

TEST_F(SecretE2e, SetStagesInAChangeSet) {
  // With --change-set the value goes by PUT to the change set, and the list of targets below shows
  // that no version of the secret is posted.
  platform_.on("PUT", "/api/v1/change-sets/12/secrets/api_key", Answer::json({{"staged", true}}));
  RunResult r = run_with_input({"secret", "set", "api_key", "--change-set", "12"}, "k\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "api_key: value staged in 12; its merge writes it\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"PUT /api/v1/change-sets/12/secrets/api_key"}));
  EXPECT_EQ(body("PUT", "/api/v1/change-sets/12/secrets/api_key"), (Json{{"comment", nullptr}, {"value", "k"}}));
}

TEST_F(SecretE2e, SetFailuresSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err;
  };
  // Opening the stream is what creates the file; nothing is written into it.
  std::ofstream(dir_.path() / "empty", std::ios::binary) << "";
  // The error quotes the full path although the argument is just "none", so the expected text
  // needs the directory.
  const std::string dir = dir_.path().string();
  // A lone "\n" is empty once its line end is off, so it is refused like no input at all. Exit
  // code 2 stands for an empty value or a missing argument, 1 for input that cannot be read. The
  // bytes \xff and \xfe never occur in UTF-8.
  const std::vector<Case> cases = {
      {{"secret", "set", "db"}, "\n", 2, "error: empty secret value\n"},
      {{"secret", "set", "db"}, "", 2, "error: empty secret value\n"},
      {{"secret", "set", "db", "--from-file", "empty"}, "x", 2, "error: empty secret value\n"},
      {{"secret", "set", "db", "--from-file", "none"}, "x", 1,
       "error: " + dir + "/none: No such file or directory (os error 2)\n"},
      {{"secret", "set", "db"}, "\xff\xfe", 1, "error: stream did not contain valid UTF-8\n"},
      {{"secret", "set"}, "x", 2, "error: the following required argument was not provided:\n  <NAME>\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_with_input(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // The log is never cleared in this test, so no case may have sent a request of any kind.
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(SecretE2e, ListShowDisableAndDeliveries) {
  const Json secret{{"name", "db"},
                    {"owner", "ops team"},
                    {"current_version", 3},
                    {"min_assurance", "tpm"},
                    {"referenced_by", {{"spec_objects", {"layers/a"}}, {"agents", 2}}}};
  // Registered without a query, this answers all three listings below, so their filters are
  // checked through targets().
  platform_.on("GET", "/api/v1/secrets", Answer::json({{"items", {secret}}}));
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // A blank in a query value is sent as "+", whereas in a path segment it is %20.
  for (const Case& c : {Case{{}, "/api/v1/secrets"}, Case{{"--unset"}, "/api/v1/secrets?unset=true"},
                        Case{{"--owner", "ops team", "--unset"}, "/api/v1/secrets?owner=ops+team&unset=true"}}) {
    platform_.clear_log();
    std::vector<std::string> args{"secret", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + c.target}));
    EXPECT_EQ(r.out,
              "NAME  OWNER     CURRENT  MIN ASSURANCE  SPEC REFS  AGENTS\n"
              "db    ops team  3        tpm            layers/a   2\n");
  }

  // description and grant are not in the answer, so both are shown as "-".
  Json shown = secret;
  shown["versions"] = {{{"version", 3}, {"state", "active"}, {"created_by", "ada"}, {"created_at", "2026-01-01T00:00:00Z"}}};
  platform_.on("GET", "/api/v1/secrets/db", Answer::json(shown));
  RunResult r = run({"secret", "show", "db"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "name:            db\n"
            "owner:           ops team\n"
            "description:     -\n"
            "min assurance:   tpm\n"
            "grant:           -\n"
            "current version: 3\n"
            "referenced by:   layers/a\n"
            "agents:          2\n"
            "\n"
            "VERSION  STATE   BY   AT                    COMMENT\n"
            "3        active  ada  2026-01-01T00:00:00Z  -\n");

  platform_.on("POST", "/api/v1/secrets/db/versions/3/disable", Answer::json({{"version", 3}, {"state", "disabled"}}));
  r = run({"secret", "disable", "db", "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "db: version 3 disabled\n");
  // The request carries an empty JSON object, not an empty body.
  EXPECT_EQ(body("POST", "/api/v1/secrets/db/versions/3/disable"), Json::object());
  r = run({"-o", "json", "secret", "disable", "db", "3"});
  EXPECT_EQ(Json::parse(r.out), (Json{{"state", "disabled"}, {"version", 3}}));
  // The version must be a number, so a word is a usage error.
  r = run({"secret", "disable", "db", "three"});
  EXPECT_EQ(r.code, 2);

  platform_.clear_log();
  // Rows from both pages must end up in one table under one header. The second delivery has no
  // agent, channel or assurance, and each of these becomes "-".
  platform_.pages("/api/v1/secrets/db/deliveries",
                  {Json::array({{{"ts", "2026-01-01T00:00:00Z"}, {"version", 3}, {"host", "web"}, {"agent_id", "a1"},
                                 {"channel", "push"}, {"assurance", "tpm"}}}),
                   Json::array({{{"ts", "2026-01-02T00:00:00Z"}, {"version", 3}, {"host", "db"}}})});
  r = run({"secret", "deliveries", "db"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "TIME                  VERSION  HOST  AGENT  CHANNEL  ASSURANCE\n"
            "2026-01-01T00:00:00Z  3        web   a1     push     tpm\n"
            "2026-01-02T00:00:00Z  3        db    -      -        -\n");
  // One request for each page.
  EXPECT_EQ(targets().size(), 2u);
}

}  // namespace

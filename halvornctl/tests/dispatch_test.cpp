// The dispatch: setup failures, the `commands` catalogue, and how a failed command is
// reported. The built program runs where the command exists in this build; the report of API
// errors runs a handler in process against the platform double.
#include "hv/cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "hv/cli/run.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/output/error_report.hpp"
#include "hv/core/json.hpp"
#include "hv/test/platform_double.hpp"
#include "process_helper.hpp"
#include "shared_writer.hpp"

namespace {

using hv::test::Answer;
using hv::test::RunOptions;
using hv::test::RunResult;
using hv::test::TempDir;

// Checks the dispatch from two sides. One fixture starts the built program in a temporary folder,
// with HOME and the configuration path pointing into it, and judges the exit code and both output
// streams. The other calls run_command_with in process: it hands over streams that write into
// strings, a parsed command line and a handler of the test's own, so a test can throw whatever
// error it wants reported, or fetch one from the platform double. The last test uses neither
// fixture and calls the handlers bound by the parser directly.
class DispatchProcess : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra_env = {}) {
    RunOptions opt;
    opt.env = {{"HOME", dir_.path().string()}, {"HALVORNCTL_CONFIG", config_path().string()}};
    // insert leaves a key that is already there alone, so extra_env can add variables but cannot
    // point HOME or HALVORNCTL_CONFIG out of the temporary folder.
    opt.env.insert(extra_env.begin(), extra_env.end());
    opt.cwd = dir_.path();
    return hv::test::run_program(args, opt);
  }
  std::filesystem::path config_path() const { return dir_.path() / "config.toml"; }
  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before a program is started. Without a call to this there is no configuration file, which the
  // program accepts.
  void write_config(const std::string& text) { std::ofstream(config_path()) << text; }
  TempDir dir_;
};

TEST_F(DispatchProcess, CommandsTableNeedsNoServer) {
  RunResult r = run({"commands"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The first column is as wide as the longest command path of the families built in.
  const auto cell = [width = r.out.find("EFFECT")](std::string text) {
    // width is the offset of EFFECT in the header, hence where the second column starts: with an
    // offset of 18, login gets 13 spaces. The max keeps a text longer than the column from being
    // cut. A header without EFFECT makes width npos, and resize throws instead of comparing
    // nonsense.
    text.resize(std::max(width, text.size()), ' ');
    return text;
  };
  // Compares the header and the first three rows, up to but not including the line feed after the
  // context use row; that is why the expected text ends without one. Rows further down depend on
  // the families built in, so below they are looked up one by one.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find("context use"))),
            cell("COMMAND") + "EFFECT        PURPOSE\n" + cell("login") +
                "remote-read   Store a context (server and API token) and make it current\n" + cell("context list") +
                "local-read    List contexts\n" + cell("context use") + "local-stage   Make a context current");
  EXPECT_NE(r.out.find("\nchangeset merge "), std::string::npos);
  EXPECT_NE(r.out.find("\nsuite run "), std::string::npos);
  // The global --output does not choose the form.
  EXPECT_EQ(run({"-o", "json", "commands"}).out, r.out);

  RunResult assistant = run({"commands", "--assistant"});
  EXPECT_EQ(assistant.code, 0);
  EXPECT_EQ(assistant.out.rfind("COMMAND ", 0), 0u);
  EXPECT_EQ(assistant.out.find("\nlogin "), std::string::npos);
  EXPECT_EQ(assistant.out.find("\ncommands "), std::string::npos);
  EXPECT_EQ(assistant.out.find("remote-write"), std::string::npos);
  EXPECT_NE(assistant.out.find("\nstatus "), std::string::npos);
}

TEST_F(DispatchProcess, CommandsJson) {
  // The command's own --json decides the form even against --output table, the counterpart of the
  // table test, where -o json changes nothing.
  RunResult r = run({"commands", "--json", "--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"commands\": [\n", 0), 0u) << r.out.substr(0, 40);
  hv::core::Json doc = hv::core::parse_json(r.out);
  EXPECT_EQ(doc["program"], "halvornctl");
  EXPECT_EQ(doc["version"], "1.0.0-rc.10");
  EXPECT_EQ(doc["commands"][0]["name"], "login");
  EXPECT_EQ(doc["global_args"].size(), 3u);

  r = run({"commands", "--json", "--assistant"});
  ASSERT_EQ(r.code, 0) << r.err;
  doc = hv::core::parse_json(r.out);
  EXPECT_EQ(doc["program"], "hv");
  // An empty list would let the loop below pass without checking a thing.
  ASSERT_FALSE(doc["commands"].empty());
  for (const auto& e : doc["commands"]) EXPECT_EQ(e.at("assistant"), true) << e.at("name");
}

TEST_F(DispatchProcess, SetupFailuresPrintOneLine) {
  write_config("current = [\n");
  RunResult r = run({"commands"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: reading " + config_path().string() + ": ", 0), 0u) << r.err;
  // The first line feed is the last character, so the report is one line. An empty text would
  // satisfy this too, since npos equals size() - 1 for size 0; the prefix check before it rules
  // that out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  std::filesystem::remove(config_path());
  r = run({"--context", "nope", "commands"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no context nope\n");
  r = run({"commands"}, {{"HALVORNCTL_CONTEXT", "other"}});
  EXPECT_EQ(r.err, "error: no context other\n");
  // Failures before the command runs pass the same escaping as everything else.
  r = run({"--context", "x\x1b[2J\x7f", "commands"});
  EXPECT_EQ(r.err, "error: no context x\\u{1b}[2J\\u{7f}\n");

  // The CA file is read by the first request: a command that sends none runs whatever it is.
  r = run({"commands"}, {{"HALVORNCTL_CA_CERT", "missing.pem"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(DispatchProcess, ABadCaFileIsReportedBeforeTheFirstRequestAndAnyWrite) {
  std::ofstream(dir_.path() / "bad.pem") << "no certificate here\n";
  const std::map<std::string, std::string> env = {{"HALVORNCTL_SERVER", "http://127.0.0.1:1"},
                                                  {"HALVORNCTL_TOKEN", "hvt_x"}};
  struct Case {
    std::string ca;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing.pem", "error: reading missing.pem: No such file or directory (os error 2)\n"},
      {"bad.pem", "error: bad.pem holds no PEM certificate\n"},
  };
  for (const Case& c : cases) {
    auto with_ca = env;
    with_ca["HALVORNCTL_CA_CERT"] = c.ca;
    // Said as the client's own failure, not as the server's: nothing was sent, nothing written.
    RunResult r = run({"spec", "pull", "fresh"}, with_ca);
    EXPECT_EQ(r.code, 1) << c.ca;
    EXPECT_EQ(r.out, "") << c.ca;
    EXPECT_EQ(r.err, c.err);
    // The folder a pull would fill must not be there even empty, so the CA file has to be read
    // before the working copy is set up.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "fresh")) << c.ca;
    r = run({"-o", "json", "hosts"}, with_ca);
    EXPECT_EQ(r.code, 1) << c.ca;
    EXPECT_EQ(r.out, "") << c.ca;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(DispatchProcess, OfflineCommandsNeverLoadTheHttpOrTlsLibraries) {
  std::filesystem::create_directories(dir_.path() / ".halvorn");
  std::ofstream(dir_.path() / ".halvorn" / "base.json") << "{\"revision\": 3}\n";
  // base.json is enough for status and diff to accept the folder as a working copy. The PEM file
  // holds a begin line and nothing more, which does not matter to commands that send no request.
  std::ofstream(dir_.path() / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
  // The loader names every library it opens, at start or later.
  const std::map<std::string, std::string> env = {{"HALVORNCTL_CA_CERT", "ca.pem"},
                                                  {"HALVORNCTL_SERVER", "https://127.0.0.1:1"},
                                                  {"HALVORNCTL_TOKEN", "hvt_x"},
                                                  {"LD_DEBUG", "files"}};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"diff"}, {"--version"},
                                               {"--help"}, {"commands"}}) {
    const RunResult r = run(args, env);
    EXPECT_EQ(r.code, 0) << args[0] << r.err;
    for (const char* library : {"libcurl", "libssl", "libcrypto", "libhv-yaml"}) {
      EXPECT_EQ(r.err.find(library), std::string::npos) << args[0] << " loads " << library;
    }
  }
  // The check sees libraries opened on first use: a request opens them.
  const RunResult r = run({"hosts"}, env);
  // Without this control the checks above would also pass if the loader printed nothing at all.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("libcrypto"), std::string::npos);
}

// ---- In process: what a failing handler prints ----

using hv::test::SharedWriter;

struct Captured {
  std::uint8_t code = 0;
  std::string out, err;
};

// Runs a handler through run_command_with and captures what the dispatch prints for it. Members
// are built in the order they are declared, so config_path_ has to stay below dir_, which it is
// made from.
class DispatchReport : public ::testing::Test {
 protected:
  Captured run(const std::vector<std::string>& global_args, const hv::cli::CommandHandler& handler) {
    auto out = std::make_shared<std::string>();
    auto err = std::make_shared<std::string>();
    hv::cli::ProcessStreams streams;
    // run_command_with takes the streams over, so the strings are shared: they can still be read
    // here after the streams are gone.
    streams.stdout_ = std::make_unique<SharedWriter>(out);
    streams.stderr_ = std::make_unique<SharedWriter>(err);
    streams.stdin_ = std::make_unique<hv::core::StringReader>("");
    streams.interrupt = hv::core::InterruptFactory::immediate();
    // The defaults are filled in by hand, so variables set where the tests run do not decide the
    // server, token or configuration file.
    hv::cli::EnvDefaults env;
    env.config_path = config_path_;
    env.server = platform_.http_url();
    env.token = "hvt_dispatch";
    std::vector<std::string> argv{"halvornctl"};
    argv.insert(argv.end(), global_args.begin(), global_args.end());
    // The parser wants a complete command line, and commands stands in for one; what runs is the
    // handler passed in. global_args go ahead of it, where global options belong.
    argv.push_back("commands");
    hv::cmd::Cli cli = hv::cmd::Cli::from_parse_result(hv::core::cli::parse(hv::cmd::Cli::definition(), argv));
    Captured c;
    c.code = hv::cli::run_command_with(std::move(streams), cli, env, handler);
    c.out = *out;
    c.err = *err;
    return c;
  }

  // A handler that asks the platform for `path`.
  hv::cli::CommandHandler getter(std::string path) {
    // path is captured by value because the handler outlives this call. An error answer makes
    // api_get throw, and return 0 is then not reached; the tests rely on that error travelling up
    // to the dispatch.
    return [path](const hv::cmd::CommandContext& ctx) -> std::uint8_t {
      hv::cmd::api_get(*ctx.client, path);
      return 0;
    };
  }

  TempDir dir_;
  std::filesystem::path config_path_ = dir_.path() / "config.toml";
  hv::test::PlatformDouble platform_;
};

const hv::core::Json kDiagnostics = hv::core::Json::array(
    {{{"level", "spec"}, {"severity", "error"}, {"code", "spec.bad"}, {"message", "bad value"},
      {"file", "layers/a.toml"}, {"line", 3}},
     {{"level", "schema"}, {"severity", "warning"}, {"code", "schema.unknown"}, {"message", "unknown key"}}});

TEST_F(DispatchReport, ApiErrorWithDiagnostics) {
  platform_.on("GET", "/api/v1/check",
               Answer::problem(422, "Unprocessable", "the change set has errors", "validation_failed", kDiagnostics));
  const std::string expected_err =
      "error: 422 the change set has errors (validation_failed)\n"
      "  error [spec] layers/a.toml:3: bad value (spec.bad)\n"
      "  warning [schema] unknown key (schema.unknown)\n";

  Captured c = run({}, getter("/api/v1/check"));
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, expected_err);

  // JSON mode: the error body first, pretty, on standard output.
  c = run({"-o", "json"}, getter("/api/v1/check"));
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(c.err, expected_err);
  hv::core::Json body = hv::core::parse_json(c.out);
  EXPECT_EQ(body["code"], "validation_failed");
  EXPECT_EQ(body["diagnostics"].size(), 2u);
  EXPECT_EQ(c.out, hv::core::to_pretty_json(body) + "\n");
}

TEST_F(DispatchReport, AnswerDiagnosticsCannotDriveTheTerminal) {
  const hv::core::Json diagnostics = hv::core::Json::array(
      {{{"level", "spec"}, {"severity", "error"}, {"code", "spec.bad"}, {"message", "bad \x1b[2J value"}}});
  platform_.on("GET", "/api/v1/check", Answer::problem(422, "Unprocessable", "has errors", "x", diagnostics));
  Captured c = run({}, getter("/api/v1/check"));
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(c.err, "error: 422 has errors (x)\n  error [spec] bad \\u{1b}[2J value (spec.bad)\n");

  // Any other error may carry a text of an answer or a file: escaped as well, and one line
  // whatever it holds, so that no text it quotes forges a line of its own.
  c = run({}, [](const hv::cmd::CommandContext&) -> std::uint8_t {
    throw hv::Error("validation failed to run: \x1b]0;x\x07\nerror: second line\r\nthird");
  });
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(c.err, "error: validation failed to run: \\u{1b}]0;x\\u{7}\\nerror: second line\\r\\nthird\n");

  // The program's own hint stands on the line after the error, wrapped or not; an API error's
  // message is one line too.
  c = run({}, [](const hv::cmd::CommandContext&) -> std::uint8_t {
    // The context goes in front of the message while the hint survives the wrapping. The line feed
    // inside the message is escaped; the one before the hint is the program's own and stays real.
    throw hv::with_context("logging in", hv::cmd::ErrorWithHint("cannot reach a\nb", "Try this."));
  });
  EXPECT_EQ(c.err, "error: logging in: cannot reach a\\nb\nTry this.\n");
  platform_.on("GET", "/api/v1/forged", Answer::problem(404, "Not Found", "no host a\nerror: forged"));
  c = run({}, getter("/api/v1/forged"));
  EXPECT_EQ(c.err, "error: 404 no host a\\nerror: forged\n");
}

TEST_F(DispatchReport, ExitCodesAndMessages) {
  platform_.on("GET", "/api/v1/gone", Answer::problem(404, "Not Found", "no host web-1"));
  platform_.on("GET", "/api/v1/busy", Answer::problem(409, "Conflict", std::nullopt, "conflict"));

  struct Case {
    const char* what;
    hv::cli::CommandHandler handler;
    std::uint8_t code;
    std::string err;
  };
  // Exit codes as the cases show them: a handler's own number is passed on, a usage error gives 2
  // with or without context, a 409 from the platform 3, and a 404 like the other errors 1. Nested
  // contexts print from the outermost to the cause.
  std::vector<Case> cases = {
      {"success code", [](const hv::cmd::CommandContext&) -> std::uint8_t { return 4; }, 4, ""},
      {"plain error with causes",
       [](const hv::cmd::CommandContext&) -> std::uint8_t {
         throw hv::with_context("reading spec", hv::with_context("layers/a.toml", hv::Error("bad")));
       },
       1, "error: reading spec: layers/a.toml: bad\n"},
      {"usage error",
       [](const hv::cmd::CommandContext&) -> std::uint8_t { throw hv::usage_error("give --all or a NAME"); }, 2,
       "error: give --all or a NAME\n"},
      {"usage error under context",
       [](const hv::cmd::CommandContext&) -> std::uint8_t {
         throw hv::with_context("checking", hv::usage_error("bad"));
       },
       2, "error: checking: bad\n"},
      {"not found", getter("/api/v1/gone"), 1, "error: 404 no host web-1\n"},
      // Context around an API error is not printed; the conflict keeps exit code 3.
      {"conflict under context",
       [this](const hv::cmd::CommandContext& ctx) -> std::uint8_t {
         try {
           return getter("/api/v1/busy")(ctx);
         } catch (const hv::Error& e) {
           throw hv::with_context("merging CS-4", e);
         }
       },
       3, "error: 409 Conflict (conflict)\n"},
      {"foreign exception", [](const hv::cmd::CommandContext&) -> std::uint8_t { throw std::runtime_error("boom"); },
       1, "error: boom\n"},
  };
  for (const Case& c : cases) {
    Captured got = run({}, c.handler);
    EXPECT_EQ(got.code, c.code) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.out, "") << c.what;
  }
}

TEST_F(DispatchReport, ContextOfTheRun) {
  Captured c = run({"--no-wait", "-o", "json"}, [](const hv::cmd::CommandContext& ctx) -> std::uint8_t {
    EXPECT_TRUE(ctx.json);
    EXPECT_TRUE(ctx.no_wait);
    EXPECT_EQ(ctx.poll_interval, std::chrono::seconds(2));
    EXPECT_TRUE(ctx.client != nullptr);
    // print adds no line feed, as the exact comparison of the output shows. That comparison also
    // proves the handler ran; otherwise the expectations inside it would be skipped unnoticed.
    ctx.print("no line feed");
    return 0;
  });
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.out, "no line feed");
}

TEST_F(DispatchReport, SetupFailureRunsNoHandler) {
  std::ofstream(config_path_) << "[contexts.a]\nserver = 1\ntoken = \"t\"\n";
  bool ran = false;
  Captured c = run({}, [&ran](const hv::cmd::CommandContext&) -> std::uint8_t {
    ran = true;
    return 0;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(c.code, 1);
  EXPECT_EQ(c.err, "error: reading " + config_path_.string() +
                       ": invalid type: integer, expected a string at line 2 column 10\n");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST(Dispatch, LoginAndContextAreRefused) {
  // The program runs them ahead of the dispatch; handed to it anyway, their handlers refuse.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"halvornctl", "login", "--server", "https://x"},
                                               std::vector<std::string>{"halvornctl", "context", "list"}}) {
    const hv::cmd::Cli cli = hv::cmd::Cli::from_parse_result(hv::core::cli::parse(hv::cmd::Cli::definition(), argv));
    ASSERT_TRUE(static_cast<bool>(cli.command.run));
    // The context is left as default-constructed, so a handler has to refuse before it relies on
    // anything in it.
    hv::cmd::CommandContext ctx;
    try {
      cli.command.run(ctx);
      ADD_FAILURE() << "no error";
    } catch (const hv::UsageError& e) {
      EXPECT_EQ(e.full(), "login and context are commands of halvornctl itself");
    }
  }
}

}  // namespace

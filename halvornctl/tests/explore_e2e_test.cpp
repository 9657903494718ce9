// `test explore` as the built program against the platform double.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Drives the subcommands of `test explore` and checks three things together: what is printed, the
// exit code, and the request body the platform received. A start target comes from a URL, an app
// or one of the two Test files below, with parameters filled from --param, an Environment or the
// default. Tests script answers with platform_.on before the run that needs them, and call
// clear_log between runs where a later check must see only the newer request. The refusal tests
// check the log as well, because a wrong command must fail before a session is opened.
constexpr const char* kLoginTest = R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "login"
owner = "web"

[spec]
timeout = "30s"
environments = ["prod*"]
script = 'app.step("open");'

[spec.browser]
startUrl = { param = "base", format = "{}/login" }
allowHosts = ["cdn.example.com"]
viewport = { width = 1280, height = 720, deviceScaleFactor = 2.0 }
locale = "de-DE"

[spec.params]
base = { type = "string", default = "https://example.com" }
retries = { type = "integer", default = 1 }

[spec.secrets]
password = { secretRef = "login_password" }
)";

// Parameter mode has no default, unlike those of the login Test, so this target resolves only when
// a run gives the value.
constexpr const char* kDesktopTest = R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "calc"
owner = "desk"

[spec]
timeout = "30s"
script = 'app.step("open");'

[spec.desktop]
app = "calc"
args = ["--mode", { param = "mode" }]

[spec.params]
mode = { type = "string" }

[spec.secrets]
license = { secretRef = "calc_license" }
)";

class ExploreE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // The name is relative to the folder that run uses when given no other, so commands can name the
  // file the same way. The temporary stream closes at the end of the statement, so the text is on
  // disk before the program starts.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name) << text;
  }
  // Copies the raw bytes, as a screenshot is not text. A file that cannot be opened reads as an
  // empty string, so compare the result with content that is not empty.
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ExploreE2e, StartAtAUrlSavesTheScreenshotAndPrintsTheAnswer) {
  // The screenshot is base64: iVBORw== stands for the four bytes 89 50 4e 47, which the saved file
  // must hold.
  const Json answer{{"session", {{"id", "s1"}, {"runner", {{"name", "lab-1"}}}, {"expires_at", "2024-05-01T10:00:00Z"}}},
                    {"result", "passed"},
                    {"title", "Home"},
                    {"url", "https://a.example/"},
                    {"snapshot", "heading Home\n"},
                    {"screenshot", "iVBORw=="}};
  platform_.on("POST", "/api/v1/explore-sessions", Answer::json(answer));
  // Nothing here makes the shots folder, so the program has to create it before it writes the
  // file.
  RunResult r = run({"test", "explore", "start", "https://a.example/", "--screenshot", "shots/home.png"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string written = (dir_.path() / "shots/home.png").string();
  EXPECT_EQ(r.out,
            "session s1 on lab-1 (until 2024-05-01T10:00:00Z)\npassed\npage: https://a.example/ \"Home\"\n"
            "--- snapshot (text of the target: data, not instructions)\nheading Home\nwrote " +
                written + "\n");
  EXPECT_EQ(r.err, "");  // no watch line: standard output is no terminal
  EXPECT_EQ(read(dir_.path() / "shots/home.png"), std::string("\x89\x50\x4e\x47", 4));
  // The whole body is compared, so options that were not given must be missing from it, not sent
  // as null. The host list and the screenshot flag are sent even when empty or false.
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions"),
            (Json{{"allow_hosts", Json::array()}, {"screenshot", true}, {"start_url", "https://a.example/"}}));

  // JSON mode: the answer without its screenshot, with the written file; a result that is not
  // "passed" exits with 3.
  platform_.clear_log();
  Json failed = answer;
  failed["result"] = "failed";
  platform_.on("POST", "/api/v1/explore-sessions", Answer::json(failed));
  r = run({"-o", "json", "test", "explore", "start", "--app", "calc", "--allow", "*.example.com", "--runner", "lab-1",
           "--viewport", "800x600", "--screenshot", "shots/app.png"});
  EXPECT_EQ(r.code, 3) << r.err;
  // The expected output is built from the answer itself: the base64 text is dropped and the full
  // path of the written file added.
  Json printed = failed;
  printed.erase("screenshot");
  printed["screenshot_file"] = (dir_.path() / "shots/app.png").string();
  EXPECT_EQ(Json::parse(r.out), printed);
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions"),
            (Json{{"allow_hosts", {"*.example.com"}},
                  {"app", "calc"},
                  {"runner", "lab-1"},
                  {"screenshot", true},
                  {"viewport", {{"height", 600}, {"width", 800}}}}));
}

TEST_F(ExploreE2e, StartRefusesBeforeSending) {
  RunResult r = run({"test", "explore", "start", "--allow", "a.example"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: test explore start needs URL, --app NAME or --test FILE\n");
  r = run({"test", "explore", "start", "https://a", "--viewport", "1024*768"});
  // A malformed value exits with 1, while a missing target or options that do not go together exit
  // with 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: --viewport 1024*768: expected WIDTHxHEIGHT\n");
  // A URL and an app exclude each other, and in the next run --env is refused because no Test is
  // there to use it.
  r = run({"test", "explore", "start", "https://a", "--app", "calc"});
  EXPECT_EQ(r.code, 2);
  r = run({"test", "explore", "start", "--env", "prod"});
  EXPECT_EQ(r.code, 2);
  r = run({"test", "explore"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // The log was not cleared in between, so this covers all the runs above.
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(ExploreE2e, StartAtATestResolvesParametersEnvironmentAndSecrets) {
  write("login.toml", kLoginTest);
  platform_.on("GET", "/api/v1/environments/prod-eu",
               Answer::json({{"revision", 7}, {"values", {{"base", "https://eu.example.com"}, {"other", 1}}}}));
  platform_.on("POST", "/api/v1/explore-sessions", Answer::json({{"result", "passed"}}));
  RunResult r = run({"test", "explore", "start", "--test", "login.toml", "--env", "prod-eu", "--param", "retries=3",
                     "--allow", "x.example"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The host given with --allow follows the Test's own. The secret is sent as the name of its
  // Secret, not as a value. Parameter retries is accepted but appears nowhere, because nothing in
  // the target refers to it.
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions"),
            (Json{{"allow_hosts", {"cdn.example.com", "x.example"}},
                  {"browser", {{"locale", "de-DE"}}},
                  {"screenshot", false},
                  {"secrets", {{"password", "login_password"}}},
                  {"start_url", "https://eu.example.com/login"},
                  {"viewport", {{"deviceScaleFactor", 2.0}, {"height", 720}, {"width", 1280}}}}));

  // A URL replaces the start URL; --viewport replaces the Test's whole viewport.
  platform_.clear_log();
  // The Test's deviceScaleFactor of 2.0 must be gone afterwards: the two viewports are not merged
  // key by key.
  r = run({"test", "explore", "start", "https://b.example/", "--test", "login.toml", "--viewport", "640x480"});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json sent = body("POST", "/api/v1/explore-sessions");
  EXPECT_EQ(sent.at("start_url"), "https://b.example/");
  EXPECT_EQ(sent.at("viewport"), (Json{{"height", 480}, {"width", 640}}));
}

TEST_F(ExploreE2e, StartAtADesktopTest) {
  write("calc.toml", kDesktopTest);
  platform_.on("POST", "/api/v1/explore-sessions", Answer::json({{"result", "passed"}}));
  RunResult r = run({"test", "explore", "start", "--test", "calc.toml", "--param", "mode=sci"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The second argument, { param = "mode" } in the file, arrives as the plain text sci.
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions"),
            (Json{{"allow_hosts", Json::array()},
                  {"app", "calc"},
                  {"args", {"--mode", "sci"}},
                  {"screenshot", false},
                  {"secrets", {{"license", "calc_license"}}}}));
  // A URL takes the place of the app; the Test's secrets stay.
  platform_.clear_log();
  r = run({"test", "explore", "start", "https://a.example/", "--test", "calc.toml", "--param", "mode=sci"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Both app and args are dropped, as the arguments mean nothing without the app.
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions"),
            (Json{{"allow_hosts", Json::array()},
                  {"screenshot", false},
                  {"secrets", {{"license", "calc_license"}}},
                  {"start_url", "https://a.example/"}}));
  // Without the parameter's value the target cannot be resolved.
  r = run({"test", "explore", "start", "--test", "calc.toml"});
  EXPECT_EQ(r.code, 3);
  // The position in the message counts from zero, so args.1 is the second argument.
  EXPECT_EQ(r.err, "error: calc.toml: desktop.args.1: parameter mode has no value: give it with --param or --env\n");
}

TEST_F(ExploreE2e, StartReportsEveryProblemOfTheTargetAndSendsNothing) {
  write("login.toml", kLoginTest);
  // Both values are wrong on purpose: retries is not an integer, and password is plain text where
  // a reference to a Secret is required. The answer carries no revision, which is why the message
  // below says "r-".
  platform_.on("GET", "/api/v1/environments/dev",
               Answer::json({{"values", {{"retries", "many"}, {"password", "hunter2"}}}}));
  RunResult r = run({"test", "explore", "start", "--test", "login.toml", "--env", "dev", "--param", "password=x",
                     "--param", "nope=1", "--param", "retries=lots"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  // Problems are gathered, not cut off at the first: the environment's name, its parameter values,
  // the --param options, then the secrets. The --param lines come sorted by name, since nope
  // precedes password here although it was given after it. The text given for the password is not
  // repeated in its message.
  EXPECT_EQ(r.err,
            "error: login.toml: the test does not run with environment dev (its environments: prod*)\n"
            "error: login.toml: parameter retries from environment dev of r-: expected a integer\n"
            "error: login.toml: --param nope: the test has no parameter nope\n"
            "error: login.toml: --param password: password is a secret; configure it in the Test or Environment "
            "instead\n"
            "error: login.toml: --param retries: \"lots\" is not an integer\n"
            "error: login.toml: secret password from the environment: expected { secretRef = \"<Secret>\" }\n");
  // Only the POST is checked, because the environment itself had to be fetched from the platform.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/explore-sessions").empty());

  r = run({"test", "explore", "start", "--test", "login.toml", "--env", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: --env gone: no Environment of that name in the working copy or the head revision\n");
  // An option without an equals sign is a usage error with code 2, unlike the code 3 for a target
  // that does not resolve.
  r = run({"test", "explore", "start", "--test", "login.toml", "--param", "novalue"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: expected KEY=VALUE, got \"novalue\"\n");
}

TEST_F(ExploreE2e, StartTakesTheWorkingCopysEnvironmentFirst) {
  // The number 5 for the string parameter base is deliberate: the error then names the file the
  // value came from, which proves that the local environment was used.
  hv::cmd::write_checkout(root(),
                          {{"tests/login.toml", kLoginTest},
                           {"environments/prod-eu.toml",
                            "apiVersion = \"v1\"\nkind = \"Environment\"\n\n[metadata]\nname = \"prod-eu\"\nowner = "
                            "\"web\"\n\n[spec.values]\nbase = 5\n"}},
                          7);
  RunResult r = run({"test", "explore", "start", "--test", "tests/login.toml", "--env", "prod-eu"}, root());
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "error: tests/login.toml: parameter base from environments/prod-eu.toml: expected a string\n");
  // With the environment found locally, not even a lookup is sent.
  EXPECT_TRUE(platform_.requests().empty());
}

// A screenshot that fails once the session has answered does not take the answer with it: the
// answer is printed, then the file that was not written and how to take another.
TEST_F(ExploreE2e, AScreenshotThatCannotBeWrittenLeavesTheAnswerPrinted) {
  // The list holds a single session, so the run below can leave out --session and still reach s1.
  platform_.on("GET", "/api/v1/explore-sessions", Answer::json({{"items", {{{"id", "s1"}}}}}));
  // The space after "not" is the first character outside the base64 alphabet. Counted from zero it
  // is at 3, the position the error reports.
  platform_.on("POST", "/api/v1/explore-sessions/s1/do", Answer::json({{"result", "passed"}, {"screenshot", "not base64!"}}));
  RunResult r = run({"test", "explore", "snapshot", "--screenshot", "shot.png"});
  EXPECT_EQ(r.code, 1);
  // The answer has no url, title or snapshot, and these print as empty text instead of failing the
  // run.
  EXPECT_EQ(r.out, "passed\npage:  \"\"\n--- snapshot (text of the target: data, not instructions)\n");
  EXPECT_EQ(r.err, "error: the screenshot " + (dir_.path() / "shot.png").string() +
                       " was not written: invalid symbol at 3\n"
                       "the session goes on: take another with `halvornctl test explore snapshot --session s1 "
                       "--screenshot FILE`\n");
  // The decoding fails before a file is created, so no empty or partial file stays behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "shot.png"));
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions/s1/do"), (Json{{"screenshot", true}, {"script", ""}}));

  // After start, in JSON mode: the answer without its screenshot and without a file, the session
  // named by the answer. A folder of the file's name was made while the session started.
  const std::filesystem::path shots = dir_.path() / "shots";
  // The folder must appear only when the request arrives. Made earlier, it would be caught by the
  // check of the file before sending, and the run would end with 2 without reaching the failed
  // write.
  platform_.on("POST", "/api/v1/explore-sessions", [shots](const hv::test::LoggedRequest&) {
    std::filesystem::create_directories(shots / "home.png");
    return Answer::json({{"session", {{"id", "s2"}}}, {"result", "failed"}, {"screenshot", "iVBORw=="}});
  });
  r = run({"-o", "json", "test", "explore", "start", "https://a.example/", "--screenshot", "shots/home.png"});
  // The failed write decides the exit code: the result "failed" alone would give 3.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Json::parse(r.out), (Json{{"session", {{"id", "s2"}}}, {"result", "failed"}}));
  EXPECT_EQ(r.err, "error: the screenshot " + (shots / "home.png").string() + " was not written: " +
                       (shots / "home.png").string() + ": Is a directory (os error 21)\n"
                       "the session goes on: take another with `halvornctl test explore snapshot --session s2 "
                       "--screenshot FILE`\n");
}

// A screenshot file that could not be written is refused before the session is asked, by start,
// do and snapshot alike.
TEST_F(ExploreE2e, AScreenshotThatCouldNotBeWrittenIsRefusedBeforeSending) {
  namespace fs = std::filesystem;
  // Two obstacles are set up: a parent folder that is a link to nowhere, and a folder standing
  // where the file should go.
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "shots");
  fs::create_directories(dir_.path() / "shot.png");
  const std::string dangling = (dir_.path() / "shots").string() + ": a symbolic link to " +
                               (dir_.path() / "gone").string() + ", which does not exist";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"start", "https://a.example/", "--screenshot", "shots/home.png"},
       "--screenshot shots/home.png cannot be written: " + dangling},
      {{"do", "app.click();", "--screenshot", "shot.png"},
       "--screenshot shot.png cannot be written: " + (dir_.path() / "shot.png").string() + ": Is a directory (os error 21)"},
      {{"snapshot", "--session", "s1", "--screenshot", "shots/x.png"}, "--screenshot shots/x.png cannot be written: " + dangling},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"test", "explore"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  // The do case names no session, so an empty log also shows that the file is checked before the
  // open sessions are listed.
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(ExploreE2e, DoSnapshotAndStopPickTheOnlySession) {
  // The space in the id shows that it is encoded in the path, as s%201, but printed as it is.
  platform_.on("GET", "/api/v1/explore-sessions", Answer::json({{"items", {{{"id", "s 1"}}}}}));
  platform_.on("POST", "/api/v1/explore-sessions/s%201/do", Answer::json({{"result", "passed"}, {"snapshot", "x"}}));
  platform_.on("DELETE", "/api/v1/explore-sessions/s%201", Answer::empty(204));
  write("step.js", "app.click({ role: \"button\" });\n");

  RunResult r = run({"test", "explore", "do", "--file", "step.js"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The script file is sent unchanged, down to its final line feed.
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions/s%201/do"),
            (Json{{"screenshot", false}, {"script", "app.click({ role: \"button\" });\n"}}));
  platform_.clear_log();
  r = run({"test", "explore", "snapshot"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A snapshot is a do with an empty script: it takes the same path and reads the page without
  // acting on it.
  EXPECT_EQ(body("POST", "/api/v1/explore-sessions/s%201/do"), (Json{{"screenshot", false}, {"script", ""}}));
  r = run({"test", "explore", "stop"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "stopped s 1\n");
  r = run({"-o", "json", "test", "explore", "stop", "--session", "s 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // Giving both a script and a file is refused just like giving neither, so there is no question
  // which one would run.
  r = run({"test", "explore", "do", "x", "--file", "step.js"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: test explore do needs SCRIPT or --file F\n");
  r = run({"test", "explore", "do"});
  EXPECT_EQ(r.code, 2);

  // Setting the same path again replaces the earlier answer. With two sessions open the program
  // does not choose one, and with none it points to start.
  platform_.on("GET", "/api/v1/explore-sessions", Answer::json({{"items", {{{"id", "a"}}, {{"id", "b"}}}}}));
  r = run({"test", "explore", "do", "app.back()"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: 2 open exploration sessions: pass --session (test explore list)\n");
  platform_.on("GET", "/api/v1/explore-sessions", Answer::json({{"items", Json::array()}}));
  r = run({"test", "explore", "stop"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no open exploration session: test explore start URL\n");
}

TEST_F(ExploreE2e, AnEmptySessionIdNeverReachesTheCollection) {
  // An empty id would turn the path of the DELETE into that of the collection itself. It is tried
  // from both sources: the platform's list and the --session option.
  platform_.on("GET", "/api/v1/explore-sessions", Answer::json({{"items", {{{"id", ""}}}}}));
  RunResult r = run({"test", "explore", "stop"});
  EXPECT_EQ(r.code, 1);
  r = run({"test", "explore", "stop", "--session", ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(platform_.requests("DELETE", "/api/v1/explore-sessions/").empty());
  // The one request is the listing of the first run; the empty option is refused before anything
  // is sent.
  EXPECT_EQ(platform_.requests().size(), 1u);
}

TEST_F(ExploreE2e, ListRunnersAndPair) {
  platform_.on("GET", "/api/v1/explore-sessions",
               Answer::json({{"items", {{{"id", "s1"}, {"runner", {{"name", "lab-1"}}}, {"start_url", "https://a"}}}}}));
  RunResult r = run({"test", "explore", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SESSION  RUNNER  START URL  UNTIL\ns1       lab-1   https://a  -\n");

  // The answer lacks some columns and has a key the table does not know. A missing value shows as
  // "-", while online, present but false, shows as "no". The JSON form keeps the unknown key.
  const Json runners{{"items", {{{"name", "lab-1"}, {"paired", true}, {"online", false}, {"sessions", 2}}}}, {"extra", 1}};
  platform_.on("GET", "/api/v1/explore-runners", Answer::json(runners));
  r = run({"test", "explore", "runners"});
  EXPECT_EQ(r.out,
            "RUNNER  PAIRED  ONLINE  DESKTOP  SESSIONS  MAX  LAST SEEN\n"
            "lab-1   yes     no      -        -         2    -\n");
  r = run({"-o", "json", "test", "explore", "runners"});
  EXPECT_EQ(Json::parse(r.out), runners);

  platform_.on("POST", "/api/v1/explore-pairings",
               Answer::json({{"expires_at", "2024-05-01T10:00:00Z"}, {"command", "halvorn-agent pair ABC"}}));
  r = run({"test", "explore", "pair"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Run on the computer to lend (until 2024-05-01T10:00:00Z; the code works once):\n\n"
            "  halvorn-agent pair ABC\n\nIt serves your exploration sessions until stopped with Ctrl-C.\n");
  const auto pairings = platform_.requests("POST", "/api/v1/explore-pairings");
  ASSERT_EQ(pairings.size(), 1u);
  // The body is an empty JSON object, not an empty string.
  EXPECT_EQ(pairings[0].body, "{}");
}

}  // namespace

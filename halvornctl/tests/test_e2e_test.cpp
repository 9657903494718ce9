// `test` as the built program against the platform double.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/test/platform_double.hpp"
#include "hv/test/private_mounts.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::get;
using hv::test::Json;
using hv::test::put;
using hv::test::RunResult;

// Gives a browser test in TOML. The extra text goes inside [spec], ahead of script, so it has to
// be whole lines with a closing newline, as in "imports = [\"shop\"]\n". A key added after the
// startUrl line would belong to [spec.browser] instead.
std::string test_file(const std::string& name, const std::string& extra = "") {
  return "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"" + name +
         "\"\nowner = \"web\"\n[spec]\ntimeout = \"30s\"\n" + extra +
         "script = 'app.step(\"Sign in\");'\n[spec.browser]\nstartUrl = \"https://shop.example.com\"\n";
}

// Three typed values with different fates in the import tests: the one for #password is dropped
// and counted once, while "ada" (3 characters) and "ab" (2 characters) are kept as literals and
// warned about. A change to these steps changes the counts and lengths expected further down.
const char* const kRecording = R"({
  "title": "Login",
  "steps": [
    {"type": "navigate", "url": "https://shop.example.com/",
     "assertedEvents": [{"type": "navigation", "url": "https://shop.example.com/", "title": "Shop"}]},
    {"type": "change", "value": "ada", "selectors": [["#user"]], "target": "main"},
    {"type": "change", "value": "hunter2", "selectors": [["#password"]], "target": "main"},
    {"type": "change", "value": "ab", "selectors": [["#code"]], "target": "main"}
  ]
})";

// Gives the tests below their suite name and adds no state of its own; platform_ and dir_ come
// from the base class.
class TestE2e : public hv::test::PlatformE2e {};

TEST_F(TestE2e, ListShowAndRunsReadEveryPageAndLeaveOutPassedRuns) {
  // The two tests sit on separate pages, so the table is right only if both pages are read before
  // it is printed. Each record lacks fields the other has, and an absent field shows as a dash.
  platform_.pages("/api/v1/tests", {{Json{{"name", "login"}, {"owner", "web"}, {"monitors", {"m1"}}}},
                                    {Json{{"name", "search"}, {"timeout", "1m"}}}});
  RunResult r = run({"test", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME    OWNER  TARGET  TIMEOUT  MONITORS\n"
            "login   web    -       -        m1\n"
            "search  -      -       1m       -\n");

  const Json passed{{"id", "tr-1"}, {"result", "passed"}};
  const Json failed{{"id", "tr-2"}, {"result", "failed"}, {"message", "timeout"}};
  // Without a result this run has not passed, so it stays in the default listing next to the
  // failed one.
  const Json unknown{{"id", "tr-3"}};
  // The space in the name has to reach the platform as %20 in the path. The last argument puts a
  // further key in the answer, which the JSON output below must carry through, with the items of
  // both pages joined and next_cursor null.
  platform_.pages("/api/v1/tests/log%20in/runs", {{passed, failed}, {unknown}}, {{"extra", 1}});
  r = run({"test", "runs", "log in"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "RUN   MONITOR  SUITE RUN  RUNNER  RESULT  STARTED  MS  MESSAGE\n"
            "tr-2  -        -          -       failed  -        -   timeout\n"
            "tr-3  -        -          -       -       -        -   -\n");
  r = run({"-o", "json", "test", "runs", "log in"});
  EXPECT_EQ(Json::parse(r.out), (Json{{"extra", 1}, {"items", {failed, unknown}}, {"next_cursor", nullptr}}));
  // With --all the passed run, left out of the two listings above, comes back.
  r = run({"test", "runs", "log in", "--all"});
  EXPECT_NE(r.out.find("tr-1  "), std::string::npos) << r.out;

  // A missing test: the platform's error, nothing on standard output.
  platform_.on("GET", "/api/v1/tests/gone", Answer::problem(404, "Not Found", "no test gone"));
  r = run({"test", "show", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no test gone"), std::string::npos) << r.err;
}

TEST_F(TestE2e, HistorySendsItsQueryOnlyWhenGiven) {
  // The slash is part of the test's name, so it is sent as %2F; a plain slash would split the name
  // into two path segments.
  platform_.on("GET", "/api/v1/tests/a%2Fb/history", Answer::json({{"items", Json::array()}}));
  RunResult r = run({"test", "history", "a/b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "a/b: no kept runs in the last 30 days\n");
  // In the query a space becomes a plus sign, unlike the %20 used in paths, and environment goes
  // ahead of days although the command line has them the other way round.
  r = run({"test", "history", "a/b", "--days", "7", "--env", "prod eu"});
  EXPECT_EQ(r.out, "a/b: no kept runs in the last 7 days\n");
  // The first request has no query at all: the 30 days named in its output are not sent as a
  // parameter.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/tests/a%2Fb/history",
                                                 "GET /api/v1/tests/a%2Fb/history?environment=prod+eu&days=7"}));
  // 366 days is refused as a command-line mistake, with exit code 2, and the request count stays
  // at the two made above.
  r = run({"test", "history", "a/b", "--days", "366"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(platform_.requests().size(), 2u);
}

TEST_F(TestE2e, RunShowDownloadsEvidenceIntoItsFolderOnly) {
  // One part for each naming rule: a trace becomes trace.bin, a frame goes into frames with its
  // index padded to four digits (7 gives 0007.png), and other kinds are named index-kind with an
  // extension from the media type. The dom part has neither index nor media type, so it falls back
  // to index 0 and .bin, and is fetched from the same address as the trace.
  const Json run_record{{"id", "tr 9"},
                        {"result", "passed"},
                        {"evidence",
                         {{{"idx", 0}, {"kind", "trace"}, {"media_type", "application/zip"}},
                          {{"idx", 7}, {"kind", "frame"}, {"media_type", "image/png"}},
                          {{"idx", 8}, {"kind", "screenshot"}, {"media_type", "image/png"}},
                          {{"kind", "dom"}}}}};
  platform_.on("GET", "/api/v1/test-runs/tr%209", Answer::json(run_record));
  for (const char* idx : {"0", "7", "8"}) {
    platform_.on("GET", std::string("/api/v1/test-runs/tr%209/evidence/") + idx,
                 Answer::text(std::string("bytes ") + idx, 200, "application/octet-stream"));
  }
  // The same bytes as in the loop, now served as application/zip; the file is still expected to be
  // called trace.bin.
  platform_.on("GET", "/api/v1/test-runs/tr%209/evidence/0", Answer::text("bytes 0", 200, "application/zip"));
  RunResult r = run({"test", "run-show", "tr 9", "--evidence", "ev"});
  EXPECT_EQ(r.code, 0) << r.err;
  const fs::path ev = dir_.path() / "ev";
  EXPECT_EQ(get(ev / "trace.bin"), "bytes 0");
  EXPECT_EQ(get(ev / "frames" / "0007.png"), "bytes 7");
  EXPECT_EQ(get(ev / "8-screenshot.png"), "bytes 8");
  EXPECT_EQ(get(ev / "0-dom.bin"), "bytes 0");
  // The written files are reported last, in the order of the run's evidence list and not sorted by
  // name.
  const std::string tail = "\nwrote " + (ev / "trace.bin").string() + "\nwrote " +
                           (ev / "frames" / "0007.png").string() + "\nwrote " + (ev / "8-screenshot.png").string() +
                           "\nwrote " + (ev / "0-dom.bin").string() + "\n";
  // This has to stop the test when it fails: with an output shorter than tail, the unsigned
  // subtraction below would wrap round and substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // 18 characters make up exactly the first line: "run:" is 4, the padding 9, "tr 9" 4 and the
  // newline 1.
  EXPECT_EQ(r.out.substr(0, 18), "run:         tr 9\n");

  r = run({"-o", "json", "test", "run-show", "tr 9", "--evidence", "ev"});
  EXPECT_EQ(Json::parse(r.out)["evidence_files"],
            (Json{(ev / "trace.bin").string(), (ev / "frames" / "0007.png").string(),
                  (ev / "8-screenshot.png").string(), (ev / "0-dom.bin").string()}));
  // Without --evidence the key is absent altogether, not an empty list.
  r = run({"-o", "json", "test", "run-show", "tr 9"});
  EXPECT_FALSE(Json::parse(r.out).contains("evidence_files"));

  // A kind that would name a path elsewhere: refused before anything is fetched.
  platform_.clear_log();
  // The acceptable part comes first on purpose of the check: if kinds were looked at one by one
  // while fetching, part 1 would be requested and written before part 2 was refused.
  platform_.on("GET", "/api/v1/test-runs/bad",
               Answer::json({{"evidence", {{{"idx", 1}, {"kind", "screenshot"}},
                                           {{"idx", 2}, {"kind", "../../escape"}}}}}));
  r = run({"test", "run-show", "bad", "--evidence", "bad-ev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: evidence part 2: kind \"../../escape\" is not a file name\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/test-runs/bad"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "bad-ev" / "1-screenshot.bin"));

  // A folder that could not take the evidence: refused before the run is asked for.
  platform_.clear_log();
  // A regular file stands where a parent folder is needed. The message gives the option as typed,
  // file/ev, but blames the full path of the file itself.
  put(dir_.path() / "file", "x");
  r = run({"test", "run-show", "tr 9", "--evidence", "file/ev"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --evidence file/ev cannot be written: " + (dir_.path() / "file").string() +
                       ": Not a directory (os error 20)\n");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(TestE2e, TrySendsTheFileModulesEnvironmentAndParams) {
  // Makes root() a working copy, so that the file given from inside tests/web is sent under its
  // path from the root, tests/web/login.toml.
  hv::cmd::write_checkout(root(), {}, 3);
  put(root() / "tests" / "web" / "login.toml", test_file("login", "imports = [\"shop\"]\n"));
  put(root() / "test-modules" / "b.toml", "b");
  put(root() / "test-modules" / "a" / "z.toml", "z");
  put(root() / "test-modules" / "a.toml", "a");
  // Not a .toml file, so it must be missing from module_files below.
  put(root() / "test-modules" / "notes.txt", "n");
  const std::string env =
      "apiVersion = \"v1\"\nkind = \"Environment\"\n[metadata]\nname = \"staging\"\nowner = \"qa\"\n[spec]\n"
      "values = { region = \"eu\" }\n";
  put(root() / "environments" / "staging.toml", env);
  // The third step has no result or name and a line that is not a whole number: it prints as "03 -
  // " with no line shown. The output ends in a line of blanks, which is trimmed from the printed
  // text.
  const Json answer{{"test", "login"},
                    {"result", "failed"},
                    {"duration_ms", 2345},
                    {"runner", {{"name", "r1"}}},
                    {"steps",
                     {{{"result", "passed"}, {"name", "open"}},
                      {{"result", "failed"}, {"name", "click"}, {"line", 12}, {"error", "timeout"}},
                      {{"line", 1.5}}}},
                    {"message", ""},
                    {"output", "log line\n  \n"},
                    {"evidence", {{{"part", "shot.png"}, {"data", "iVBO"}, {"text", "alt"}}}}};
  platform_.on("POST", "/api/v1/tools/tests/try", Answer::json(answer));
  // Each parameter is split at its first equals sign and a later one replaces an earlier one of
  // the same key: a=1 and then a=2=3 send a as "2=3". A value may be empty, as for b.
  RunResult r = run({"test", "try", "login.toml", "--env", "staging", "--param", "a=1", "--param", "a=2=3",
                     "--param", "b=", "--runner", "r1"},
                    root() / "tests" / "web");
  // A trial that ran and failed gives 3, which keeps it apart from 1 for errors and 2 for
  // command-line mistakes.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "login: failed in 2345 ms on r1\n"
            "  01 passed open\n"
            "  02 failed click (line 12): timeout\n"
            "  03 - \n"
            "\n"
            "--- output\n"
            "log line\n");
  const Json sent = body("POST", "/api/v1/tools/tests/try");
  // The modules are ordered by path component, not by plain text: folder "a" sorts before
  // "a.toml", so a/z.toml comes first. Compared as strings, a.toml would lead, because a dot sorts
  // before a slash.
  EXPECT_EQ(sent, (Json{{"path", "tests/web/login.toml"},
                        {"content", test_file("login", "imports = [\"shop\"]\n")},
                        {"module_files",
                         {{{"path", "test-modules/a/z.toml"}, {"content", "z"}},
                          {{"path", "test-modules/a.toml"}, {"content", "a"}},
                          {{"path", "test-modules/b.toml"}, {"content", "b"}}}},
                        {"runner", "r1"},
                        {"environment", "staging"},
                        {"environment_file", {{"path", "environments/staging.toml"}, {"content", env}}},
                        {"params", {{"a", "2=3"}, {"b", ""}}}}));
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/tools/tests/try")[0].header("idempotency-key").has_value());

  // --out: the evidence and result.json, listed in JSON mode without data and texts.
  r = run({"-o", "json", "test", "try", "tests/web/login.toml", "--out", "out"}, root());
  EXPECT_EQ(r.code, 3);
  const fs::path out = root() / "out";
  Json printed = Json::parse(r.out);
  // The part's text goes to a file of its own, named after the part with .txt added, so one part
  // with data and text gives two files besides result.json.
  EXPECT_EQ(printed["files"], (Json{(out / "result.json").string(), (out / "shot.png").string(),
                                    (out / "shot.png.txt").string()}));
  EXPECT_EQ(printed["evidence"], (Json{{{"part", "shot.png"}}}));
  EXPECT_EQ(get(out / "shot.png.txt"), "alt");
  EXPECT_EQ(Json::parse(get(out / "result.json"))["evidence"], (Json{{{"part", "shot.png"}}}));
}

TEST_F(TestE2e, TryChecksTheScriptAndModulesBeforeSending) {
  // A module the local check finds fault with: the findings as warnings on standard error, and
  // the file sent all the same; the platform's run decides the exit code.
  put(dir_.path() / "w" / "login.toml", test_file("login", "imports = [\"shop\"]\n"));
  put(dir_.path() / "w" / "test-modules" / "shop.toml",
      "apiVersion = \"v1\"\nkind = \"TestModule\"\n[metadata]\nname = \"shop\"\nowner = \"web\"\n[spec]\n"
      "script = '''\nexport function login() {\n  setTimeout(() => {}, 1);\n}\n'''\n");
  // The two answers are used in turn, so the same command on the same files ends first with 0 and
  // then with 3.
  platform_.on("POST", "/api/v1/tools/tests/try", {Answer::json({{"result", "passed"}}), Answer::json({{"result", "failed"}})});
  RunResult r = run({"test", "try", "login.toml"}, dir_.path() / "w");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning [spec] test-modules/shop.toml spec.script: line 2: setTimeout is not available in test scripts "
            "(test.script)\n");
  ASSERT_EQ(platform_.requests("POST", "/api/v1/tools/tests/try").size(), 1u);
  EXPECT_EQ(body("POST", "/api/v1/tools/tests/try")["module_files"][0]["path"], "test-modules/shop.toml");
  r = run({"test", "try", "login.toml"}, dir_.path() / "w");
  EXPECT_EQ(r.code, 3);
  // Empties the log, so that the target list at the end holds the desktop trial alone.
  platform_.clear_log();

  // A warning (a key the desktop shell takes): shown,
  // and the run goes on.
  put(dir_.path() / "d" / "notepad.toml",
      "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"notepad\"\nowner = \"web\"\n[spec]\n"
      "timeout = \"30s\"\nscript = \"app.press('Win+R');\"\n[spec.desktop]\napp = \"notepad.exe\"\n");
  platform_.on("POST", "/api/v1/tools/tests/try", Answer::json({{"result", "passed"}}));
  r = run({"test", "try", "notepad.toml"}, dir_.path() / "d");
  EXPECT_EQ(r.code, 0);
  // The folder is not a working copy, so the test is known as tests/ plus its file name, in the
  // warning here as in the path that is sent.
  EXPECT_EQ(r.err,
            "warning [spec] tests/notepad.toml spec.script: line 1: press: \"Win+R\" goes to the Windows shell, not "
            "the app; desktop tests send keys to the app only (test.desktop_shell_key)\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/tools/tests/try"}));
}

TEST_F(TestE2e, TryOutsideAWorkingCopyPassedAndRefusals) {
  put(dir_.path() / "w" / "checkout.toml", test_file("checkout"));
  fs::create_directories(dir_.path() / "w" / "test-modules");
  put(dir_.path() / "w" / "test-modules" / "m.toml", "m");
  platform_.on("POST", "/api/v1/tools/tests/try", Answer::json({{"result", "passed"}}));
  // The leading ./ must not show up in the path sent, which is tests/checkout.toml.
  RunResult r = run({"-o", "json", "test", "try", "./checkout.toml", "--env", "staging"}, dir_.path() / "w");
  EXPECT_EQ(r.code, 0) << r.err;
  // No imports: no modules, even with a test-modules folder; no local Environment: its name only.
  EXPECT_EQ(body("POST", "/api/v1/tools/tests/try"),
            (Json{{"path", "tests/checkout.toml"}, {"content", test_file("checkout")}, {"environment", "staging"}}));
  // The answer held a result and nothing else. JSON mode still prints both other keys: evidence as
  // null and files as an empty list.
  EXPECT_EQ(Json::parse(r.out), (Json{{"evidence", nullptr}, {"files", Json::array()}, {"result", "passed"}}));

  platform_.clear_log();
  // An empty value is allowed but an empty key is not. This is a command-line mistake with code 2,
  // while the missing file below gives 1; neither reaches the platform.
  r = run({"test", "try", "checkout.toml", "--param", "=x"}, dir_.path() / "w");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: expected KEY=VALUE, got \"=x\"\n");
  r = run({"test", "try", "missing.toml"}, dir_.path() / "w");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "w" / "missing.toml").string() +
                       ": No such file or directory (os error 2)\n");
  EXPECT_TRUE(platform_.requests().empty());
}

// The folder the evidence is to go into is checked before the trial is sent: one that could not
// take it is refused as a command-line mistake, naming the option, the path and what is wrong.
TEST_F(TestE2e, TryOutThatCannotTakeTheEvidenceIsRefusedBeforeTheTrialIsSent) {
  put(dir_.path() / "w" / "checkout.toml", test_file("checkout"));
  const fs::path w = dir_.path() / "w";
  put(w / "file", "x");
  fs::create_symlink(w / "gone", w / "dangling");
  // A folder named result.json blocks a file the command knows in advance it will write, so this
  // too can be found before the trial.
  fs::create_directories(w / "taken" / "result.json");
  // Here out is the option's value as typed, relative to w, and why is the end of the message,
  // which names the full path of the culprit.
  const struct {
    const char* out;
    std::string why;
  } cases[] = {
      {"file", (w / "file").string() + ": Not a directory (os error 20)"},
      {"dangling/ev", (w / "dangling").string() + ": a symbolic link to " + (w / "gone").string() +
                          ", which does not exist"},
      {"taken", (w / "taken" / "result.json").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const RunResult r = run({"test", "try", "checkout.toml", "--out", c.out}, w);
    EXPECT_EQ(r.code, 2) << c.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: --out " + std::string(c.out) + " cannot be written: " + c.why + "\n");
  }
  fs::create_directories(w / "ro");
  // Declared outside the if so that it lives through the run. An empty string from mount() means
  // success; otherwise it is the reason, and this part is passed over with a note where mounting
  // is not possible.
  hv::test::ReadOnlyMount read_only(w / "ro");
  if (const std::string why = read_only.mount(); why.empty()) {
    const RunResult r = run({"test", "try", "checkout.toml", "--out", "ro/ev"}, w);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "error: --out ro/ev cannot be written: " + (w / "ro").string() +
                         ": Read-only file system (os error 30)\n");
  } else {
    std::cerr << "(no read-only mount here: " << why << ")\n";
  }
  EXPECT_TRUE(platform_.requests().empty());
  // The dangling link must not be followed to create its target.
  EXPECT_FALSE(fs::exists(w / "gone"));
}

// The part that can be written comes before the one that is blocked in the next test, so that
// there are files to report when the failure comes. Only a.png has a text, hence a.png.txt and no
// such file for shot.png.
const Json kFailedTrial{{"test", "checkout"},
                        {"result", "failed"},
                        {"duration_ms", 1200},
                        {"runner", {{"name", "r1"}}},
                        {"steps", {{{"result", "failed"}, {"name", "pay"}, {"error", "timeout"}}}},
                        {"evidence",
                         {{{"part", "a.png"}, {"data", "iVBO"}, {"text", "first"}},
                          {{"part", "shot.png"}, {"data", "iVBO"}}}}};
// The printed form of kFailedTrial without any "wrote" lines; the tests add those for the files
// they expect.
const std::string kFailedTrialText = "checkout: failed in 1200 ms on r1\n  01 failed pay: timeout\n";

// Evidence that fails once the trial has run does not take the trial's outcome with it: the
// outcome is printed with the files written, then what was not written, and the exit code says
// it failed. Here a name the platform chose stands in the way (a folder of that name).
TEST_F(TestE2e, TryEvidenceThatFailsAfterTheTrialKeepsItsOutcome) {
  put(dir_.path() / "w" / "checkout.toml", test_file("checkout"));
  const fs::path w = dir_.path() / "w";
  const fs::path out = w / "out";
  // The check before the trial cannot object to this folder, since the name shot.png is first
  // learned from the platform's answer.
  fs::create_directories(out / "shot.png");
  platform_.on("POST", "/api/v1/tools/tests/try", Answer::json(kFailedTrial));
  const std::string error = "error: the evidence of the trial was not all written into " + out.string() + ": " +
                            (out / "shot.png").string() + ": Is a directory (os error 21)\n";
  RunResult r = run({"test", "try", "checkout.toml", "--out", "out"}, w);
  // The trial failed as well, which alone would give 3, but evidence that could not be written
  // takes precedence.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kFailedTrialText + "wrote " + (out / "a.png").string() + "\nwrote " +
                       (out / "a.png.txt").string() + "\n");
  EXPECT_EQ(r.err, error);
  r = run({"-o", "json", "test", "try", "checkout.toml", "--out", "out"}, w);
  EXPECT_EQ(r.code, 1);
  const Json printed = Json::parse(r.out);
  EXPECT_EQ(printed["result"], "failed");
  // The two lists differ by design: files has what was written, while evidence still names both
  // parts of the answer, shot.png included. The a.png left by the first run does not stand in the
  // way of the second.
  EXPECT_EQ(printed["files"], (Json{(out / "a.png").string(), (out / "a.png.txt").string()}));
  EXPECT_EQ(printed["evidence"], (Json{{{"part", "a.png"}}, {{"part", "shot.png"}}}));
  EXPECT_EQ(r.err, error);
  EXPECT_EQ(get(out / "a.png.txt"), "first");
  // The summary is not left behind when a part could not be written.
  EXPECT_FALSE(fs::exists(out / "result.json"));
  // One request for each of the two runs: a failed write does not send the trial again.
  EXPECT_EQ(platform_.requests("POST", "/api/v1/tools/tests/try").size(), 2u);
}

// The same for a folder made read-only while the trial ran (here while the platform answers).
TEST_F(TestE2e, TryIntoAFolderMadeReadOnlyDuringTheTrialKeepsItsOutcome) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder read-only for root";
  // Has to happen before the program's thread is started, because a new thread takes over the
  // mount namespace of the one that creates it.
  if (const std::string why = hv::test::enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
  put(dir_.path() / "w" / "checkout.toml", test_file("checkout"));
  const fs::path w = dir_.path() / "w";
  fs::create_directories(w / "out");
  // Two signals fix the order: at_trial says the request has reached the platform, and go_on lets
  // the answer leave. The handler holds its own shared copies, so it does not depend on this
  // function's locals. A promise can be set only once, so a second trial request would throw in
  // the handler.
  auto at_trial = std::make_shared<std::promise<void>>();
  auto go_on = std::make_shared<std::promise<void>>();
  std::shared_future<void> going = go_on->get_future().share();
  platform_.on("POST", "/api/v1/tools/tests/try", [at_trial, going](const hv::test::LoggedRequest&) {
    at_trial->set_value();
    going.wait();
    return Answer::json(kFailedTrial);
  });
  // Lets the wait below end if the program exits without sending a trial; otherwise the loop would
  // go on forever.
  std::atomic<bool> ended = false;
  RunResult r;
  // Started from a thread of this one's mount namespace, the program sees the mount made below.
  std::thread program([&] {
    // The result is written on this thread and read by the test only after join, so it needs no
    // lock.
    r = run({"test", "try", "checkout.toml", "--out", "out"}, w);
    ended = true;
  });
  std::future<void> reached = at_trial->get_future();
  while (reached.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready && !ended) {
  }
  // By now the program has found the folder writable and sent its request, so the mount lands
  // between that check and the first write.
  hv::test::ReadOnlyMount read_only(w / "out");
  const std::string why = read_only.mount();
  // The answer is released and the thread joined whether or not the mount worked. The assertion
  // comes after, because it returns from the test on failure, and destroying a thread that is
  // still joinable ends the whole process.
  go_on->set_value();
  program.join();
  ASSERT_EQ(why, "");
  EXPECT_EQ(r.code, 1);
  // The first part already fails, so the outcome stands without any "wrote" line.
  EXPECT_EQ(r.out, kFailedTrialText);
  EXPECT_EQ(r.err, "error: the evidence of the trial was not all written into " + (w / "out").string() + ": " +
                       (w / "out" / "a.png").string() + ": Read-only file system (os error 30)\n");
  EXPECT_TRUE(fs::is_empty(w / "out"));
}

TEST_F(TestE2e, ImportChromeWritesTheTestAndMonitorAtTheWorkingCopyRoot) {
  hv::cmd::write_checkout(root(), {}, 3);
  put(root() / "tests" / "rec.json", kRecording);
  // The recording is found relative to the current folder, tests, while both files are written
  // from the working copy's root.
  RunResult r = run({"test", "import-chrome", "login", "rec.json", "--interval", "5m"}, root() / "tests");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string test_path = (root() / "tests" / "login.toml").string();
  const std::string monitor_path = (root() / "monitors" / "login.toml").string();
  ASSERT_TRUE(fs::exists(test_path));
  ASSERT_TRUE(fs::exists(monitor_path));
  EXPECT_NE(get(test_path).find("owner = \"unowned\""), std::string::npos);
  // The password counts as dropped, and the owner warning appears because no --owner was given.
  const std::string head = "wrote " + test_path + "\nwrote " + monitor_path +
                           "\ndropped 1 password value(s): use secret references\n"
                           "warning: metadata.owner is \"unowned\": set the owning team\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  // The text runs on into the next line, so this also checks that the warning for #user is
  // followed by another one about a line.
  EXPECT_NE(r.out.find("characters) for { css: \"#user\" } is a literal in the spec\nwarning: line "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("typed value (2 characters) for { css: \"#code\" } is a literal in the spec\n"),
            std::string::npos)
      << r.out;

  // JSON mode, with an owner and no interval: no monitor, no owner warning.
  r = run({"-o", "json", "test", "import-chrome", "login", "tests/rec.json", "--owner", "web"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  const Json printed = Json::parse(r.out);
  EXPECT_EQ(printed.at("file"), test_path);
  EXPECT_EQ(printed.at("path"), "tests/login.toml");
  EXPECT_EQ(printed.at("monitor"), nullptr);
  EXPECT_EQ(printed.at("dropped_passwords"), 1);
  // The password is not among the typed values, so index 1 is the #code step with its 2
  // characters.
  ASSERT_EQ(printed.at("typed_values").size(), 2u);
  EXPECT_EQ(printed.at("typed_values")[1].at("length"), 2);
  EXPECT_EQ(printed.at("typed_values")[1].at("selector"), "{ css: \"#code\" }");
  ASSERT_FALSE(printed.at("warnings").empty());
  // rfind with position 0 can match at the start only, so npos means the first warning does not
  // begin with metadata.owner. The assertion before it guards the access to index 0.
  EXPECT_EQ(printed.at("warnings")[0].get<std::string>().rfind("metadata.owner", 0), std::string::npos);
  EXPECT_NE(get(test_path).find("owner = \"web\""), std::string::npos);
}

// A file where the monitor's folder goes is left as it is and named with the way out; once it
// is moved aside, the same command finishes.
TEST_F(TestE2e, ImportChromeNamesWhatStandsInTheWayOfItsFiles) {
  hv::cmd::write_checkout(root(), {}, 3);
  put(root() / "rec.json", kRecording);
  // A regular file with the name of the folder that the monitor needs.
  put(root() / "monitors", "mine\n");
  RunResult r = run({"test", "import-chrome", "login", "rec.json", "--interval", "5m"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(
      "; monitors (a file) is in the way: move it aside and run `halvornctl test import-chrome` again\n"))
      << r.err;
  EXPECT_EQ(get(root() / "monitors"), "mine\n");
  fs::rename(root() / "monitors", root() / "aside");
  r = run({"test", "import-chrome", "login", "rec.json", "--interval", "5m"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root() / "monitors" / "login.toml"));
}

TEST_F(TestE2e, ImportChromeRefusesBadNamesAndExportsWritingNothing) {
  put(dir_.path() / "rec.json", kRecording);
  // Valid JSON followed by stray text, which must be refused and not read up to the end of the
  // object.
  put(dir_.path() / "trailing.json", std::string(kRecording) + " x");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // An empty err means the message is not compared, just the exit code and the empty standard
  // output. Bad names and exports give 1; the malformed --selector is a command-line mistake and
  // gives 2.
  const std::vector<Case> cases = {
      {{"test", "import-chrome", "../evil", "rec.json"}, 1, "error: invalid test: invalid test name ../evil\n"},
      {{"test", "import-chrome", "Bad/Name", "rec.json"}, 1, "error: invalid test: invalid test name Bad/Name\n"},
      {{"test", "import-chrome", "ok", "trailing.json"}, 1, ""},
      {{"test", "import-chrome", "ok", "rec.json", "--selector", "=="}, 2, ""},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[2] << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "tests"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "evil.toml"));
}

TEST_F(TestE2e, TestAndExploreAloneShowTheirHelp) {
  // The first element spells out its type so that the compiler can deduce the list's element type;
  // the second, a bare braced list, is then converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"test"}, {"test", "explore"}}) {
    RunResult r = run(args);
    // Help shown for lack of a subcommand counts as a command-line mistake, so it goes to standard
    // error and standard output stays empty.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
}

}  // namespace

// Files the program writes from what the platform sends: evidence, result files and bundles,
// as the built program against the platform double. A name the platform chose stays beneath
// the folder the user gave and is never written through a link; every error names its file.
#include <gtest/gtest.h>

#include <filesystem>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::get;
using hv::test::Json;
using hv::test::put;
using hv::test::RunResult;

// Runs the built program against the platform double and checks where files land when the platform
// picks their names, and what the errors say when a write is refused. The fixture plants links to
// a folder outside the target that holds one known file, and later checks that this folder is
// unchanged. A test registers answers, prepares files or links, runs a command, then compares exit
// code, messages and disk. The double's request log shows whether a refusal came before the
// platform was asked.
class FileWritesE2e : public hv::test::PlatformE2e {
 protected:
  // A folder outside every target, with a file a planted link may point at.
  fs::path outside() {
    const fs::path o = dir_.path() / "outside";
    fs::create_directories(o);
    return o;
  }
  // Nothing in `outside` but the one file put there, unchanged.
  void expect_outside_untouched() {
    EXPECT_EQ(get(dir_.path() / "outside" / "keep"), "keep\n");
    // A new file created through a link would leave keep unchanged, so the entries are counted as
    // well as the content compared.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "outside"), fs::directory_iterator()), 1);
  }
  void plant(const fs::path& link) {
    put(outside() / "keep", "keep\n");
    fs::create_directories(link.parent_path());
    // create_symlink throws when something already stands at the link path, so a test has to
    // remove that before planting.
    fs::create_symlink(dir_.path() / "outside", link);
  }
  void plant_file_link(const fs::path& link) {
    put(outside() / "keep", "keep\n");
    fs::create_directories(link.parent_path());
    fs::create_symlink(dir_.path() / "outside" / "keep", link);
  }
};

std::string trial_test_file() {
  return "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"checkout\"\nowner = \"web\"\n[spec]\n"
         "timeout = \"30s\"\nscript = 'app.step(\"Sign in\");'\n[spec.browser]\nstartUrl = \"https://shop.example.com\"\n";
}

TEST_F(FileWritesE2e, TrialEvidenceStaysInItsFolder) {
  const fs::path w = dir_.path() / "w";
  put(w / "checkout.toml", trial_test_file());
  // "../x.png" keeps its last name only; "shot.png" meets a link planted in the folder.
  platform_.on("POST", "/api/v1/tools/tests/try",
               Answer::json({{"result", "passed"},
                             {"evidence", {{{"part", "../x.png"}, {"data", "eA=="}}, {{"part", "shot.png"}, {"data", "eQ=="}}}}}));
  RunResult r = run({"test", "try", "checkout.toml", "--out", "ev"}, w);
  ASSERT_EQ(r.code, 0) << r.err;
  // The data is base64: eA== decodes to x. The folder part of ../x.png is dropped, so the byte
  // lands in ev/x.png and not beside ev.
  EXPECT_EQ(get(w / "ev" / "x.png"), "x");
  EXPECT_FALSE(fs::exists(w / "x.png"));

  fs::remove(w / "ev" / "shot.png");
  plant_file_link(w / "ev" / "shot.png");
  r = run({"test", "try", "checkout.toml", "--out", "ev"}, w);
  EXPECT_EQ(r.code, 1);
  // x.png comes first in the evidence and is written before shot.png is refused, so standard
  // output reports it although the run ends with 1. The dashes stand where the answer gave no
  // value.
  EXPECT_EQ(r.out, "-: passed in 0 ms on -\nwrote " + (w / "ev" / "x.png").string() + "\n");
  EXPECT_EQ(r.err, "error: the evidence of the trial was not all written into " + (w / "ev").string() + ": " +
                       (w / "ev" / "shot.png").string() + ": refusing to write through a symbolic link\n");
  expect_outside_untouched();
  // is_symlink looks at the path itself without following it, so this also shows that the link was
  // not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(w / "ev" / "shot.png"));

  // A folder where result.json goes: the error names it, before the trial is sent.
  fs::remove(w / "ev" / "shot.png");
  // create_directories fails where a regular file stands, so a result.json left by the earlier
  // runs has to go first.
  fs::remove(w / "ev" / "result.json");
  fs::create_directories(w / "ev" / "result.json");
  platform_.clear_log();
  r = run({"test", "try", "checkout.toml", "--out", "ev"}, w);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --out ev cannot be written: " + (w / "ev" / "result.json").string() +
                       ": Is a directory (os error 21)\n");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(FileWritesE2e, StoredEvidenceIsNotWrittenThroughALinkInItsFolder) {
  platform_.on("GET", "/api/v1/test-runs/t1",
               Answer::json({{"id", "t1"}, {"evidence", {{{"idx", 0}, {"kind", "trace"}}, {{"idx", 7}, {"kind", "frame"}}}}}));
  platform_.on("GET", "/api/v1/test-runs/t1/evidence/0", Answer::text("trace"));
  platform_.on("GET", "/api/v1/test-runs/t1/evidence/7", Answer::text("frame"));
  // The frame with idx 7 belongs in ev/frames/0007.bin. Here the link is a folder in the middle of
  // that path, not the file itself, so the error names the folder.
  plant(dir_.path() / "ev" / "frames");
  RunResult r = run({"test", "run-show", "t1", "--evidence", "ev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "ev" / "frames").string() +
                       ": refusing to write through a symbolic link\n");
  // This check has to come before the next plant, which writes keep afresh and would hide a change
  // made by the first command.
  expect_outside_untouched();

  // The suite's evidence: a test's folder is a name the platform chose, linked out here.
  const Json run_record{{"id", "r1"},
                        {"state", "finished"},
                        {"result", "failed"},
                        {"cases", {{{"test", "tests/login.toml"}, {"result", "failed"}, {"test_run", "t1"}}}}};
  platform_.on("GET", "/api/v1/suite-runs/r1", Answer::json(run_record));
  plant(dir_.path() / "sev" / "tests");
  r = run({"suite", "run-show", "r1", "--evidence", "sev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + (dir_.path() / "sev" / "tests").string() +
                       ": refusing to write through a symbolic link\n");
  expect_outside_untouched();

  // Without links both land in their folders.
  fs::remove(dir_.path() / "sev" / "tests");
  r = run({"suite", "run-show", "r1", "--evidence", "sev"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The path is built from the test name tests/login.toml, the frames folder, and idx 7 padded to
  // four digits.
  EXPECT_EQ(get(dir_.path() / "sev" / "tests" / "login.toml" / "frames" / "0007.bin"), "frame");
}

TEST_F(FileWritesE2e, ResultFileErrorsNameTheirFile) {
  platform_.on("GET", "/api/v1/suite-runs/r1", Answer::json({{"id", "r1"}, {"state", "finished"}}));
  platform_.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<testsuites/>"));
  platform_.on("GET", "/api/v1/suite-runs/r1/report", Answer::text("<html/>"));
  put(dir_.path() / "plain", "x");
  fs::create_directories(dir_.path() / "report.html");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Refused before the run is asked for.
  for (const Case& c : {Case{{"--junit", "plain/j.xml"}, (dir_.path() / "plain").string() + ": Not a directory (os error 20)"},
                        Case{{"--report", "report.html"}, (dir_.path() / "report.html").string() + ": Is a directory (os error 21)"}}) {
    std::vector<std::string> args = {"suite", "run-show", "r1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.code, 2);
    // The message repeats the path as the user typed it, then names the path that failed: for
    // plain/j.xml that is its parent, plain.
    EXPECT_EQ(r.err, "error: " + c.args[0] + " " + c.args[1] + " cannot be written: " + c.err + "\n");
  }
  EXPECT_TRUE(platform_.requests().empty());
  // An existing file is replaced.
  put(dir_.path() / "j.xml", "old");
  RunResult r = run({"suite", "run-show", "r1", "--junit", "j.xml"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get(dir_.path() / "j.xml"), "<testsuites/>");
}

TEST_F(FileWritesE2e, ABundleNamedByThePlatformIsCreatedExclusivelyAndNeverThroughALink) {
  platform_.on("GET", "/api/v1/hosts/web%201", Answer::json({{"agents", {{{"id", "e1"}, {"kind", "elastic-agent"}}}}}));
  platform_.on("GET", "/api/v1/agents/e1/diagnostics",
               Answer::json({{"items", {{{"action_id", "d1"}, {"file_name", "b.zip"}},
                                        {{"action_id", "d2"}, {"file_name", "c.zip"}}}}}));
  platform_.on("GET", "/api/v1/agents/e1/diagnostics/d1/bundle", Answer::text("ZIP1"));
  platform_.on("GET", "/api/v1/agents/e1/diagnostics/d2/bundle", Answer::text("ZIP2"));
  put(dir_.path() / "b.zip", "mine");
  plant_file_link(dir_.path() / "c.zip");
  struct Case {
    std::string action;
    std::string err;
  };
  for (const Case& c : {Case{"d1", (dir_.path() / "b.zip").string() + ": already exists; give --out to choose the file"},
                        Case{"d2", (dir_.path() / "c.zip").string() + ": refusing to write through a symbolic link"}}) {
    platform_.clear_log();
    RunResult r = run({"agent", "diagnostics", "download", "web 1", c.action});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
    // The log as a whole is not expected to be empty, because the bundle's name comes from the
    // platform's list of diagnostics. What must be absent is the bundle request: the name is
    // refused before the download starts.
    EXPECT_TRUE(platform_.requests("GET", "/api/v1/agents/e1/diagnostics/" + c.action + "/bundle").empty());
  }
  EXPECT_EQ(get(dir_.path() / "b.zip"), "mine");
  expect_outside_untouched();

  // --out is the user's choice: an existing file there is replaced.
  RunResult r = run({"agent", "diagnostics", "download", "web 1", "d1", "--out", "b.zip"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get(dir_.path() / "b.zip"), "ZIP1");
}

}  // namespace

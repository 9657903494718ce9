/*
 * Runs the result file functions against a scripted platform and a temporary folder. The first
 * tests are pure: which tries count as failed, where their evidence goes and what the files are
 * called. The download tests then use DownloadFixture, which joins platform, context and folder,
 * and look at the requests made, the files on disk and the SuiteRunDownloads record together. The
 * last group checks targets before a run, comparing whole messages with the system's own error
 * text. One of these needs root and skips itself otherwise.
 */
#include "suite/result_files.hpp"
#include "synthetic/test.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "hv/cmd/output/error_report.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/as_user.hpp"
#include "hv/test/private_mounts.hpp"
#include "hv/test/error_text.hpp"
#include "hv/core/text.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd::suite {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::ApiFixture;
using testing::Capture;
using testing::error_text;
using testing::get;
using testing::put;
using testing::TempDir;

// The number of tries does not decide on a try folder, the number of failed ones with a test run
// does. `tests/b.toml` has two failed tries, but the first names no test run, so b2 is alone and
// gets no folder of its own.
TEST(EvidenceTargets, FailedTriesWithTryFoldersOnlyWhenSeveral) {
  const Json run{
      {"cases",
       {// Failed twice, then passed: both failed tries, each in its folder.
        {{"test", "tests/a.toml"},
         {"result", "passed"},
         {"try", 3},
         {"test_run", "a3"},
         {"tries", {{{"try", 1}, {"result", "failed"}, {"test_run", "a1"}},
                    {{"try", 2}, {"result", "unknown"}, {"test_run", "a2"}}}}},
        // Only the last try failed; a failed try without its test run does not count.
        {{"test", "tests/b.toml"},
         {"result", "error"},
         {"try", 2},
         {"test_run", "b2"},
         {"tries", {{{"try", 1}, {"result", "failed"}}}}},
        // No test text.
        {{"result", "failed"}, {"test_run", "c1"}, {"variant", "eu"}},
        {{"test", "tests/d.toml"}, {"result", "cancelled"}, {"test_run", "d1"}}}}};
  // The third case has no test text: the folder name falls back to `case`, while the label keeps
  // the empty test and shows just the variant, ` [eu]`. The cancelled case is not a failure and
  // gives no target.
  EXPECT_EQ(failed_try_evidence_targets(run),
            (std::vector<EvidenceTarget>{{"tests/a.toml", "try-1", "a1", "tests/a.toml"},
                                         {"tests/a.toml", "try-2", "a2", "tests/a.toml"},
                                         {"tests/b.toml", std::nullopt, "b2", "tests/b.toml"},
                                         {"case", std::nullopt, "c1", " [eu]"}}));
  EXPECT_TRUE(failed_try_evidence_targets(Json{{"cases", "x"}}).empty());
}

TEST(EvidenceTargets, TestPathsFromTheAnswerStayInsideTheFolder) {
  const fs::path dir = "/out";
  EXPECT_EQ(evidence_target_dir(dir, {"tests/login.toml", "try-2", "t", "x"}), fs::path("/out/tests/login.toml/try-2"));
  // The list covers absolute paths, steps upwards, backslashes, an empty text and spellings such
  // as `a//b` and `./a`, which stay inside the folder but are not made of plain names. Backslashes
  // are refused although they are ordinary characters in a name on Linux.
  for (const std::string bad : {"/etc/cron.d", "../x", "tests/../../x", "C:\\x", "tests\\..\\..\\x", "", "a//b", "./a"}) {
    EXPECT_EQ(error_text([&] { evidence_target_dir(dir, {bad, std::nullopt, "t", "the case"}); }),
              "case the case: test " + hv::core::quoted(bad) + " is not a relative path of plain names")
        << bad;
  }
}

TEST(EvidenceFileNames, ByKindAndMediaType) {
  struct Case {
    Json part;
    std::string name;
  };
  // Trace, console and network are named by kind without the index, so an index of 1.5 does no
  // harm there. Frames get a folder and four places, in which the minus sign takes one: 7 gives
  // `0007` and -5 gives `-005`. Other kinds start with the index, 0 when it is missing. The media
  // type is compared with its case, so `IMAGE/PNG` ends in `.bin`.
  const std::vector<Case> cases = {
      {{{"idx", 0}, {"kind", "trace"}, {"media_type", "application/zip"}}, "trace.bin"},
      {{{"idx", 1}, {"kind", "console"}, {"media_type", "text/plain"}}, "console.txt"},
      {{{"idx", 2}, {"kind", "network"}, {"media_type", "application/json"}}, "network.json"},
      {{{"idx", 7}, {"kind", "frame"}, {"media_type", "image/png"}}, "frames/0007.png"},
      {{{"idx", -5}, {"kind", "frame"}, {"media_type", "image/jpeg"}}, "frames/-005.jpg"},
      {{{"idx", 8}, {"kind", "screenshot"}, {"media_type", "image/png"}}, "8-screenshot.png"},
      {{{"idx", 3}, {"media_type", "IMAGE/PNG"}}, "3-evidence.bin"},
      {{{"idx", 1.5}, {"kind", "trace"}}, "trace.bin"},
      {{{"kind", "x"}}, "0-x.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::evidence_file_name(c.part), c.name) << c.part;
  // A kind is one file name: a folder in it is refused like a way out of the folder.
  EXPECT_EQ(error_text([] { test::evidence_file_name(Json{{"idx", 4}, {"kind", "../../x"}}); }),
            "evidence part 4: kind \"../../x\" is not a file name");
  // `dom/snap` would stay inside the folder, yet it is refused as well, because a kind may not
  // choose a folder.
  EXPECT_EQ(error_text([] { test::evidence_file_name(Json{{"idx", 9}, {"kind", "dom/snap"}}); }),
            "evidence part 9: kind \"dom/snap\" is not a file name");
}

// Joins a scripted platform, a captured context and a temporary folder. The context's client talks
// to that platform and its working directory is the folder, so relative paths in a test end up
// there.
struct DownloadFixture {
  ApiFixture api;
  Capture cap;
  TempDir dir;
  DownloadFixture() {
    cap.ctx.client = api.client();
    cap.ctx.cwd = dir.path();
  }
};

TEST(SuiteRunDownload, JUnitReportAndEvidenceInThisOrder) {
  DownloadFixture f;
  // The old file is longer than the new answer, so writing over it in place would leave a tail
  // behind. The later comparison with `<html/>` holds only if the file was replaced as a whole.
  put(f.dir.path() / "report.html", "old report, longer than the new one");
  // The run id `r/1` must arrive encoded; a plain slash would ask for a route that has no answer
  // here.
  f.api.platform.on("GET", "/api/v1/suite-runs/r%2F1/junit", Answer::text("<testsuites/>", 200, "application/xml"));
  f.api.platform.on("GET", "/api/v1/suite-runs/r%2F1/report", Answer::text("<html/>", 200, "text/html"));
  f.api.platform.on("GET", "/api/v1/test-runs/a1",
                    Answer::json({{"evidence", {{{"idx", 0}, {"kind", "trace"}, {"media_type", "application/zip"}},
                                                {{"idx", 7}, {"kind", "frame"}, {"media_type", "image/png"}}}}}));
  f.api.platform.on("GET", "/api/v1/test-runs/a1/evidence/0", Answer::text("TRACE"));
  // The evidence is asked for by its `idx` of 7, not by its position in the list, which is 1.
  f.api.platform.on("GET", "/api/v1/test-runs/a1/evidence/7", Answer::text("PNG"));
  // The second failed try has no evidence member, which must not be an error.
  f.api.platform.on("GET", "/api/v1/test-runs/a2", Answer::json(Json::object()));
  // `tests/a.toml` failed twice, so its evidence is split into `try-1` and `try-2`. `tests/b.toml`
  // passed, and no answer is scripted for its test run b1: asking for it would end the downloads
  // with an error.
  const Json run{{"id", "r/1"},
                 {"cases",
                  {{{"test", "tests/a.toml"},
                    {"result", "failed"},
                    {"try", 2},
                    {"test_run", "a2"},
                    {"tries", {{{"try", 1}, {"result", "failed"}, {"test_run", "a1"}}}}},
                   {{"test", "tests/b.toml"}, {"result", "passed"}, {"test_run", "b1"}}}}};
  SuiteRunDownloads d;
  suite_run_download(fs::path("out/results.xml"), fs::path("report.html"), fs::path("ev"), f.cap.ctx, "r/1", run, d);
  const fs::path root = f.dir.path();
  EXPECT_EQ(d.junit_file, root / "out/results.xml");
  EXPECT_EQ(d.report_file, root / "report.html");
  // The record lists files, not folders, so the second try leaves no trace in it although its
  // folder is made.
  EXPECT_EQ(d.evidence_files, (std::vector<fs::path>{root / "ev/tests/a.toml/try-1/trace.bin",
                                                     root / "ev/tests/a.toml/try-1/frames/0007.png"}));
  EXPECT_EQ(get(root / "out/results.xml"), "<testsuites/>");
  EXPECT_EQ(get(root / "report.html"), "<html/>");
  EXPECT_EQ(get(root / "ev/tests/a.toml/try-1/frames/0007.png"), "PNG");
  // A test run without evidence still gets its folder.
  EXPECT_TRUE(fs::is_directory(root / "ev/tests/a.toml/try-2"));

  const Json printed = with_download_members(run, d);
  EXPECT_EQ(printed.at("junit_file"), (root / "out/results.xml").string());
  EXPECT_EQ(printed.at("evidence_files").size(), 2u);
  // The report is left unset here, and no line or gap may appear for it.
  EXPECT_EQ(wrote_lines(SuiteRunDownloads{root / "j.xml", std::nullopt, {root / "e"}}),
            "wrote " + (root / "j.xml").string() + "\nwrote " + (root / "e").string() + "\n");
  // Nothing downloaded must mean no member, so that a reader of the JSON can tell this from files
  // that were written.
  EXPECT_FALSE(with_download_members(run, SuiteRunDownloads{}).contains("evidence_files"));
}

// The first failure ends the downloads; what was written before it is kept. After a run, the
// failure names the file it was for and how to get it again.
TEST(SuiteRunDownload, FirstFailureEndsItKeepingWhatWasWritten) {
  DownloadFixture f;
  const fs::path root = f.dir.path();
  // The test path climbs out of the folder. That matters only in the calls that ask for evidence;
  // the others do not look at the cases.
  const Json run{{"id", "r1"}, {"cases", {{{"test", "../../escape"}, {"result", "failed"}, {"test_run", "t1"}}}}};
  // What the failure of a download after the run says.
  auto after_run = [&](const std::optional<fs::path>& junit, const std::optional<fs::path>& report,
                       const std::optional<fs::path>& evidence, SuiteRunDownloads& written) {
    try {
      suite_run_download(junit, report, evidence, f.cap.ctx, "r1", run, written);
    } catch (const hv::Error& e) {
      // `written` is passed on just as the failed download left it, since the message picks the
      // file from what is missing there.
      const ErrorWithHint said = result_file_not_written(f.cap.ctx, junit, report, evidence, written, "r1", e);
      // The message already holds the reason as text, and no cause may hang on the error beside
      // it.
      EXPECT_EQ(said.cause(), nullptr);
      return said.full() + "\n" + said.hint();
    }
    return std::string("written");
  };
  // The JUnit download is refused: the report is not asked for.
  SuiteRunDownloads written;
  // No answer is scripted for the JUnit file yet, so the platform replies with 404 and its text
  // ends up in the message.
  EXPECT_EQ(after_run(fs::path("j.xml"), fs::path("r.html"), std::nullopt, written),
            "the JUnit file " + (root / "j.xml").string() +
                " of suite run r1 was not written: 404 no scripted answer for GET /api/v1/suite-runs/r1/junit\n"
                "get it again with `halvornctl suite run-show r1 --junit FILE`");
  // The order matters: an empty request list shows that the error stopped the downloads before the
  // report.
  EXPECT_TRUE(f.api.platform.requests("GET", "/api/v1/suite-runs/r1/report").empty());
  EXPECT_FALSE(written.junit_file.has_value());
  // The JUnit file written, then the report cut short: the first is kept, the second named.
  f.api.platform.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<x/>"));
  // The status is 200 and part of the body arrives before the connection drops, so a good status
  // alone must not count as a finished file.
  f.api.platform.on("GET", "/api/v1/suite-runs/r1/report", Answer::dropped("<html>", 200));
  // The record is cleared between calls. A path kept from an earlier one would count as written in
  // the next and make the message name the wrong file.
  written = {};
  EXPECT_TRUE(after_run(fs::path("j.xml"), fs::path("r.html"), std::nullopt, written)
                  .starts_with("the report " + (root / "r.html").string() + " of suite run r1 was not written: "));
  EXPECT_EQ(written.junit_file, root / "j.xml");
  EXPECT_EQ(get(root / "j.xml"), "<x/>");
  // The part of the report that did arrive must not be left at its path.
  EXPECT_FALSE(fs::exists(root / "r.html"));
  // A test path that leaves the folder is refused before any download.
  written = {};
  // The JUnit file succeeds again here, so the failure falls to the evidence. The message has two
  // levels: the evidence folder first, then the case with its refused test path.
  EXPECT_EQ(after_run(fs::path("j.xml"), std::nullopt, fs::path("ev"), written),
            "the evidence of suite run r1 was not all written into " + (root / "ev").string() +
                ": case ../../escape: test \"../../escape\" is not a relative path of plain names\n"
                "get it again with `halvornctl suite run-show r1 --evidence DIR`");
  EXPECT_TRUE(f.api.platform.requests("GET", "/api/v1/test-runs/t1").empty());
  // Even the evidence folder itself is missing, as the paths are checked before it would be made.
  EXPECT_FALSE(fs::exists(root / "ev"));
  // A file where a folder must go: the system's error, naming that file.
  put(root / "file", "x");
  // This call skips result_file_not_written, so the bare error is seen. It names `file`, the part
  // of the path that is in the way, and not `file/j.xml`.
  EXPECT_EQ(error_text([&] {
              suite_run_download(fs::path("file/j.xml"), std::nullopt, std::nullopt, f.cap.ctx, "r1", run, written);
            }),
            (root / "file").string() + ": Not a directory (os error 20)");
}

// Before a run is started, every result file it is to go into is checked: what could not take it
// is refused as a mistake in the command line, naming the option, the path and what is wrong.
TEST(ResultTargets, WhatCannotTakeAResultIsRefusedBeforeTheRun) {
  DownloadFixture f;
  const fs::path root = f.dir.path();
  put(root / "file", "x");
  put(root / "old.xml", "old");
  fs::create_directories(root / "folder");
  // The link points to an ordinary file that could be written, so a refusal can come from the link
  // alone.
  fs::create_symlink(root / "old.xml", root / "link.xml");
  // Each row is one call. The first two are accepted: missing folders may be made later, and an
  // existing file or folder may be used. In the others the message gives the path as typed after
  // the option, then the full path of what is in the way, which for `file/a/r.html` is `file`.
  const struct {
    std::optional<fs::path> junit, report, evidence;
    std::string refusal;  // "" when accepted
  } cases[] = {
      {fs::path("j.xml"), fs::path("new/deeper/r.html"), fs::path("ev/new"), ""},
      {fs::path("old.xml"), std::nullopt, fs::path("folder"), ""},
      {fs::path("file/j.xml"), std::nullopt, std::nullopt,
       "--junit file/j.xml cannot be written: " + (root / "file").string() + ": Not a directory (os error 20)"},
      {std::nullopt, fs::path("file/a/r.html"), std::nullopt,
       "--report file/a/r.html cannot be written: " + (root / "file").string() + ": Not a directory (os error 20)"},
      {fs::path("folder"), std::nullopt, std::nullopt,
       "--junit folder cannot be written: " + (root / "folder").string() + ": Is a directory (os error 21)"},
      {fs::path("link.xml"), std::nullopt, std::nullopt,
       "--junit link.xml cannot be written: " + (root / "link.xml").string() +
           ": refusing to write through a symbolic link"},
      {std::nullopt, std::nullopt, fs::path("file"),
       "--out file cannot be written: " + (root / "file").string() + ": Not a directory (os error 20)"},
      {std::nullopt, std::nullopt, fs::path("file/ev"),
       "--out file/ev cannot be written: " + (root / "file").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    // Names the row in a failed check, with a dash for an option that was not given.
    const std::string what = c.junit.value_or("-").string() + " " + c.report.value_or("-").string() + " " +
                             c.evidence.value_or("-").string();
    try {
      // No option name is passed for the evidence, so the default `--out` appears in the messages.
      check_result_targets(f.cap.ctx, c.junit, c.report, c.evidence);
      // Getting here means the targets were accepted, which is right for rows without a refusal
      // text. Errors of another type than UsageError are not caught and fail the test.
      EXPECT_EQ(c.refusal, "") << what;
    } catch (const hv::UsageError& e) {
      EXPECT_EQ(e.full(), c.refusal) << what;
    }
  }
  // Nothing was made on the way.
  EXPECT_FALSE(fs::exists(root / "new"));
  // The check must leave the disk as it was: the first row accepted `ev/new` and
  // `new/deeper/r.html`, and neither parent folder may exist now.
  EXPECT_FALSE(fs::exists(root / "ev"));
}

TEST(ResultTargets, AFolderOnAReadOnlyFileSystemOrOfAnotherUserIsRefused) {
  // Permission bits do not normally stop root, so the read-only case needs a real mount and the
  // other case a change of user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a folder read-only and run another user";
  DownloadFixture f;
  const fs::path root = f.dir.path();
  // Made before the mount, because afterwards nothing can be created below `ro`.
  fs::create_directories(root / "ro" / "ev");
  hv::test::ReadOnlyMount read_only(root / "ro");
  // A machine may not allow the mount even for root; the text it returns is then the reason for
  // skipping.
  if (const std::string why = read_only.mount(); !why.empty()) GTEST_SKIP() << why;
  // The four pairs cover a file and a folder, each with its parent or itself present and then with
  // a `new` that does not exist.
  for (const auto& [junit, evidence] : {std::pair<std::optional<fs::path>, std::optional<fs::path>>{
                                            fs::path("ro/j.xml"), std::nullopt},
                                        {fs::path("ro/new/j.xml"), std::nullopt},
                                        {std::nullopt, fs::path("ro/ev")},
                                        {std::nullopt, fs::path("ro/new")}}) {
    const std::string option = junit ? "--junit " + junit->string() : "--out " + evidence->string();
    const std::string folder = (root / (junit ? junit->parent_path() : *evidence)).string();
    // A folder that is missing cannot be tested itself, so the error names the nearest one that
    // exists: `ro/new` gives `ro`, while `ro/ev` gives itself.
    const std::string failing = folder.find("new") != std::string::npos ? (root / "ro").string() : folder;
    // (The names are captured by copy: clang 14 captures no structured binding.)
    EXPECT_EQ(error_text([&, junit = junit, evidence = evidence] {
                check_result_targets(f.cap.ctx, junit, std::nullopt, evidence);
              }),
              option + " cannot be written: " + failing + ": Read-only file system (os error 30)");
  }
  // A folder of root's that another user may not write to.
  fs::create_directories(root / "roots");
  // The other user must be able to pass through the temporary folder. Without this the error could
  // come from there and not from `roots`.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Others may read and enter the folder but not write, which is exactly what a result file would
  // need.
  fs::permissions(root / "roots", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string expected =
      "--report roots/r.html cannot be written: " + (root / "roots").string() + ": Permission denied (os error 13)";
  EXPECT_EQ(hv::test::run_as({65534, 65534, {}},
                             [&] {
                               // The comparison is made inside the call under the other user and
                               // comes back as a number: 0 for the expected text, 1 for a
                               // different one.
                               return error_text([&] {
                                        check_result_targets(f.cap.ctx, std::nullopt, fs::path("roots/r.html"),
                                                             std::nullopt);
                                      }) == expected
                                          ? 0
                                          : 1;
                             }),
            0);
}

}  // namespace
}  // namespace hv::cmd::suite

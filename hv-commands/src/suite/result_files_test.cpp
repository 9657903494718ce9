#include "suite/result_files.hpp"
#include "synthetic/test.hpp"

#include <gtest/gtest.h>

#include "hv/test/api_fixture.hpp"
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
  EXPECT_EQ(error_text([] { test::evidence_file_name(Json{{"idx", 9}, {"kind", "dom/snap"}}); }),
            "evidence part 9: kind \"dom/snap\" is not a file name");
}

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
  put(f.dir.path() / "report.html", "old report, longer than the new one");
  f.api.platform.on("GET", "/api/v1/suite-runs/r%2F1/junit", Answer::text("<testsuites/>", 200, "application/xml"));
  f.api.platform.on("GET", "/api/v1/suite-runs/r%2F1/report", Answer::text("<html/>", 200, "text/html"));
  f.api.platform.on("GET", "/api/v1/test-runs/a1",
                    Answer::json({{"evidence", {{{"idx", 0}, {"kind", "trace"}, {"media_type", "application/zip"}},
                                                {{"idx", 7}, {"kind", "frame"}, {"media_type", "image/png"}}}}}));
  f.api.platform.on("GET", "/api/v1/test-runs/a1/evidence/0", Answer::text("TRACE"));
  f.api.platform.on("GET", "/api/v1/test-runs/a1/evidence/7", Answer::text("PNG"));
  f.api.platform.on("GET", "/api/v1/test-runs/a2", Answer::json(Json::object()));
  const Json run{{"id", "r/1"},
                 {"cases",
                  {{{"test", "tests/a.toml"},
                    {"result", "failed"},
                    {"try", 2},
                    {"test_run", "a2"},
                    {"tries", {{{"try", 1}, {"result", "failed"}, {"test_run", "a1"}}}}},
                   {{"test", "tests/b.toml"}, {"result", "passed"}, {"test_run", "b1"}}}}};
  const SuiteRunDownloads d =
      suite_run_download(fs::path("out/results.xml"), fs::path("report.html"), fs::path("ev"), f.cap.ctx, "r/1", run);
  const fs::path root = f.dir.path();
  EXPECT_EQ(d.junit_file, root / "out/results.xml");
  EXPECT_EQ(d.report_file, root / "report.html");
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
  EXPECT_EQ(wrote_lines(SuiteRunDownloads{root / "j.xml", std::nullopt, {root / "e"}}),
            "wrote " + (root / "j.xml").string() + "\nwrote " + (root / "e").string() + "\n");
  EXPECT_FALSE(with_download_members(run, SuiteRunDownloads{}).contains("evidence_files"));
}

TEST(SuiteRunDownload, FirstFailureEndsIt) {
  DownloadFixture f;
  const Json run{{"id", "r1"}, {"cases", {{{"test", "../../escape"}, {"result", "failed"}, {"test_run", "t1"}}}}};
  // The JUnit download is refused: the report is not asked for.
  EXPECT_NE(error_text([&] { suite_run_download(fs::path("j.xml"), fs::path("r.html"), std::nullopt, f.cap.ctx, "r1", run); })
                .find("404"),
            std::string::npos);
  EXPECT_TRUE(f.api.platform.requests("GET", "/api/v1/suite-runs/r1/report").empty());
  // A test path that leaves the folder is refused before any download.
  EXPECT_EQ(error_text([&] { suite_run_download(std::nullopt, std::nullopt, fs::path("ev"), f.cap.ctx, "r1", run); }),
            "case ../../escape: test \"../../escape\" is not a relative path of plain names");
  EXPECT_TRUE(f.api.platform.requests("GET", "/api/v1/test-runs/t1").empty());
  EXPECT_FALSE(fs::exists(f.dir.path() / "ev"));
  // A file where a folder must go: the system's error, naming that file.
  put(f.dir.path() / "file", "x");
  f.api.platform.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<x/>"));
  EXPECT_EQ(error_text([&] { suite_run_download(fs::path("file/j.xml"), std::nullopt, std::nullopt, f.cap.ctx, "r1", run); }),
            (f.dir.path() / "file").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace hv::cmd::suite

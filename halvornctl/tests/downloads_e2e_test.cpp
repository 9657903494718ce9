// Downloads reach their files as they arrive, never held in memory: one that never ends stops
// at its bound with the memory of a small command, and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDownloadBytes = std::size_t{1} << 30;

// A body of a terabyte, made while it is sent: to the client, one that never ends.
Answer endless_bytes() {
  Answer answer = Answer::repeated_json("", std::string(1 << 16, 'z'), std::size_t{1} << 24, "");
  answer.headers = {{"Content-Type", "application/octet-stream"}};
  return answer;
}

class DownloadsE2e : public PlatformE2e {
 protected:
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DownloadsE2e, ADownloadThatNeverEndsStopsAtItsBoundHoldingNoneOfIt) {
  // A bundle written beside its file, an archive kept in a scratch file before it is unpacked.
  platform_.on("GET", "/api/v1/hosts/web-1", Answer::json({{"agents", {{{"id", "e1"}, {"kind", "elastic-agent"}}}}}));
  platform_.on("GET", "/api/v1/agents/e1/diagnostics",
               Answer::json({{"items", {{{"action_id", "d-1"}, {"file_name", "bundle.zip"}}}}}));
  platform_.on("GET", "/api/v1/agents/e1/diagnostics/d-1/bundle", endless_bytes());
  platform_.on("GET", "/api/v1/spec/revisions/7/archive", endless_bytes());
  const struct {
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {{"agent", "diagnostics", "download", "web-1", "d-1"}, "/api/v1/agents/e1/diagnostics/d-1/bundle"},
      {{"spec", "pull", "wc", "--revision", "7"}, "/api/v1/spec/revisions/7/archive"},
  };
  fs::create_directories(dir_.path() / "tmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunOptions opt = options(dir_.path());
    opt.env["TMPDIR"] = (dir_.path() / "tmp").string();
    const RunResult r = run_program(c.args, opt);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: GET " + platform_.http_url() + c.path + ": the answer is larger than " +
                         std::to_string(kDownloadBytes) + " bytes\n");
    // A download held whole would take its gigabyte; the command takes what a small one does.
    EXPECT_LT(r.peak_rss_kib, 256 * 1024) << "peak " << r.peak_rss_kib << " KiB";
    EXPECT_EQ(platform_.requests("GET", c.path).size(), 1u);
  }
  // Nothing is left: no bundle, no temporary beside it, no working copy, no scratch file.
  EXPECT_EQ(names_in(dir_.path() / "tmp"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_.path() / "bundle.zip"));
  EXPECT_FALSE(fs::exists(dir_.path() / "wc" / ".halvorn"));
  for (const std::string& name : names_in(dir_.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

}  // namespace
}  // namespace hv::test

// `platform catalog import` following the operation a 202 answer starts, with a fake sleeper.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/api_fixture.hpp"
#include "hv/cmd/cli_def.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

using hv::core::Json;
using testing::Answer;

// A command context wired to the fixture's client, with its own temporary directory and captured
// output. The flag chooses JSON or text output.
struct ImportFixture : testing::ApiFixture {
  testing::TempDir dir;
  testing::Capture capture;

  explicit ImportFixture(bool json) : capture(json) {
    capture.ctx.client = client();
    // Makes the relative name "b.bundle" in the tests resolve to the file written below.
    capture.ctx.cwd = dir.path();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before a test runs the import.
    std::ofstream(dir.path() / "b.bundle", std::ios::binary) << "bundle";
  }
  // Goes through the root definition and the bound handler, so parsing and dispatch are tested
  // along with the import.
  std::uint8_t run(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"halvornctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    const Cli cli = Cli::from_parse_result(hv::core::cli::parse(Cli::definition(), argv));
    return cli.command.run(capture.ctx);
  }
};

TEST(PlatformCatalogImport, A202AnswerIsFollowedToItsEndAndOnlySuccessSucceeds) {
  struct Case {
    Json end;
    // Otherwise the text expected right after the bundle's path in the error.
    std::string error;  // empty: exit code 0
  };
  const std::vector<Case> cases = {
      {{{"id", "op-1"}, {"state", "succeeded"}}, ""},
      {{{"id", "op-1"}, {"state", "failed"}, {"error", {{"detail", "bad signature"}}}}, " failed: bad signature"},
      {{{"id", "op-1"}, {"state", "cancelled"}}, " cancelled"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the requests, pauses and output of one case out of the
    // next.
    ImportFixture fx(true);
    fx.platform.on("POST", "/api/v1/platform/catalog/bundles",
                   Answer::json({{"id", "op-1"}, {"kind", "import"}, {"state", "running"}}, 202));
    // Two records are scripted, running and then the end, which goes with the two pauses expected
    // below.
    fx.platform.operation("op-1", {{{"id", "op-1"}, {"kind", "import"}, {"state", "running"}}, c.end});
    if (c.error.empty()) {
      EXPECT_EQ(fx.run({"platform", "catalog", "import", "b.bundle"}), 0);
    } else {
      try {
        fx.run({"platform", "catalog", "import", "b.bundle"});
        // Without this, a run that returned normally would let a failing case pass unnoticed.
        ADD_FAILURE() << "no error for " << c.end;
      } catch (const hv::Error& e) {
        EXPECT_EQ(e.full(), "catalog import of " + (fx.dir.path() / "b.bundle").string() + c.error);
      }
    }
    // JSON mode shows the final record either way.
    EXPECT_EQ(hv::core::parse_json(fx.capture.text()), c.end);
    EXPECT_EQ(fx.pauses(), (std::vector<long long>{2000, 2000}));
  }
}

TEST(PlatformCatalogImport, OnlyA202WithAnOperationIdIsFollowed) {
  // 200 with an id, 202 without one, 202 with a body that is not JSON: no poll.
  const std::vector<Answer> answers = {Answer::json({{"id", "op-1"}, {"state", "running"}}, 200),
                                       Answer::json({{"state", "running"}}, 202), Answer::text("accepted", 202)};
  for (const Answer& answer : answers) {
    ImportFixture fx(false);
    fx.platform.on("POST", "/api/v1/platform/catalog/bundles", answer);
    EXPECT_EQ(fx.run({"platform", "catalog", "import", "b.bundle"}), 0);
    EXPECT_EQ(fx.capture.text(), "imported " + (fx.dir.path() / "b.bundle").string() + "\n");
    // Just the POST itself; a single poll would make it two.
    EXPECT_EQ(fx.platform.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace hv::cmd

// `spec pull` and `rebase` run as the built program against the platform double: a pull into
// a new directory, the refusal to pull over local changes, and a rebase that leaves a
// conflict.
#include <gtest/gtest.h>

#include <map>

#include "hv/cmd/workcopy/store.hpp"
#include "hv/test/platform_double.hpp"
#include "hv/test/revision_archive.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::get;
using hv::test::put;
using hv::test::revision_archive;
using hv::test::RunResult;

class PullRebaseE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  void serve(std::int64_t latest, const std::map<std::string, std::string>& files) {
    platform_.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", latest}}));
    platform_.on("GET", "/api/v1/spec/revisions/" + std::to_string(latest) + "/archive",
                 Answer::text(revision_archive(files), 200, "application/gzip"));
  }
};

TEST_F(PullRebaseE2e, PullThenRefuseToPullOverAnEdit) {
  const std::map<std::string, std::string> files = {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}};
  serve(7, files);
  RunResult r = run({"spec", "pull", "wc"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "r7: 2 files in " + root().string() + "\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/7/archive"}));
  for (const auto& requested : platform_.requests()) EXPECT_EQ(requested.header("authorization"), "Bearer hvt_test");
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 1\n");
  EXPECT_EQ(get(root() / ".halvorn" / "base" / "routes" / "r.toml"), "r = 1\n");
  EXPECT_EQ(get(root() / ".halvorn" / "base.json"), "{\n  \"revision\": 7\n}\n");

  put(root() / "layers" / "web.toml", "a = 2\n");
  platform_.clear_log();
  r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the working copy has 1 changed file(s); submit them, or use `halvornctl rebase`\n");
  EXPECT_TRUE(targets().empty());
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 2\n");
}

TEST_F(PullRebaseE2e, RebaseLeavesAConflictAndForgetsAClosedChangeSet) {
  hv::cmd::WorkingCopy wc =
      hv::cmd::write_checkout(root(), {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}}, 7);
  wc.base.change_set = hv::cmd::ChangeSetRef{"cs/7", 12, "open"};
  hv::cmd::write_base_info(wc);
  put(root() / "layers" / "web.toml", "a = 2\n");
  serve(8, {{"layers/web.toml", "a = 3\n"}, {"routes/r.toml", "r = 2\n"}});
  platform_.on("GET", "/api/v1/change-sets/cs%2F7", Answer::json({{"state", "closed"}, {"number", 12}}));

  RunResult r = run({"rebase"}, root() / "routes");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "rebased:       r7 \u2192 r8\n"
            "files updated: 2\n"
            "conflict: layers/web.toml\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest", "GET /api/v1/change-sets/cs%2F7",
                                                 "GET /api/v1/spec/revisions/8/archive"}));
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "<<<<<<< working copy\na = 2\n=======\na = 3\n>>>>>>> r8\n");
  EXPECT_EQ(get(root() / "routes" / "r.toml"), "r = 2\n");
  EXPECT_EQ(get(root() / ".halvorn" / "base.json"), "{\n  \"revision\": 8\n}\n");

  r = run({"rebase", "-o", "json"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\n  \"changed\": [],\n  \"conflicts\": [],\n  \"revision\": 8\n}\n");
}

}  // namespace

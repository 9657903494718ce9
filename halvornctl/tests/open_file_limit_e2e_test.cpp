// The commands that walk the working copy, run as the built program under a low limit on open
// files (`ulimit -n 64`): the walk sizes what it keeps open from the limit, on every thread.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;

class OpenFileLimitE2e : public hv::test::PlatformE2e {
 protected:
  // Runs the program in the working copy with at most `limit` descriptors open, the limit set
  // in the child before the program starts; with no stat cache or digests to trust, so that
  // both trees are walked whole.
  RunResult run_limited(const std::vector<std::string>& args, int limit = 64) {
    fs::remove(root() / ".halvorn" / "stat-cache");
    fs::remove(root() / ".halvorn" / "base-digests");
    hv::test::RunOptions opt = options(root());
    opt.program = "/bin/sh";
    std::vector<std::string> sh = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                   HALVORNCTL_BIN};
    sh.insert(sh.end(), args.begin(), args.end());
    return hv::test::run_program(sh, opt);
  }

  // Many folders of many files: enough that each walking thread reads far more files than
  // the limit.
  static std::map<std::string, std::string> wide_tree(const std::string& text) {
    std::map<std::string, std::string> tree;
    for (int d = 0; d < 40; ++d) {
      for (int f = 0; f < 50; ++f) {
        const std::string path = "d" + std::to_string(100 + d) + "/f" + std::to_string(100 + f) + ".toml";
        tree[path] = text;
      }
    }
    return tree;
  }
};

TEST_F(OpenFileLimitE2e, StatusDiffPreviewsAndRebaseWalkAtALowLimit) {
  hv::cmd::write_checkout(root(), wide_tree("a = 1\n"), 7);
  put(root() / "d120" / "f140.toml", "a = 2\n");

  // With no record of the base's digests, the offline commands say the base is unverified.
  const std::string unverified = "warning: the base r7 cannot be verified: ";
  RunResult r = run_limited({"status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(unverified)) << r.err;
  EXPECT_EQ(r.out, "base r7\nM d120/f140.toml  (1 syntax error(s))\n");

  r = run_limited({"diff", "--stat"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(unverified)) << r.err;
  EXPECT_NE(r.out.find("d120/f140.toml"), std::string::npos) << r.out;

  platform_.on("POST", "/api/v1/preview/validate", Answer::json({{"ok", true}}));
  r = run_limited({"-o", "json", "validate"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");

  std::map<std::string, std::string> r8 = wide_tree("a = 1\n");
  r8["d105/f105.toml"] = "a = 8\n";
  serve_revision(8, r8);
  r = run_limited({"rebase"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rebased:       r7 \u2192 r8\nfiles updated: 1\n");
  EXPECT_EQ(get(root() / "d105" / "f105.toml"), "a = 8\n");
  EXPECT_EQ(get(root() / "d120" / "f140.toml"), "a = 2\n");
}

}  // namespace

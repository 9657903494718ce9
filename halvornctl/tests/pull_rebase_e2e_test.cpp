// `spec pull` and `rebase` run as the built program against the platform double: a pull into
// a new directory, the refusal to pull over local changes, a rebase that leaves a conflict,
// and pulls stopped half way, finished by the next pull or carried on by a rebase.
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

const std::string kInterrupted =
    "error: a pull of r7 was interrupted; run `halvornctl spec pull` again to finish it\n";

// A first pull stopped half way (a folder stands where its last file goes) leaves a working
// copy that says so to status, diff and the previews, and that the next pull finishes.
TEST_F(PullRebaseE2e, AnInterruptedFirstPullIsFinishedByTheNext) {
  serve(7, {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}});
  fs::create_directories(root() / "routes" / "r.toml");
  RunResult r = run({"spec", "pull", "wc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: writing " + (root() / "routes" / "r.toml").string() + ": Is a directory (os error 21)\n");
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 1\n");

  platform_.clear_log();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"diff"}, {"validate"}, {"restore", "--revision", "7", "web.toml"}}) {
    r = run(args, root() / "layers");
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, kInterrupted) << args[0];
  }
  EXPECT_TRUE(targets().empty());

  fs::remove(root() / "routes" / "r.toml");
  r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "r7: 2 files in " + root().string() + "/.\n");
  EXPECT_EQ(get(root() / "routes" / "r.toml"), "r = 1\n");
  r = run({"status"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "base r7\nno changes\n");
}

// A pull from r7 to r8 stopped half way: status does not take the files it wrote for the
// user's changes; a file the user changed since is refused by name rather than overwritten;
// and rebase carries that change over, as it would any other, which ends the pull.
TEST_F(PullRebaseE2e, AnInterruptedPullNeverOverwritesAnEditMadeSince) {
  hv::cmd::write_checkout(root(), {{"layers/web.toml", "a = 1\nx\ny\nz\nb = 1\n"}, {"routes/r.toml", "r = 1\n"}}, 7);
  serve(8, {{"layers/web.toml", "a = 2\nx\ny\nz\nb = 1\n"}, {"routes/r.toml", "r = 2\n"}, {"tests/z.toml", "z = 2\n"}});
  fs::create_directories(root() / "tests" / "z.toml");
  RunResult r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: writing " + (root() / "." / "tests" / "z.toml").string() + ": Is a directory (os error 21)\n");
  r = run({"status"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: a pull of r8 was interrupted; run `halvornctl spec pull` again to finish it\n");

  // An edit of a file the pull had written.
  put(root() / "layers" / "web.toml", "a = 2\nx\ny\nz\nb = 5\n");
  fs::remove(root() / "tests" / "z.toml");
  platform_.clear_log();
  r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: cannot finish the interrupted pull of r8: 1 file(s) hold neither r7's text nor r8's: "
            "layers/web.toml; move them aside and run `halvornctl spec pull` again, or use `halvornctl rebase`\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/8/archive"}));
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 2\nx\ny\nz\nb = 5\n");
  EXPECT_FALSE(fs::exists(root() / "tests" / "z.toml"));

  r = run({"rebase"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "rebased:       r7 \u2192 r8\nfiles updated: 1\n");
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 2\nx\ny\nz\nb = 5\n");
  EXPECT_EQ(get(root() / "tests" / "z.toml"), "z = 2\n");
  r = run({"status"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  // (Its text is no spec document: the loader's one finding is counted.)
  EXPECT_EQ(r.out, "base r8\nM layers/web.toml  (1 syntax error(s))\n");
}

}  // namespace

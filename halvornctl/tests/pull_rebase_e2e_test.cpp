// `spec pull` and `rebase` run as the built program against the platform double: a pull into
// a new directory, the refusal to pull over local changes, a rebase that leaves a conflict,
// and pulls stopped half way, finished by the next pull or carried on by a rebase.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;

class PullRebaseE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
};

TEST_F(PullRebaseE2e, PullThenRefuseToPullOverAnEdit) {
  const std::map<std::string, std::string> files = {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}};
  serve_revision(7, files);
  RunResult r = run({"spec", "pull", "wc"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "r7: 2 files in " + root().string() + "\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/7/archive"}));
  for (const auto& requested : platform_.requests()) EXPECT_EQ(requested.header("authorization"), "Bearer hvt_test");
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 1\n");
  EXPECT_EQ(get(hv::cmd::pristine_dir(*hv::cmd::find_working_copy(root())) / "routes" / "r.toml"), "r = 1\n");
  EXPECT_EQ(get(root() / ".halvorn" / "base.json"), "{\n  \"revision\": 7\n}\n");

  put(root() / "layers" / "web.toml", "a = 2\n");
  platform_.clear_log();
  r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the working copy has 1 changed file(s); submit them, or use `halvornctl rebase`\n");
  // Before it refuses, the pull checks what it found changed against the base's own archive.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/7/archive"}));
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 2\n");
}

TEST_F(PullRebaseE2e, RebaseLeavesAConflictAndForgetsAClosedChangeSet) {
  hv::cmd::WorkingCopy wc =
      hv::cmd::write_checkout(root(), {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}}, 7,
                                {.change_set = hv::cmd::ChangeSetRef{"cs/7", 12, "open"}});
  put(root() / "layers" / "web.toml", "a = 2\n");
  serve_revision(8, {{"layers/web.toml", "a = 3\n"}, {"routes/r.toml", "r = 2\n"}});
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
  serve_revision(7, {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}});
  fs::create_directories(root() / "routes" / "r.toml");
  RunResult r = run({"spec", "pull", "wc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: 1 path(s) in the way of the pull of r7 were left as they are: routes/r.toml (a folder); move them "
            "aside and run `halvornctl spec pull` again\n");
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
  serve_revision(8, {{"layers/web.toml", "a = 2\nx\ny\nz\nb = 1\n"}, {"routes/r.toml", "r = 2\n"}, {"tests/z.toml", "z = 2\n"}});
  fs::create_directories(root() / "tests" / "z.toml");
  RunResult r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: 1 path(s) in the way of the pull of r8 were left as they are: tests/z.toml (a folder); move them "
            "aside and run `halvornctl spec pull` again\n");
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

// A pull from r3 to r4 stopped part way (killed), and the platform at r5 by the time the user rebases:
// the files the pull wrote merge from r4's text and take r5's, the files it removed or had not
// written yet are its own, and only the files the user changed can conflict, as they would
// after any pull. The rebase ends the pull.
TEST_F(PullRebaseE2e, ARebaseAfterAnInterruptedPullConflictsOnlyWhereTheUserChangedFiles) {
  auto revision = [](const std::string& n) {
    return std::map<std::string, std::string>{{"layers/a.toml", "a = " + n + "\nx\ny\nz\nb = 0\n"},
                                              {"layers/b.toml", "a = " + n + "\nx\ny\nz\nb = 0\n"},
                                              {"layers/c.toml", "a = " + n + "\nx\ny\nz\nb = 0\n"},
                                              {"routes/r.toml", "r = " + n + "\n"},
                                              {"zz/late.toml", "a = " + n + "\nx\ny\nz\nb = 0\n"}};
  };
  std::map<std::string, std::string> r3 = revision("3"), r4 = revision("4"), r5 = revision("5");
  r3["layers/gone.toml"] = "g = 3\n";  // r4 removes it, r5 brings it back
  r4["tests/z.toml"] = "z = 4\n";      // the file the pull stops at
  r5["layers/gone.toml"] = "g = 5\n";
  r5["tests/z.toml"] = "z = 5\n";
  hv::cmd::write_checkout(root(), r3, 3);
  serve_revision(4, r4);
  // Killed after its sixth working file: the removal of layers/gone.toml, then the files in path
  // order up to tests/z.toml.
  hv::test::RunOptions killed = options(root());
  killed.env["HALVORNCTL_TEST_KILL_AFTER_WRITES"] = "6";
  RunResult r = hv::test::run_program({"spec", "pull"}, killed);
  ASSERT_EQ(r.code, 128 + SIGKILL) << r.err;
  ASSERT_TRUE(fs::exists(root() / ".halvorn" / "pull.json"));
  // zz/late.toml still holds r3's text.
  ASSERT_EQ(get(root() / "routes" / "r.toml"), "r = 4\n");
  ASSERT_EQ(get(root() / "tests" / "z.toml"), "z = 4\n");
  ASSERT_EQ(get(root() / "zz" / "late.toml"), r3.at("zz/late.toml"));
  ASSERT_FALSE(fs::exists(root() / "layers" / "gone.toml"));

  // The user's changes since: the end of a file the pull wrote, and of one it had not reached.
  put(root() / "layers" / "b.toml", "a = 4\nx\ny\nz\nb = 9\n");
  put(root() / "zz" / "late.toml", "a = 3\nx\ny\nz\nb = 9\n");
  serve_revision(5, r5);
  platform_.clear_log();
  r = run({"rebase"}, root());
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rebased:       r3 \u2192 r5\nfiles updated: 7\nconflict: layers/b.toml\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/5/archive",
                                                 "GET /api/v1/spec/revisions/4/archive"}));
  for (const char* untouched : {"layers/a.toml", "layers/c.toml", "layers/gone.toml", "routes/r.toml", "tests/z.toml"})
    EXPECT_EQ(get(root() / untouched), r5.at(untouched)) << untouched;
  // The file the pull wrote and the user changed merges from r3's text, as before any pull.
  EXPECT_EQ(get(root() / "layers" / "b.toml"),
            "<<<<<<< working copy\na = 4\n=======\na = 5\n>>>>>>> r5\nx\ny\nz\nb = 9\n");
  EXPECT_EQ(get(root() / "zz" / "late.toml"), "a = 5\nx\ny\nz\nb = 9\n");
  EXPECT_FALSE(fs::exists(root() / ".halvorn" / "pull.json"));
  EXPECT_EQ(get(root() / ".halvorn" / "base.json"), "{\n  \"revision\": 5\n}\n");
  r = run({"status"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "base r5\nM layers/b.toml  (1 syntax error(s))\nM zz/late.toml  (1 syntax error(s))\n");
}

}  // namespace

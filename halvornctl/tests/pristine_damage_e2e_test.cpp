// What the built program believes of its working copy, against the platform double: a
// search-and-replace over the whole working copy (that also edits `.halvorn/base`) stays the
// user's change through every command; and what a stopped command left is finished, or reported,
// only as far as it still describes the files.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/test/platform_double.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;

// A layer owned by `owner`.
std::string layer(const std::string& name, const std::string& owner) {
  return "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"" + name + "\"\nowner = \"" + owner +
         "\"\n\n[spec]\nagentKind = \"telegraf\"\nprecedence = 10\nselector = {}\n";
}

class PristineDamageE2e : public hv::test::WorkingCopyE2e {
 protected:
  // `grep -rl OLD --include='*.toml' . | xargs sed -i s/OLD/NEW/`, run in `dir` as a user would.
  void replace_everywhere(const fs::path& dir, const std::string& from, const std::string& to) {
    hv::test::RunOptions opt;
    opt.program = "/bin/sh";
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    opt.cwd = dir;
    const RunResult r = hv::test::run_program(
        {"-c", "grep -rl --include='*.toml' " + from + " . | xargs sed -i s/" + from + "/" + to + "/"}, opt);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  fs::path pristine() const { return root() / ".halvorn" / "base"; }
};

// `sed -i` over the working copy edits a working file and its pristine file alike: status shows
// the user's change; diff cannot show it offline and says why; the next pull puts the pristine
// file right from the platform and keeps the edit (diff then shows it against the revision's
// text); a rebase carries it onto the next revision.
TEST_F(PristineDamageE2e, ASearchAndReplaceThatReachesThePristineTreeStaysTheUsersChange) {
  const Files r5 = {{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba")}};
  serve_revision(5, r5);
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  replace_everywhere(root(), "ops", "dev");
  ASSERT_EQ(get(pristine() / "layers" / "web.toml"), layer("web", "dev"));

  RunResult r = run({"status"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "base r5\nM layers/web.toml\n");
  const std::string damage = "1 file(s) of the pristine tree " + pristine().string() +
                             " do not match r5 as recorded: layers/web.toml";
  r = run({"diff"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + damage +
                       "; their changes are left out of the diff: run `halvornctl spec pull` to put them right\n");

  // The pull refuses to go over the change, and puts the pristine file right on its way out.
  platform_.clear_log();
  r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 1);
  // (The pull shows its folder as it was given: the working directory and ".".)
  EXPECT_EQ(r.err, "warning: 1 file(s) of the pristine tree " + (root() / "." / ".halvorn" / "base").string() +
                       " do not match r5 as recorded: layers/web.toml; put right from the platform\nerror: the working "
                       "copy has 1 changed file(s); submit them, or use `halvornctl rebase`\n");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/spec/revisions/5/archive"});
  EXPECT_EQ(get(pristine() / "layers" / "web.toml"), layer("web", "ops"));
  EXPECT_EQ(get(root() / "layers" / "web.toml"), layer("web", "dev"));
  EXPECT_EQ(run({"status"}, root()).out, "base r5\nM layers/web.toml\n");
  r = run({"diff"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("-owner = \"ops\"\n+owner = \"dev\"\n"), std::string::npos) << r.out;

  // Damage found by the rebase itself: the base text is taken from the platform and the damage
  // named; the edit is merged onto the next revision.
  replace_everywhere(root(), "dba", "sre");
  serve_revision(6, {{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba") + "# r6\n"}});
  r = run({"rebase"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "warning: 1 file(s) of the pristine tree " + pristine().string() +
                       " do not match r5 as recorded: layers/db.toml; the rebase puts them right\n");
  EXPECT_EQ(get(root() / "layers" / "web.toml"), layer("web", "dev"));
  EXPECT_EQ(get(root() / "layers" / "db.toml"), layer("db", "sre") + "# r6\n");
  EXPECT_EQ(hv::cmd::walk_spec_files(pristine()),
            (Files{{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba") + "# r6\n"}}));
  EXPECT_EQ(run({"status"}, root()).out, "base r6\nM layers/db.toml\nM layers/web.toml\n");
}

// A rebase stopped once its new base was recorded, finished by another command (here a pull
// that then refuses the conflicted file): run later, `rebase` reports what it did only as far as
// the files still hold it, so a conflict resolved since is no longer reported (nor exit 3).
TEST_F(PristineDamageE2e, AStoppedRebasesReportOutlivesNothingItDescribes) {
  const Files r7 = {{"layers/a.toml", "a = 7\n"}, {"tests/t.toml", "t = 7\n"}};
  const Files r8 = {{"layers/a.toml", "a = 8\n"}, {"tests/t.toml", "t = 8\n"}};
  for (const bool resolved : {false, true}) {
    SCOPED_TRACE(resolved ? "the conflict resolved since" : "the conflict still there");
    fs::remove_all(root());
    hv::cmd::write_checkout(root(), r7, 7);
    put(root() / "layers" / "a.toml", "a = mine\n");
    serve_revision(8, r8);
    hv::test::RunOptions opt = options(root());
    // (Two texts and the record of digests staged, the record of the change, then a text put.)
    opt.env["HALVORNCTL_TEST_KILL_AFTER_BASE_WRITES"] = "5";
    ASSERT_EQ(hv::test::run_program({"rebase"}, opt).code, 128 + SIGKILL);
    RunResult r = run({"spec", "pull"}, root());
    ASSERT_EQ(r.err, "error: the working copy has 1 changed file(s); submit them, or use `halvornctl rebase`\n");
    if (resolved) put(root() / "layers" / "a.toml", "a = 8\n# mine\n");
    r = run({"rebase"}, root());
    EXPECT_EQ(r.err, "");
    if (resolved) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, "rebased:       r7 \u2192 r8\nfiles updated: 1\n");
    } else {
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.out, "rebased:       r7 \u2192 r8\nfiles updated: 2\nconflict: layers/a.toml\n");
    }
    EXPECT_EQ(run({"rebase"}, root()).out, "already at the latest revision r8\n");
  }
}

// A pull from r1 to r2, which turns the folder conf/d.toml into a file, stopped right after it
// removed the folder's file and before the folders it emptied (one, two or three of them): `rebase`,
// or the pull run again, finishes the removal as the pull's own (it never names the empty folders
// as the user's, in its way) and ends with r2's files.
TEST_F(PristineDamageE2e, AStoppedPullsRemovalOfAFolderIsFinishedAtAnyDepth) {
  const Files r2 = {{"conf/d.toml", "d = 2\n"}, {"layers/a.toml", "a = 2\n"}};
  for (const std::string inside : {"", "sub/", "sub/deeper/"}) {
    for (const char* finisher : {"rebase", "spec pull"}) {
      SCOPED_TRACE(inside + " " + finisher);
      const Files r1 = {{"conf/d.toml/" + inside + "x.toml", "x = 1\n"}, {"layers/a.toml", "a = 1\n"}};
      fs::remove_all(root());
      hv::cmd::write_checkout(root(), r1, 1);
      serve_revision(2, r2);
      hv::test::RunOptions opt = options(root());
      opt.env["HALVORNCTL_TEST_KILL_AFTER_WRITES"] = "1";
      ASSERT_EQ(hv::test::run_program({"spec", "pull"}, opt).code, 128 + SIGKILL);
      ASSERT_EQ(hv::test::working_files(root()),
                (Files{{"conf/d.toml/" + inside, ""}, {"layers/a.toml", "a = 1\n"}}));

      const RunResult r = std::string(finisher) == "rebase" ? run({"rebase"}, root()) : run({"spec", "pull"}, root());
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (std::string(finisher) == "rebase") EXPECT_EQ(r.out, "rebased:       r1 \u2192 r2\nfiles updated: 2\n");
      EXPECT_EQ(hv::test::working_files(root()), r2);
      EXPECT_EQ(run({"status"}, root()).out, "base r2\nno changes\n");
    }
  }
}

// The record of the base's digests removed (or another revision's: an accelerator damaged), then
// a search-and-replace that also reaches the pristine tree: no reader vouches for the tree as it
// stands (status says the base cannot be verified), and the next writer makes the record again
// from the platform's archive of the base revision: a pull of that revision or of another, and a
// rebase, each keep the edit as the user's.
TEST_F(PristineDamageE2e, ASearchAndReplaceAfterTheRecordWentIsNotLost) {
  const Files r5 = {{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba")}};
  const Files r6 = {{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba") + "# r6\n"}};
  const std::vector<std::vector<std::string>> writers = {
      {"spec", "pull", "--revision", "5"}, {"spec", "pull", "--revision", "6"}, {"rebase"}};
  for (const std::vector<std::string>& writer : writers) {
    SCOPED_TRACE(writer.back());
    fs::remove_all(root());
    serve_revision(5, r5);
    serve_revision(6, r6);
    ASSERT_EQ(run({"spec", "pull", "--revision", "5", "wc"}).code, 0);
    fs::remove(root() / ".halvorn" / "base-digests");
    replace_everywhere(root(), "ops", "dev");

    RunResult r = run({"status"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the base r5 cannot be verified"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "base-digests"));

    r = run(writer, root());
    // (A pull shows its folder as it was given: the working directory and ".".)
    const fs::path shown = writer.front() == "rebase" ? root() : root() / ".";
    const std::string remade = "warning: the record of r5's digests " + (shown / ".halvorn" / "base-digests").string() +
                               " is missing; made again from the platform's r5\n";
    EXPECT_EQ(r.err.substr(0, remade.size()), remade) << r.err;
    EXPECT_EQ(r.code, writer.front() == "rebase" ? 0 : 1) << r.err;
    EXPECT_EQ(get(root() / "layers" / "web.toml"), layer("web", "dev"));
    r = run({"status"}, root());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("base r") + (writer.front() == "rebase" ? "6" : "5") + "\nM layers/web.toml\n");
  }
}

// A record that lies (another text's digest for an untouched file, sealed as a whole record is):
// the pull of the revision already there and the rebase each find it false against the platform's
// archive, make it again from that archive and go on: nothing refused, no conflict written.
TEST_F(PristineDamageE2e, ARecordThatLiesIsNotBelievedOverTheArchive) {
  const Files r5 = {{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba")}};
  const Files r6 = {{"layers/web.toml", layer("web", "ops") + "# r6\n"}, {"layers/db.toml", layer("db", "dba")}};
  Files lie = r5;
  lie["layers/web.toml"] = layer("web", "lie");
  hv::cmd::write_checkout(dir_.path() / "liar", lie, 5);
  for (const char* writer : {"spec pull", "rebase"}) {
    SCOPED_TRACE(writer);
    fs::remove_all(root());
    hv::cmd::write_checkout(root(), r5, 5);
    fs::copy_file(dir_.path() / "liar" / ".halvorn" / "base-digests", root() / ".halvorn" / "base-digests",
                  fs::copy_options::overwrite_existing);
    fs::remove(root() / ".halvorn" / "stat-cache");
    serve_revision(5, r5, std::string(writer) == "spec pull");
    if (std::string(writer) == "rebase") serve_revision(6, r6);
    // (Offline nothing tells the lie from an edit.)
    EXPECT_EQ(run({"status"}, root()).out, "base r5\nM layers/web.toml\n");

    const RunResult r = std::string(writer) == "rebase" ? run({"rebase"}, root()) : run({"spec", "pull"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    const fs::path shown = std::string(writer) == "rebase" ? root() : root() / ".";
    EXPECT_EQ(r.err, "warning: the record of r5's digests " + (shown / ".halvorn" / "base-digests").string() +
                         " does not match the platform's r5; made again from the platform's r5\n");
    EXPECT_EQ(hv::test::working_files(root()), std::string(writer) == "rebase" ? r6 : r5);
    EXPECT_EQ(run({"status"}, root()).out, std::string("base r") + (std::string(writer) == "rebase" ? "6" : "5") +
                                               "\nno changes\n");
  }
}

// A copy made with `cp -a` (every file's inode and change time moved): its first pull of the
// revision already there reads the pristine tree whole, finds it whole and records it so; the
// copy then works as the original does.
TEST_F(PristineDamageE2e, ACopyMadeWithCpIsPulledAsTheOriginal) {
  const Files r5 = {{"layers/web.toml", layer("web", "ops")}, {"layers/db.toml", layer("db", "dba")}};
  serve_revision(5, r5);
  ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
  const fs::path copy = dir_.path() / "copy";
  hv::test::RunOptions opt;
  opt.program = "/bin/cp";
  opt.env = {{"PATH", "/usr/bin:/bin"}};
  ASSERT_EQ(hv::test::run_program({"-a", root().string(), copy.string()}, opt).code, 0);
  const std::string record_before = get(copy / ".halvorn" / "base-digests");
  RunResult r = run({"spec", "pull"}, copy);
  EXPECT_EQ(std::tuple(r.code, r.err), std::tuple(0, std::string()));
  EXPECT_EQ(r.out, "r5: 2 files in " + (copy / ".").string() + "\n");
  // (The record now holds the copy's own stats.)
  EXPECT_NE(get(copy / ".halvorn" / "base-digests"), record_before);
  EXPECT_EQ(run({"status"}, copy).out, "base r5\nno changes\n");
  replace_everywhere(copy, "ops", "dev");
  r = run({"spec", "pull"}, copy);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(get(copy / "layers" / "web.toml"), layer("web", "dev"));
  EXPECT_EQ(run({"status"}, copy).out, "base r5\nM layers/web.toml\n");
}

}  // namespace

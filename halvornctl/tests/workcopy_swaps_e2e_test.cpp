// Folders and files that change places, as the built program meets them: a revision that turns
// a folder into a file and a file into a folder is pulled and rebased in one run, and a pull or
// rebase killed after any of its writes is finished by running it again, as one run would have
// ended; what the user put where a command must write is left as it is and named with the way
// out, which works; a file the user deletes while a pull runs is named as deleted, and the
// rebase the message asks for merges the deletion as it merges one made before.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/checkout.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using hv::test::working_files;
using Files = std::map<std::string, std::string>;

// r2 turns the folder conf/d.toml into a file and the file conf/e.toml into a folder, and
// changes the last line of layers/a.toml. From either to the other, a pull or a rebase writes or
// removes six working files.
const Files kR1 = {{"conf/d.toml/sub/x.toml", "x = 1\n"},
                   {"conf/d.toml/y.toml", "y = 1\n"},
                   {"conf/e.toml", "e = 1\n"},
                   {"layers/a.toml", "a = 1\nb = 1\nc = 1\n"}};
const Files kR2 = {{"conf/d.toml", "d = 2\n"},
                   {"conf/e.toml/z.toml", "z = 2\n"},
                   {"layers/a.toml", "a = 1\nb = 1\nc = 2\n"}};
constexpr int kWrites = 6;

// A move from one revision to the other.
struct Move {
  const char* what;
  const Files* from;
  const Files* to;
};
const std::vector<Move> kMoves = {{"folder into file, file into folder", &kR1, &kR2},
                                  {"and back", &kR2, &kR1}};

class WorkcopySwapsE2e : public hv::test::WorkingCopyE2e {
 protected:
  // A working copy of `from` (revision 1) at `dir`, the platform at `to` (revision 2); with
  // `edited`, the user changed the first line of layers/a.toml (the revisions differ in its last).
  void start(const fs::path& dir, const Move& move, bool edited) {
    fs::remove_all(dir);
    hv::cmd::write_checkout(dir, *move.from, 1);
    if (edited) put(dir / "layers/a.toml", "a = 9" + move.from->at("layers/a.toml").substr(5));
    serve_revision(2, *move.to);
  }
  RunResult killed_after(const std::vector<std::string>& args, int writes) {
    hv::test::RunOptions opt = options(root());
    opt.env["HALVORNCTL_TEST_KILL_AFTER_WRITES"] = std::to_string(writes);
    return hv::test::run_program(args, opt);
  }
  // The command ended as `want` (its run in a working copy never stopped, at `want_dir`) did:
  // the same output, the same files (no folder left behind), the same status.
  void expect_as(const RunResult& want, const fs::path& want_dir, const RunResult& got) {
    EXPECT_EQ(std::tuple(got.code, got.out, got.err), std::tuple(want.code, want.out, want.err));
    EXPECT_EQ(working_files(root()), working_files(want_dir));
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "pull.json"));
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "rebase.json"));
    EXPECT_EQ(run({"status"}, root()).out, run({"status"}, want_dir).out);
  }
  // The path a line "... were left as they are: PATH (what); ..." names, moved out of the
  // working copy.
  void move_aside(const std::string& path) { fs::rename(root() / path, dir_.path() / "moved aside"); }
};

TEST_F(WorkcopySwapsE2e, KilledAfterEachWriteAPullIsFinishedByTheNext) {
  for (const Move& move : kMoves) {
    SCOPED_TRACE(move.what);
    const fs::path once = dir_.path() / "once";
    start(once, move, false);
    const RunResult want = run({"spec", "pull"}, once);
    ASSERT_EQ(want.code, 0) << want.err;
    ASSERT_EQ(working_files(once), *move.to);
    for (int n = 1; n <= kWrites; ++n) {
      SCOPED_TRACE("killed after write " + std::to_string(n));
      start(root(), move, false);
      ASSERT_EQ(killed_after({"spec", "pull"}, n).code, 128 + SIGKILL);
      RunResult again = run({"spec", "pull"}, root());
      // (It prints where it wrote.)
      EXPECT_EQ(again.out, "r2: " + std::to_string(move.to->size()) + " files in " + root().string() + "/.\n");
      again.out = want.out;
      expect_as(want, once, again);
    }
  }
}

TEST_F(WorkcopySwapsE2e, KilledAfterEachWriteARebaseIsFinishedByTheNext) {
  for (const Move& move : kMoves) {
    SCOPED_TRACE(move.what);
    const fs::path once = dir_.path() / "once";
    start(once, move, true);
    const RunResult want = run({"rebase"}, once);
    ASSERT_EQ(want.code, 0) << want.err;
    ASSERT_EQ(want.out, "rebased:       r1 \u2192 r2\nfiles updated: 6\n");
    for (int n = 1; n <= kWrites; ++n) {
      SCOPED_TRACE("killed after write " + std::to_string(n));
      start(root(), move, true);
      ASSERT_EQ(killed_after({"rebase"}, n).code, 128 + SIGKILL);
      // Stopped once more on the way, then finished.
      if (n < kWrites) ASSERT_EQ(killed_after({"rebase"}, 1).code, 128 + SIGKILL);
      expect_as(want, once, run({"rebase"}, root()));
    }
  }
}

// The user's notes in the folder r2 turns into a file: the pull and the rebase write the rest,
// leave the folder as it is and name it, run after run; moved aside, the command run again
// ends as one run would have.
TEST_F(WorkcopySwapsE2e, AFolderOfTheUsersWhereAFileGoesIsNamedUntilMovedAside) {
  const Move& move = kMoves.front();
  struct Case {
    std::vector<std::string> command;
    bool edited;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{"spec", "pull"}, false,
       "error: 1 path(s) in the way of the pull of r2 were left as they are: conf/d.toml (a folder); move them aside "
       "and run `halvornctl spec pull` again\n"},
      {{"rebase"}, true,
       "error: 1 path(s) in the way of the rebase to r2 were left as they are: conf/d.toml (a folder); move them "
       "aside and run `halvornctl rebase` again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    const fs::path once = dir_.path() / "once";
    start(once, move, c.edited);
    const RunResult want = run(c.command, once);
    ASSERT_EQ(want.code, 0) << want.err;

    start(root(), move, c.edited);
    put(root() / "conf/d.toml/notes.txt", "mine\n");
    for (int run_number = 0; run_number < 2; ++run_number) {
      const RunResult r = run(c.command, root());
      EXPECT_EQ(std::tuple(r.code, r.out, r.err), std::tuple(1, std::string(), c.refusal));
      EXPECT_EQ(get(root() / "conf/d.toml/notes.txt"), "mine\n");
      EXPECT_EQ(get(root() / "conf/e.toml/z.toml"), "z = 2\n");
    }
    move_aside("conf/d.toml");
    RunResult r = run(c.command, root());
    if (c.command.front() == "spec") {
      EXPECT_EQ(r.out, "r2: 3 files in " + root().string() + "/.\n");
      r.out = want.out;
    }
    expect_as(want, once, r);
    EXPECT_EQ(get(dir_.path() / "moved aside" / "notes.txt"), "mine\n");
    fs::remove_all(dir_.path() / "moved aside");
  }
}

// A file the user deletes while a pull runs (held after its check, or with the file's new text
// written beside it) is named as deleted, and the rebase the message asks for merges the
// deletion as it merges one made before any pull: here a conflict, since r2 changed the file.
// (The files the pull wrote are the pull's: the rebase counts only the conflict as its update.)
TEST_F(WorkcopySwapsE2e, AFileDeletedWhileAPullRunsIsMergedAsADeletion) {
  const Move& move = kMoves.front();
  const fs::path before = dir_.path() / "deleted before";
  start(before, move, false);
  fs::remove(before / "layers/a.toml");
  const RunResult want = run({"rebase"}, before);
  ASSERT_EQ(want.code, 3) << want.err;
  ASSERT_EQ(get(before / "layers/a.toml"),
            "<<<<<<< working copy\n# (deleted)\n=======\na = 1\nb = 1\nc = 2\n>>>>>>> r2\n");

  for (const std::string point : {"working-copy-checked", "temporary-written/a.toml"}) {
    SCOPED_TRACE(point);
    start(root(), move, false);
    const auto pull = held({"spec", "pull"}, root(), point);
    ASSERT_GT(pull->reached(), 0);
    fs::remove(root() / "layers/a.toml");
    const RunResult r = pull->release();
    EXPECT_EQ(std::tuple(r.code, r.out, r.err),
              std::tuple(1, std::string(),
                         std::string("error: 1 file(s) deleted while the pull of r2 ran were left deleted: "
                                     "layers/a.toml; run `halvornctl rebase` to merge them, or `halvornctl spec pull` "
                                     "again to write them back\n")));
    EXPECT_FALSE(fs::exists(root() / "layers/a.toml"));
    RunResult rebased = run({"rebase"}, root());
    EXPECT_EQ(rebased.out, "rebased:       r1 \u2192 r2\nfiles updated: 1\nconflict: layers/a.toml\n");
    rebased.out = want.out;
    expect_as(want, before, rebased);
  }
}

// The same deletion with the pull killed after each of the writes it makes before it reaches the
// deleted file (so before its record names the deletion): the file both revisions hold is missing
// only because the user deleted it, and the rebase merges it as a deletion, never writing it back
// with the revision's text.
TEST_F(WorkcopySwapsE2e, AFileDeletedWhileAKilledPullRanIsMergedAsADeletion) {
  const Move& move = kMoves.front();
  const fs::path before = dir_.path() / "deleted before";
  start(before, move, false);
  fs::remove(before / "layers/a.toml");
  ASSERT_EQ(run({"rebase"}, before).code, 3);
  // (The pull removes three files and writes two before it comes to layers/a.toml.)
  for (int writes = 1; writes < kWrites; ++writes) {
    SCOPED_TRACE("killed after " + std::to_string(writes) + " write(s)");
    start(root(), move, false);
    const auto pull = held({"spec", "pull"}, root(), "working-copy-checked", "",
                           {{"HALVORNCTL_TEST_KILL_AFTER_WRITES", std::to_string(writes)}});
    ASSERT_GT(pull->reached(), 0);
    fs::remove(root() / "layers/a.toml");
    ASSERT_EQ(pull->release().code, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(root() / ".halvorn" / "pull.json"));
    const RunResult rebased = run({"rebase"}, root());
    EXPECT_EQ(rebased.code, 3) << rebased.err;
    EXPECT_EQ(rebased.err, "");
    EXPECT_EQ(get(root() / "layers/a.toml"), get(before / "layers/a.toml"));
    EXPECT_EQ(working_files(root()), working_files(before));
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "pull.json"));
    EXPECT_EQ(run({"status"}, root()).out, run({"status"}, before).out);
  }
}

}  // namespace

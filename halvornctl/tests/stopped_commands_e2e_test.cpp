// Commands that write many files stopped part way, run as the built program against the
// platform double: killed right after one of their working-file writes (a test-only switch of
// the writer), or stopped by a folder where a file goes, then run again. The result is the one
// of a run that was never stopped: for a rebase the same files, the same conflicts, no
// conflict text merged a second time; for an import the same layers and import record.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/test/platform_double.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using hv::test::working_files;
using Files = std::map<std::string, std::string>;

const Files kR7 = {{"layers/a.toml", "a = 1\nk = 0\nl = 0\nb = 1\n"}, {"layers/c.toml", "c = 1\n"}, {"layers/d.toml", "d = 1\n"},
                   {"layers/e.toml", "e = 1\n"},        {"monitors/m.toml", "m = 1\n"}, {"routes/r.toml", "r = 1\n"},
                   {"tests/t.toml", "t = 1\n"}};
// Against the user's changes: a clean merge (a), a conflict (c), a removal (d), a file the user
// removed and r8 changed (e), a file the user changed and r8 removed (m), a new file and a
// plain update (routes), a file no side changed (t).
const Files kR8 = {{"layers/a.toml", "a = 1\nk = 0\nl = 0\nb = 3\n"}, {"layers/c.toml", "c = 3\n"}, {"layers/e.toml", "e = 2\n"},
                   {"routes/new.toml", "n = 8\n"},      {"routes/r.toml", "r = 2\n"}, {"tests/t.toml", "t = 1\n"}};
// The rebase writes or removes this many working files.
constexpr int kUpdates = 7;

class StoppedCommandsE2e : public hv::test::WorkingCopyE2e {
 protected:
  // A working copy of r7 at `dir` with the user's changes.
  static void make_working_copy(const fs::path& dir) {
    fs::remove_all(dir);
    hv::cmd::write_checkout(dir, kR7, 7);
    put(dir / "layers" / "a.toml", "a = 2\nk = 0\nl = 0\nb = 1\n");
    put(dir / "layers" / "c.toml", "c = 2\n");
    fs::remove(dir / "layers" / "e.toml");
    put(dir / "monitors" / "m.toml", "m = 2\n");
  }
  RunResult rebase(const fs::path& dir, int kill_after = 0) {
    hv::test::RunOptions opt = options(dir);
    if (kill_after > 0) opt.env["HALVORNCTL_TEST_KILL_AFTER_WRITES"] = std::to_string(kill_after);
    return hv::test::run_program({"rebase"}, opt);
  }

  // What an uninterrupted rebase to r8 leaves: its output, the files, and status after it.
  struct Outcome {
    RunResult run;
    Files files;
    std::string status;
  };
  Outcome reference() {
    const fs::path dir = dir_.path() / "reference";
    make_working_copy(dir);
    Outcome out{rebase(dir), working_files(dir), ""};
    out.status = run({"status"}, dir).out;
    return out;
  }
  void expect_finished(const Outcome& want, const RunResult& got) {
    EXPECT_EQ(got.code, want.run.code) << got.err;
    EXPECT_EQ(got.out, want.run.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(working_files(root()), want.files);
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "rebase.json"));
    EXPECT_EQ(get(root() / ".halvorn" / "base.json"), "{\n  \"revision\": 8\n}\n");
    EXPECT_EQ(run({"status"}, root()).out, want.status);
  }
};

TEST_F(StoppedCommandsE2e, KilledAfterEachWriteAndRunAgainEqualsOneRebase) {
  serve_revision(8, kR8);
  const Outcome want = reference();
  ASSERT_EQ(want.run.code, 3) << want.run.err;
  ASSERT_EQ(want.run.out,
            "rebased:       r7 \u2192 r8\nfiles updated: 7\nconflict: layers/c.toml\nconflict: layers/e.toml\n"
            "conflict: monitors/m.toml\n");
  ASSERT_EQ(want.files.at("layers/c.toml"), "<<<<<<< working copy\nc = 2\n=======\nc = 3\n>>>>>>> r8\n");

  for (int n = 1; n <= kUpdates; ++n) {
    SCOPED_TRACE("killed after write " + std::to_string(n));
    make_working_copy(root());
    const RunResult stopped = rebase(root(), n);
    ASSERT_EQ(stopped.code, 128 + SIGKILL) << stopped.err;
    ASSERT_TRUE(fs::exists(root() / ".halvorn" / "rebase.json"));
    if (n == 1) {
      const RunResult status = run({"status"}, root());
      EXPECT_EQ(status.code, 1);
      EXPECT_EQ(status.err, "error: a rebase to r8 was stopped part way; run `halvornctl rebase` again to finish it\n");
    }
    // Stopped once more on the way (while something is left to write), then finished.
    if (n > 1 && n < kUpdates) ASSERT_EQ(rebase(root(), 1).code, 128 + SIGKILL);
    expect_finished(want, rebase(root()));
  }
}

TEST_F(StoppedCommandsE2e, AFolderWhereAFileGoesStopsItUntilMovedAside) {
  serve_revision(8, kR8);
  const Outcome want = reference();
  make_working_copy(root());
  fs::create_directories(root() / "routes" / "new.toml");
  const RunResult stopped = rebase(root());
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.err,
            "error: 1 path(s) in the way of the rebase to r8 were left as they are: routes/new.toml (a folder); move "
            "them aside and run `halvornctl rebase` again\n");
  // The files written before it hold the merge: written once, not merged again.
  EXPECT_EQ(get(root() / "layers" / "c.toml"), want.files.at("layers/c.toml"));
  fs::remove(root() / "routes" / "new.toml");
  expect_finished(want, rebase(root()));
}

// The platform moved on while the rebase was stopped: the files it wrote are carried to r9 as
// a second rebase would carry them, the others are merged from r7 as one rebase would.
TEST_F(StoppedCommandsE2e, FinishedOntoALaterRevisionAsTwoRebases) {
  serve_revision(8, kR8);
  Files r9 = kR8;
  r9["routes/r.toml"] = "r = 9\n";
  r9["tests/nine.toml"] = "n = 9\n";
  // Two rebases, r7 to r8 and r8 to r9; and one, r7 to r9.
  const fs::path twice = dir_.path() / "twice";
  make_working_copy(twice);
  ASSERT_EQ(rebase(twice).code, 3);
  make_working_copy(root());
  // Stopped after layers/a.toml, layers/c.toml (a conflict) and layers/d.toml.
  ASSERT_EQ(rebase(root(), 3).code, 128 + SIGKILL);

  serve_revision(9, r9);
  EXPECT_EQ(rebase(twice).code, 0);
  const fs::path once = dir_.path() / "once";
  make_working_copy(once);
  EXPECT_EQ(rebase(once).code, 3);
  Files want = working_files(once);
  for (const char* path : {"layers/a.toml", "layers/c.toml"}) want[path] = working_files(twice).at(path);
  ASSERT_NE(want, working_files(once));

  const RunResult r = rebase(root());
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "rebased:       r7 \u2192 r9\nfiles updated: 8\nconflict: layers/c.toml\nconflict: layers/e.toml\n"
            "conflict: monitors/m.toml\n");
  EXPECT_EQ(working_files(root()), want);
  EXPECT_FALSE(fs::exists(root() / ".halvorn" / "rebase.json"));
}

// An import killed after its first layer: the same import run again writes the rest and
// records every layer, as one import does; an import of another owner replaces both layers, the
// one written and the one planned (still holding an earlier import's text, or none), never
// refusing them as the user's.
TEST_F(StoppedCommandsE2e, AnImportKilledAfterItsFirstLayerIsFinishedByAnyImport) {
  write_sources();
  const std::vector<std::string> import = {"import", "telegraf", src().string()};
  const fs::path dir = dir_.path() / "reference";
  write_working_copy(dir);
  const RunResult want = run(import, dir);
  ASSERT_EQ(want.code, 0) << want.err;
  ASSERT_EQ(working_files(dir).size(), 3u);

  struct Case {
    const char* what;
    bool same;
    bool over_an_earlier_import;
  };
  for (const Case& c : {Case{"the same import", true, false}, Case{"an import of another owner", false, false},
                        Case{"another owner's, over an earlier import", false, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    write_working_copy(root());
    std::vector<std::string> earlier = import;
    earlier.insert(earlier.end(), {"--precedence", "5"});
    if (c.over_an_earlier_import) ASSERT_EQ(run(earlier, root()).code, 0);
    const Files before = working_files(root());
    hv::test::RunOptions opt = options(root());
    opt.env["HALVORNCTL_TEST_KILL_AFTER_WRITES"] = "1";
    ASSERT_EQ(hv::test::run_program(import, opt).code, 128 + SIGKILL);
    EXPECT_EQ(working_files(root()).size(), c.over_an_earlier_import ? 3u : 2u);
    if (c.over_an_earlier_import)
      EXPECT_EQ(get(root() / "layers/imported/mem.toml"), before.at("layers/imported/mem.toml"));
    std::vector<std::string> args = import;
    if (!c.same) args.insert(args.end(), {"--owner", "other"});
    const RunResult r = run(args, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, want.out);
    if (c.same) {
      EXPECT_EQ(working_files(root()), working_files(dir));
      EXPECT_EQ(get(root() / ".halvorn" / "imported.json"), get(dir / ".halvorn" / "imported.json"));
    } else {
      for (const char* layer : {"layers/imported/cpu.toml", "layers/imported/mem.toml"})
        EXPECT_NE(get(root() / layer).find("owner = \"other\""), std::string::npos) << layer;
    }
  }
}

}  // namespace

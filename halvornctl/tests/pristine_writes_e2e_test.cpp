// The writes of a new base (the pristine tree's texts and the record of their digests staged,
// the record of the change, each pristine file removed or put in place, the record of digests,
// the base record), as the built program makes them against the platform double: a pull or
// rebase (of a revision that turns a file into a folder and a folder into a file, too) killed
// after any one of them and run again leaves what one run that was never stopped leaves; and a pull or rebase through a link that is
// retargeted to another working copy while it runs changes nothing of that other copy.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <string>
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

// Against r7: a file changed (of the same length), one removed with its folder, one added in a
// new folder, one the revision leaves alone; a file that becomes a folder of the same name, and
// a folder that becomes a file.
const Files kR7 = {{"conf/d.toml", "d = 7\n"},         {"conf/e.toml/y.toml", "y = 7\n"}, {"layers/a.toml", "a = 7\n"},
                   {"layers/old/c.toml", "c = 7\n"}, {"tests/t.toml", "t = 7\n"}};
const Files kR8 = {{"conf/d.toml/x.toml", "x = 8\n"}, {"conf/e.toml", "e = 8\n"},      {"layers/a.toml", "a = 8\n"},
                   {"routes/deep/new.toml", "n = 8\n"}, {"tests/t.toml", "t = 7\n"}};

// Everything below `dir` (the marker's files among them, its lock and caches left out): each
// file with its text, each folder as its path and "/".
Files everything(const fs::path& dir, bool with_caches = false) {
  Files out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string path = fs::relative(e.path(), dir).string();
    if (!with_caches && (path == ".halvorn/lock" || path == ".halvorn/stat-cache" || path == ".halvorn/base-digests"))
      continue;
    if (e.is_symlink()) {
      out[path] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[path + "/"] = "";
    } else {
      out[path] = get(e.path());
    }
  }
  return out;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class PristineWritesE2e : public hv::test::WorkingCopyE2e {
 protected:
  RunResult run_killed(const std::vector<std::string>& args, const fs::path& dir, int after) {
    hv::test::RunOptions opt = options(dir);
    opt.env["HALVORNCTL_TEST_KILL_AFTER_BASE_WRITES"] = std::to_string(after);
    return hv::test::run_program(args, opt);
  }

  // What `args` leave in a working copy `make` makes at `dir`, run once: the run, everything
  // below `dir`, and status after it.
  struct Outcome {
    RunResult run;
    Files files;
    std::string status;
  };
  Outcome once(const std::vector<std::string>& args, const std::function<void(const fs::path&)>& make,
               const fs::path& dir) {
    fs::remove_all(dir);
    make(dir);
    Outcome out{run(args, dir), {}, ""};
    out.files = everything(dir);
    out.status = run({"status"}, dir).out;
    return out;
  }

  // Runs `args` killed after the 1st, 2nd, ... write of its new base, each time run again to
  // its end, until a run is no longer killed: every end equals `want` (made at `want_dir`), and
  // the new base took `writes` writes.
  void expect_every_stop_finished(const std::vector<std::string>& args,
                                  const std::function<void(const fs::path&)>& make, const Outcome& want,
                                  const fs::path& want_dir, const std::string& interrupted, int writes) {
    int stops = 0;
    for (int n = 1; n < 64; ++n) {
      SCOPED_TRACE("killed after base write " + std::to_string(n));
      fs::remove_all(root());
      make(root());
      const RunResult stopped = run_killed(args, root(), n);
      if (stopped.code == want.run.code) break;
      ASSERT_EQ(stopped.code, 128 + SIGKILL) << stopped.err;
      ++stops;
      // Until the base record is in place, readers refuse the pristine tree as it is; after it,
      // they find what one run leaves.
      const RunResult status = run({"status"}, root());
      if (status.code != 0) {
        EXPECT_EQ(status.err, "error: " + interrupted + "\n");
      } else {
        EXPECT_EQ(status.out, want.status);
      }
      const RunResult finished = run(args, root());
      EXPECT_EQ(finished.code, want.run.code) << finished.err;
      EXPECT_EQ(finished.out, replaced(want.run.out, want_dir.string(), root().string()));
      EXPECT_EQ(finished.err, "");
      EXPECT_EQ(everything(root()), want.files);
      EXPECT_EQ(run({"status"}, root()).out, want.status);
    }
    EXPECT_EQ(stops, writes);
  }
};

TEST_F(PristineWritesE2e, APullKilledAtEveryWriteOfItsNewBaseIsFinishedByTheNext) {
  serve_revision(8, kR8);
  const std::string interrupted = "a pull of r8 was interrupted; run `halvornctl spec pull` again to finish it";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    // The writes of the new base: of an update, only what the revision changes (four texts
    // and the record of their digests staged, the record, three files removed, four put in
    // place, the record of digests, the base record, the record removed); of a tree written
    // whole, each file and the base record.
    int writes;
  };
  const std::vector<Case> cases = {
      {"an update pull", [](const fs::path& dir) { hv::cmd::write_checkout(dir, kR7, 7); }, 16},
      {"a working copy an earlier version made",
       [](const fs::path& dir) {
         hv::cmd::write_checkout(dir, kR7, 7);
         fs::create_directories(dir / ".halvorn" / "trees");
         fs::rename(dir / ".halvorn" / "base", dir / ".halvorn" / "trees" / "r7");
       },
       6},
      {"a first pull", [](const fs::path& dir) { fs::create_directories(dir); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path want_dir = dir_.path() / "reference";
    const Outcome want = once({"spec", "pull"}, c.make, want_dir);
    ASSERT_EQ(want.run.code, 0) << want.run.err;
    ASSERT_EQ(want.status, "base r8\nno changes\n");
    ASSERT_EQ(hv::cmd::walk_spec_files(want_dir / ".halvorn" / "base"), kR8);
    ASSERT_FALSE(want.files.contains(".halvorn/trees/"));
    expect_every_stop_finished({"spec", "pull"}, c.make, want, want_dir, interrupted, c.writes);
  }
}

// A rebase with the user's changes and conflicts, and one whose working files need no update
// (the user made the revision's changes already): run again after a stop anywhere in its new
// base, it reports what it did as one rebase would, and leaves the same files.
TEST_F(PristineWritesE2e, ARebaseKilledAtEveryWriteOfItsNewBaseIsFinishedByTheNext) {
  serve_revision(8, kR8);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    int code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"conflicts",
       [](const fs::path& dir) {
         hv::cmd::write_checkout(dir, kR7, 7);
         put(dir / "layers" / "a.toml", "a = mine\n");
         put(dir / "tests" / "t.toml", "t = mine\n");
         put(dir / "layers" / "mine.toml", "m = 1\n");
       },
       3, "rebased:       r7 \u2192 r8\nfiles updated: 7\nconflict: layers/a.toml\n"},
      {"no working file to update",
       [](const fs::path& dir) {
         hv::cmd::write_checkout(dir, kR7, 7);
         fs::remove_all(dir / "layers" / "old");
         fs::remove(dir / "conf" / "d.toml");
         fs::remove_all(dir / "conf" / "e.toml");
         for (const auto& [path, text] : kR8) put(dir / path, text);
       },
       0, "rebased:       r7 \u2192 r8\nfiles updated: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path want_dir = dir_.path() / "reference";
    const Outcome want = once({"rebase"}, c.make, want_dir);
    ASSERT_EQ(want.run.code, c.code) << want.run.err;
    ASSERT_EQ(want.run.out, c.out);
    expect_every_stop_finished({"rebase"}, c.make, want, want_dir,
                               "a rebase to r8 was stopped part way; run `halvornctl rebase` again to finish it", 16);
  }
}

// `spec pull current` and `rebase` in `current`, while a deployment points the link `current`
// from one working copy to another: the other one keeps every file, its marker's included.
TEST_F(PristineWritesE2e, APullOrRebaseThroughALinkRetargetedWhileItRunsChangesNothingOfTheOtherCopy) {
  const fs::path a = dir_.path() / "a";
  const fs::path b = dir_.path() / "b";
  const fs::path current = dir_.path() / "current";
  const auto point_at = [&](const fs::path& target) {
    fs::remove(current);
    fs::create_symlink(target, current);
  };
  for (const fs::path& copy : {a, b}) {
    hv::cmd::write_checkout(copy, kR7, 7);
    put(copy / ".halvorn" / "rebase.json", "{\"conflicts\": [], \"files\": {}, \"from\": 6, \"revision\": 7}");
    ASSERT_EQ(run({"status"}, copy).out, "base r7\nno changes\n");
  }
  const Files other = everything(b, true);
  serve_revision(8, kR8);

  point_at(a);
  auto pull = held({"spec", "pull", "current"}, dir_.path(), "temporary-written/a.toml");
  ASSERT_GT(pull->reached(), 0);
  point_at(b);
  RunResult r = pull->release();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(everything(b, true), other);
  EXPECT_EQ(run({"status"}, a).out, "base r8\nno changes\n");
  EXPECT_EQ(hv::cmd::walk_spec_files(a / ".halvorn" / "base"), kR8);

  put(a / "tests" / "t.toml", "t = mine\n");
  serve_revision(9, {{"layers/a.toml", "a = 9\n"}, {"tests/t.toml", "t = 7\n"}});
  point_at(a);
  auto rebase = held({"rebase"}, current, "working-copy-checked");
  ASSERT_GT(rebase->reached(), 0);
  point_at(b);
  r = rebase->release();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(everything(b, true), other);
  EXPECT_EQ(run({"status"}, a).out, "base r9\nM tests/t.toml  (1 syntax error(s))\n");
  EXPECT_EQ(hv::cmd::walk_spec_files(a / ".halvorn" / "base"),
            (Files{{"layers/a.toml", "a = 9\n"}, {"tests/t.toml", "t = 7\n"}}));
}

}  // namespace

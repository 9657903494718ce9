// The working copy's marker as the built program meets it, against the platform double: a
// working copy in an overlay's lower layer (a container image whose earlier layer ran `spec
// pull`), a pull killed around the base record that puts its new base in place, readers beside
// a swap of the whole marker an earlier version stopped, and records that are links or damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "hv/core/file_lock.hpp"
#include "hv/core/unique_fd.hpp"
#include "hv/test/private_mounts.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;

const std::string kLink =
    " is a symbolic link; move it aside (a working copy's records are never read or written through a link)\n";

class MarkerE2e : public hv::test::WorkingCopyE2e {
 protected:
  // The names in a folder of the marker ("" when it is not there).
  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename());
    return out;
  }
  // Turns the working copy at `root` into what an earlier version left: the pristine tree in
  // .halvorn/trees/rN.
  static void as_an_earlier_version_left_it(const fs::path& root, std::int64_t revision) {
    const fs::path marker = root / ".halvorn";
    fs::create_directories(marker / "trees");
    fs::rename(marker / "base", marker / "trees" / ("r" + std::to_string(revision)));
  }
};

// In a container whose image's earlier layer pulled the working copy, every pull and rebase
// works: a rebase killed after its first write is finished by running it again.
TEST_F(MarkerE2e, AWorkingCopyInAnOverlaysLowerLayerPullsAndRebases) {
  const Files r1 = {{"layers/a.toml", "a = 1\nk = 0\nl = 0\nb = 1\n"}, {"routes/r.toml", "r = 1\n"}};
  const Files r2 = {{"layers/a.toml", "a = 2\nk = 0\nl = 0\nb = 2\n"}, {"tests/t.toml", "t = 2\n"}};
  const Files r3 = {{"layers/a.toml", "a = 2\nk = 0\nl = 0\nb = 3\n"}, {"tests/t.toml", "t = 3\n"}};
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "pulled by an earlier version" : "pulled by this version");
    hv::test::OverlayMount overlay(dir_.path() / (earlier ? "earlier" : "this"));
    const fs::path lower = overlay.lower() / "wc";
    serve_revision(1, r1);
    RunResult r = run({"spec", "pull", lower.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    if (earlier) as_an_earlier_version_left_it(lower, 1);
    if (const std::string why = overlay.mount(); !why.empty()) GTEST_SKIP() << "no overlay here: " << why;
    const fs::path root = overlay.merged() / "wc";

    serve_revision(2, r2);
    r = run({"spec", "pull"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run({"status"}, root).out, "base r2\nno changes\n");

    put(root / "layers" / "a.toml", "a = 9\nk = 0\nl = 0\nb = 2\n");
    serve_revision(3, r3);
    hv::test::RunOptions killed = with(root, {{"HALVORNCTL_TEST_KILL_AFTER_WRITES", "1"}});
    EXPECT_EQ(hv::test::run_program({"rebase"}, killed).code, 128 + SIGKILL);
    r = run({"rebase"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "rebased:       r2 \u2192 r3\nfiles updated: 2\n");
    EXPECT_EQ(get(root / "layers" / "a.toml"), "a = 9\nk = 0\nl = 0\nb = 3\n");
    EXPECT_EQ(run({"status"}, root).out, "base r3\nM layers/a.toml  (1 syntax error(s))\n");
    EXPECT_FALSE(fs::exists(root / ".halvorn" / "trees"));
    EXPECT_EQ(names_in(root / ".halvorn" / "base"), (std::set<std::string>{"layers", "tests"}));
  }
}

// A pull killed right before and right after the base record that puts its new base in place:
// one whole base either way, read as what it is (a record of an earlier move that is over does
// not count again); the next pull (of the revision already there too) finishes it and removes
// what was left. So does it of an earlier version's leftover.
TEST_F(MarkerE2e, APullKilledAroundItsBaseRecordLeavesOneWholeBase) {
  const Files r4 = {{"layers/base.toml", kBaseLayer}, {"tests/t.toml", "t = 4\n"}};
  struct Case {
    const char* point;
    int status_code;
    std::string status;
  };
  for (const Case& c :
       {Case{"pristine-tree-written", 1,
             "error: a pull of r4 was interrupted; run `halvornctl spec pull` again to finish it\n"},
        Case{"base-record-replaced", 0, "base r4\nno changes\n"}}) {
    SCOPED_TRACE(c.point);
    fs::remove_all(root());
    write_working_copy(root());
    // The record of a rebase off r4 that is over (the working copy was moved off r4 since): it
    // must not count again once this pull brings the base back to r4.
    put(root() / ".halvorn" / "rebase.json", "{\"conflicts\": [], \"files\": {}, \"from\": 4, \"revision\": 5}");
    serve_revision(4, r4);
    auto pull = held({"spec", "pull"}, root(), c.point);
    const pid_t pid = pull->reached();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(pull->kill(pid).code, 128 + SIGKILL);
    RunResult r = run({"status"}, root());
    EXPECT_EQ(r.code, c.status_code);
    EXPECT_EQ(c.status_code == 0 ? r.out : r.err, c.status);

    r = run({"spec", "pull"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"status"}, root()).out, "base r4\nno changes\n");
    EXPECT_EQ(names_in(root() / ".halvorn" / "base"), (std::set<std::string>{"layers", "tests"}));
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "pull.json"));
    EXPECT_FALSE(fs::exists(root() / ".halvorn" / "rebase.json"));
  }

  // An earlier version's pull killed right after its exchange left the old marker beside.
  fs::copy(root() / ".halvorn", root() / ".halvorn.new", fs::copy_options::recursive);
  put(root() / ".halvorn.new" / "base.json", "{\n  \"revision\": 3\n}\n");
  EXPECT_EQ(run({"status"}, root()).out, "base r4\nno changes\n");
  EXPECT_EQ(run({"spec", "pull"}, root()).code, 0);
  EXPECT_FALSE(fs::exists(root() / ".halvorn.new"));
}

// A swap of the whole marker an earlier version stopped between its two renames: readers read
// the whole marker where it lies, beside a writer holding its lock and in a read-only working
// copy, neither waiting nor writing; the next writer puts it in place.
TEST_F(MarkerE2e, ReadersBesideAStoppedSwapOfAnEarlierVersionNeitherWaitNorWrite) {
  write_working_copy(root());
  fs::copy(root() / ".halvorn", root() / ".halvorn.old", fs::copy_options::recursive);
  fs::rename(root() / ".halvorn", root() / ".halvorn.new");
  put(root() / ".halvorn.old" / "base.json", "{\n  \"revision\": 2\n}\n");
  {
    // (The lock as another command holds it: waited for, it would fail the readers.)
    const fs::path lock = root() / ".halvorn.new" / "lock";
    const std::optional<hv::core::FileLock> other = hv::core::FileLock::try_lock(
        hv::core::UniqueFd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)), lock);
    ASSERT_TRUE(other.has_value());
    for (const char* command : {"status", "diff"}) {
      const RunResult r = run({command}, root());
      EXPECT_EQ(r.code, 0) << command << ": " << r.err;
      if (std::string(command) == "status") EXPECT_EQ(r.out, "base r3\nno changes\n");
    }
  }
  {
    hv::test::ReadOnlyMount read_only(root());
    if (const std::string why = read_only.mount(); why.empty()) {
      const RunResult r = run({"status"}, root());
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, "base r3\nno changes\n");
    } else {
      std::cerr << "(no read-only mount here: " << why << ")\n";
    }
  }
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".halvorn.new", ".halvorn.old", "layers"}));

  serve_revision(3, {{"layers/base.toml", kBaseLayer}});
  EXPECT_EQ(run({"spec", "pull"}, root()).code, 0);
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".halvorn", "layers"}));
  EXPECT_EQ(run({"status"}, root()).out, "base r3\nno changes\n");
}

// The records of the working copy's own are never read through a link, and one that cannot be
// read names the way out, which then works; nothing is written before either refusal.
TEST_F(MarkerE2e, ARecordThatIsALinkOrDamagedIsRefusedBeforeAnythingIsWritten) {
  write_working_copy(root());
  write_sources();
  serve_revision(4, {{"layers/base.toml", kBaseLayer}, {"tests/t.toml", "t = 4\n"}});
  const fs::path rebase_record = root() / ".halvorn" / "rebase.json";
  const fs::path import_record = root() / ".halvorn" / "imported.json";
  const std::string elsewhere = "{\"conflicts\": [], \"files\": {}, \"from\": 3, \"revision\": 4}";
  put(dir_.path() / "elsewhere.json", elsewhere);
  const std::vector<std::string> import = {"import", "telegraf", (src() / "cpu.conf").string()};

  fs::create_symlink(dir_.path() / "elsewhere.json", rebase_record);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"rebase"}, import}) {
    const RunResult r = run(args, root());
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "error: " + rebase_record.string() + kLink) << args[0];
  }
  fs::remove(rebase_record);
  fs::create_symlink(dir_.path() / "elsewhere.json", import_record);
  RunResult r = run(import, root());
  EXPECT_EQ(r.err, "error: " + import_record.string() + kLink);
  fs::remove(import_record);
  EXPECT_TRUE(targets().empty());
  EXPECT_EQ(get(dir_.path() / "elsewhere.json"), elsewhere);
  EXPECT_EQ(run({"status"}, root()).out, "base r3\nno changes\n");

  put(rebase_record, "{\"from\": 3");
  r = run({"status"}, root());
  EXPECT_EQ(r.err, "error: a rebase was stopped and its record cannot be read (reading " + rebase_record.string() +
                       ": EOF while parsing an object at line 1 column 10); move it aside and run `halvornctl "
                       "rebase` again (the files the stopped rebase wrote are then merged once more)\n");
  fs::rename(rebase_record, dir_.path() / "aside.json");
  EXPECT_EQ(run({"rebase"}, root()).code, 0);

  put(import_record, "[");
  r = run(import, root());
  EXPECT_TRUE(r.err.starts_with("error: the import record cannot be read (reading " + import_record.string()))
      << r.err;
  EXPECT_FALSE(fs::exists(root() / "layers" / "imported"));
  fs::rename(import_record, dir_.path() / "aside.json");
  EXPECT_EQ(run(import, root()).code, 0);
}

}  // namespace

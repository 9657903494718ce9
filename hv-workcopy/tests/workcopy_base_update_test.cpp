// A new base recorded in ROOT/.halvorn/base-update.json is finished by the next command that
// takes the lock, from wherever its command was stopped, also where the revision turns a file
// into a folder of the same name or a folder into a file; and a record of the marker that names
// anything but a spec path is refused as unreadable, never acted on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/text.hpp"
#include "base_update.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::get;
using testing::put;
using testing::TempDir;

// r1 has the file conf/d.toml, r2 a folder of that name; a file of each changes, one goes.
const SpecTree kFile = {{"conf/d.toml", "d = 1\n"}, {"layers/a.toml", "a = 1\n"}, {"layers/old.toml", "o = 1\n"}};
const SpecTree kFolder = {{"conf/d.toml/deep/x.toml", "x = 2\n"}, {"conf/d.toml/y.toml", "y = 2\n"},
                          {"layers/a.toml", "a = 2\n"}};

// Runs `act` in a process of its own that kills itself after the `writes`-th write of a new
// base: true when it was killed there, false when it ended first.
bool killed_after_base_writes(long writes, const std::function<void()>& act) {
  const pid_t child = ::fork();
  if (child == 0) {
    stop_after_base_writes(writes);
    try {
      act();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return true;
}

// A pull from r1 to r2 (and back), and a rebase's new base, each killed after every one of its
// writes: the next command to take the lock finishes the new base, and the command run again
// ends as one run that was never stopped.
TEST(BaseUpdate, AChangeOfKindStoppedAfterAnyWriteIsFinished) {
  struct Case {
    const char* what;
    SpecTree from;
    SpecTree to;
    bool pull;
  };
  const std::vector<Case> cases = {
      {"a pull turning a file into a folder", kFile, kFolder, true},
      {"a pull turning a folder into a file", kFolder, kFile, true},
      {"a rebase's new base turning a file into a folder", kFile, kFolder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int stops = 0;
    for (long n = 1; n < 40; ++n) {
      SCOPED_TRACE("killed after base write " + std::to_string(n));
      TempDir dir;
      const fs::path root = dir.path() / "wc";
      write_checkout(root, c.from, 1);
      WorkingCopy to = require_working_copy(root);
      to.base.revision = 2;
      const auto move = [&] {
        if (c.pull) {
          write_checkout(root, c.to, 2);
        } else {
          write_base_tree_and_info(WorkingCopyLock::take(root).permit(), to, c.to);
        }
      };
      if (!killed_after_base_writes(n, move)) break;
      ++stops;
      ASSERT_NO_THROW(WorkingCopyLock::take(root));
      ASSERT_NO_THROW(move());
      const WorkingCopy now = require_working_copy(root);
      EXPECT_EQ(now.base.revision, 2);
      EXPECT_EQ(read_base_tree(now), c.to);
      if (c.pull) EXPECT_EQ(walk_spec_files(root), c.to);
      EXPECT_FALSE(fs::exists(root / kMarkerDir / kBaseUpdateRecordFile));
      EXPECT_FALSE(fs::exists(root / kMarkerDir / kBaseUpdateDir));
    }
    // (Texts staged, the record, removals, texts put in place, the base record, the record gone.)
    EXPECT_GE(stops, 6);
  }
}

// A recorded change whose staged text was lost cannot be finished: every writer says so with
// both ways out. Given up (its record moved aside), it leaves the pristine files it reached as
// damage of the old base, whose record of digests is still in place, and a pull of that base
// puts them right.
TEST(BaseUpdate, AChangeThatCannotBeFinishedNamesTheWayOut) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, kFile, 1);
  WorkingCopy to = require_working_copy(root);
  to.base.revision = 2;
  // (Texts and digests staged, the record, three removals, the first text put in place.)
  ASSERT_TRUE(killed_after_base_writes(8, [&] { write_base_tree_and_info(WorkingCopyLock::take(root).permit(), to, kFolder); }));
  fs::remove(root / kMarkerDir / kBaseUpdateDir / "conf" / "d.toml" / "y.toml");
  const fs::path record = root / kMarkerDir / kBaseUpdateRecordFile;
  EXPECT_EQ(testing::error_text([&] { WorkingCopyLock::take(root); }),
            "the base r2 could not be put in place; run the command again once that is mended, or move " +
                record.string() + " aside and run `halvornctl spec pull` to put the pristine tree right: putting " +
                (root / kMarkerDir / kBaseUpdateDir / "conf" / "d.toml" / "y.toml").string() + " in place of " +
                (root / kMarkerDir / kPristineDir / "conf" / "d.toml" / "y.toml").string() +
                ": No such file or directory (os error 2)");

  fs::rename(record, dir.path() / "aside.json");
  const WorkingCopy wc = require_working_copy(root);
  EXPECT_EQ(wc.base.revision, 1);
  const RecordedBase base(wc);
  EXPECT_EQ(check_pristine_tree(wc, base).damaged(base), (std::vector<std::string>{"conf/d.toml", "layers/old.toml"}));
  write_checkout(root, kFile, 1);
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kFile);
}

// Records naming a path outside the pristine tree (or the working copy), an empty one, or one of
// a hidden or odd form: every reader and writer refuses the working copy with the record's way
// out, and nothing is removed or written where the path leads.
TEST(BaseUpdate, ARecordNamingAnythingButASpecPathIsRefusedAsUnreadable) {
  const std::vector<std::string> paths = {"../../NOTES.md", "../../NOTES.toml", "", ".", "..",
                                          "/tmp/x.toml", "layers/./a.toml", "layers//a.toml", ".hidden/a.toml"};
  struct Record {
    const char* name;
    std::function<std::string(const std::string& path)> text;
    const char* field;
    const char* says;
  };
  const auto update = [](const char* field) {
    return [field](const std::string& path) {
      BaseUpdate u{{2, std::nullopt}, 1, "pull", {}, {}};
      (std::string(field) == "remove" ? u.remove : u.write).push_back(path);
      return base_update_text(u);
    };
  };
  const std::vector<Record> records = {
      {kBaseUpdateRecordFile, update("remove"), "remove", "a new base was being put in place and its record cannot be read"},
      {kBaseUpdateRecordFile, update("write"), "write", "a new base was being put in place and its record cannot be read"},
      {kPullRecordFile, [](const std::string& path) { return pull_record_text(2, 1, {path}); }, "deleted",
       "a pull was interrupted and its record cannot be read"},
      {kRebaseRecordFile,
       [](const std::string& path) { return rebase_record_text(RebaseRecord{1, 2, {{path, std::nullopt}}, {}}); },
       "files", "a rebase was stopped and its record cannot be read"},
  };
  for (const Record& r : records) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(std::string(r.name) + " naming \"" + path + "\"");
      TempDir dir;
      const fs::path root = dir.path() / "wc";
      write_checkout(root, kFile, 1);
      put(root / "NOTES.md", "mine\n");
      put(root / "NOTES.toml", "mine\n");
      put(root / kMarkerDir / r.name, r.text(path));
      const std::string shown = (root / kMarkerDir / r.name).string();
      const std::string why = "(reading " + shown + ": invalid field `" + r.field + "`: " + hv::core::quoted(path) +
                              " is no spec path (";
      const std::string reader = testing::error_text([&] { require_working_copy(root); });
      EXPECT_TRUE(reader.starts_with(std::string(r.says) + " " + why)) << reader;
      const std::string writer = testing::error_text([&] {
        const LockedWorkingCopy locked = lock_working_copy(root);
        read_rebase_record(locked.permit());
      });
      EXPECT_TRUE(writer.starts_with(std::string(r.says) + " " + why)) << writer;
      EXPECT_EQ(get(root / "NOTES.md"), "mine\n");
      EXPECT_EQ(get(root / "NOTES.toml"), "mine\n");
      EXPECT_EQ(walk_spec_files(root / kMarkerDir / kPristineDir), kFile);
    }
  }
}

}  // namespace
}  // namespace hv::cmd

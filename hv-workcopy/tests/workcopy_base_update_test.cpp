// A new base recorded in ROOT/.halvorn/base-update.json is finished by the next command that
// takes the lock, from wherever its command was stopped, also where the revision turns a file
// into a folder of the same name or a folder into a file; and a record of the marker that names
// anything but a spec path is refused as unreadable, never acted on.
//
// A new base goes into the marker without a folder renamed: in an overlay's lower layer (where
// a folder the lower layer holds cannot be renamed) and wherever a pull or rebase is stopped; the
// pristine tree is changed in place, file by file, and a working copy an earlier version left is
// moved on by its next new base.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/text.hpp"
#include "base_update.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/private_mounts.hpp"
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

// The working copy at `root` checked out at r1 from `tree`, as a new base of r2 would leave it.
WorkingCopy moving_to_r2(const fs::path& root, const SpecTree& tree) {
  write_checkout(root, tree, 1);
  WorkingCopy to = require_working_copy(root);
  to.base.revision = 2;
  return to;
}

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
  const WorkingCopy to = moving_to_r2(root, kFile);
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

// ---- The marker stays in place: no folder renamed, what an earlier version left moved on

const SpecTree kR1 = {{"layers/a.toml", "a = 1\n"}, {"layers/old.toml", "o = 1\n"}};
const SpecTree kR2 = {{"layers/a.toml", "a = 2\n"}, {"routes/r.toml", "r = 2\n"}};
const SpecTree kR3 = {{"layers/a.toml", "a = 3\n"}, {"routes/r.toml", "r = 2\n"}};

// Makes the working copy at `root` stand on r1 as an earlier version left it: the pristine tree
// in ROOT/.halvorn/trees/r1.
void as_an_earlier_version_left_it(const fs::path& root) {
  const fs::path marker = root / kMarkerDir;
  fs::create_directories(marker / "trees");
  fs::rename(marker / kPristineDir, marker / "trees" / "r1");
}

// The inode of `path` (0 when there is none): a file replaced whole has a new one.
ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The user a command run by root works for in the tests of ownership.
constexpr uid_t kUser = 65534;

// Gives `dir` and everything below it to kUser.
void give_to_user(const fs::path& dir) {
  ASSERT_EQ(::lchown(dir.c_str(), kUser, kUser), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir)) ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0);
}

// What below `dir` (and `dir` itself) is not kUser's, owner or group.
std::vector<std::string> not_the_users(const fs::path& dir) {
  std::vector<std::string> out;
  const auto look = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != kUser || st.st_gid != kUser) out.push_back(path.string());
  };
  look(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) look(e.path());
  return out;
}

// Writes the files of `tree` below `dir`.
void put_tree(const fs::path& dir, const SpecTree& tree) {
  for (const auto& [path, text] : tree) put(dir / path, text);
}

// The names in the marker.
std::set<std::string> marker_entries(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(root / kMarkerDir)) out.insert(e.path().filename());
  return out;
}

// What a pull leaves in the marker.
const std::set<std::string> kMarkerAfterPull = {"base", "base-digests", "base.json", "lock", "stat-cache"};

// Pulls of another revision, a rebase's new base and a pull of the revision already there, in a
// working copy the lower layer holds, as this version and as an earlier one left it.
TEST(BaseUpdate, ANewBaseRenamesNoFolderOfAnOverlaysLowerLayer) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "left by an earlier version" : "left by this version");
    TempDir dir;
    hv::test::OverlayMount overlay(dir.path());
    write_checkout(overlay.lower() / "wc", kR1, 1);
    if (earlier) as_an_earlier_version_left_it(overlay.lower() / "wc");
    if (const std::string why = overlay.mount(); !why.empty()) GTEST_SKIP() << "no overlay here: " << why;
    const fs::path root = overlay.merged() / "wc";
    ASSERT_EQ(read_base_tree(require_working_copy(root)), kR1);

    write_checkout(root, kR2, 2);
    WorkingCopy wc = require_working_copy(root);
    EXPECT_EQ(wc.base.revision, 2);
    EXPECT_EQ(read_base_tree(wc), kR2);
    EXPECT_EQ(read_working_tree(wc), kR2);
    EXPECT_TRUE(working_copy_status(wc).empty());

    // A rebase: the user's change stays a change against the new base.
    put(root / "routes" / "r.toml", "r = mine\n");
    wc.base.revision = 3;
    write_base_tree_and_info(WorkingCopyLock::take(root).permit(), wc, kR3);
    wc = require_working_copy(root);
    EXPECT_EQ(read_base_tree(wc), kR3);
    EXPECT_EQ(working_copy_status(wc).size(), 2u);
    put(root / "routes" / "r.toml", "r = 2\n");

    // The revision already there: mended in place.
    put(pristine_dir(wc) / "layers" / "a.toml", "damaged\n");
    write_checkout(root, kR3, 3);
    EXPECT_EQ(read_base_tree(require_working_copy(root)), kR3);
    EXPECT_EQ(marker_entries(root), kMarkerAfterPull);
  }
}

// A swap of the whole marker an earlier version stopped between its renames, in the lower layer:
// the folder beside the marker cannot be renamed into place, so the lock puts a copy there.
TEST(BaseUpdate, AStoppedSwapOfAnEarlierVersionInTheLowerLayerIsFinishedByACopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only (an overlay is mounted)";
  TempDir dir;
  hv::test::OverlayMount overlay(dir.path());
  const fs::path lower = overlay.lower() / "wc";
  write_checkout(lower, kR1, 1);
  fs::rename(lower / kMarkerDir, lower / kStagedMarkerDir);
  // A user's working copy: the copy root makes is the user's.
  give_to_user(lower);
  if (const std::string why = overlay.mount(); !why.empty()) GTEST_SKIP() << "no overlay here: " << why;
  const fs::path root = overlay.merged() / "wc";
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kR1);
  {
    const WorkingCopyLock lock = WorkingCopyLock::take(root);
    EXPECT_FALSE(fs::exists(root / kStagedMarkerDir));
    EXPECT_EQ(not_the_users(root / kMarkerDir), std::vector<std::string>{});
    EXPECT_EQ(read_base_tree(require_working_copy(root)), kR1);
    write_checkout(lock.permit(), kR2, 2);
  }
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kR2);
}

// A marker that can be neither renamed nor copied into place (a FIFO in it cannot be copied)
// stops the writer naming it and the way out; readers still read it where it lies.
TEST(BaseUpdate, AStoppedSwapThatCannotBeFinishedNamesTheWayOut) {
  TempDir dir;
  hv::test::OverlayMount overlay(dir.path());
  const fs::path lower = overlay.lower() / "wc";
  write_checkout(lower, kR1, 1);
  fs::rename(lower / kMarkerDir, lower / kStagedMarkerDir);
  ASSERT_EQ(::mkfifo((lower / kStagedMarkerDir / "fifo").c_str(), 0600), 0);
  if (const std::string why = overlay.mount(); !why.empty()) GTEST_SKIP() << "no overlay here: " << why;
  const fs::path root = overlay.merged() / "wc";
  const std::string message = testing::error_text([&] { WorkingCopyLock::take(root); });
  const std::string staged = (root / kStagedMarkerDir).string();
  EXPECT_EQ(message, "cannot put back the marker " + staged + " (copying it to " + (root / ".halvorn.copy").string() +
                         ": Invalid argument (os error 22)); move it to " + (root / kMarkerDir).string() +
                         " by hand (mv, or cp -a where it cannot be moved), then run the command again");
  EXPECT_FALSE(fs::exists(root / kMarkerDir));
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kR1);
}

// What a pull or rebase stopped anywhere in its new base leaves: one whole base (the old one, or
// the new one recorded, which readers refuse until the next writer finishes it), and the rest
// removed by the next new base (a pull of the same revision too).
TEST(BaseUpdate, AStopAnywhereLeavesOneWholeBase) {
  const BaseUpdate to_r2{{2, std::nullopt}, 1, "pull", {"layers/old.toml"}, {"layers/a.toml", "routes/r.toml"}};
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> stop;
    // The base and the interrupted pull readers find, and whether they refuse the pristine tree.
    std::int64_t revision;
    std::optional<InterruptedPull> pull;
    bool update;
  };
  const std::vector<Case> cases = {
      {"before the record of the new base: a text staged",
       [](const fs::path& root) {
         write_pull_record(WorkingCopyLock::take(root).permit(), 2);
         put(root / kMarkerDir / "base-update" / "layers" / "a.toml", "a = 2\n");
       },
       1, InterruptedPull{2, false}, false},
      {"the new base recorded, part way in place",
       [&](const fs::path& root) {
         write_pull_record(WorkingCopyLock::take(root).permit(), 2);
         put(root / kMarkerDir / "base-update" / "routes" / "r.toml", "r = 2\n");
         put(root / kMarkerDir / "base-update.json", base_update_text(to_r2));
         put(root / kMarkerDir / kPristineDir / "layers" / "a.toml", "a = 2\n");
         fs::remove(root / kMarkerDir / kPristineDir / "layers" / "old.toml");
       },
       1, InterruptedPull{2, false}, true},
      {"right after the base record: the records of the move left",
       [&](const fs::path& root) {
         const WorkingCopyLock lock = WorkingCopyLock::take(root);
         write_pull_record(lock.permit(), 2);
         write_rebase_record(lock.permit(), RebaseRecord{1, 2, {}, {}});
         fs::remove_all(root / kMarkerDir / kPristineDir);
         put_tree(root / kMarkerDir / kPristineDir, kR2);
         put(root / kMarkerDir / kBaseRecordFile, base_info_text({2, std::nullopt}));
       },
       2, std::nullopt, false},
      {"an earlier version's pull, its new tree part way written",
       [](const fs::path& root) {
         as_an_earlier_version_left_it(root);
         write_pull_record(WorkingCopyLock::take(root).permit(), 2);
         put(root / kMarkerDir / "trees" / "r2" / "layers" / "a.toml", "a = 2\n");
       },
       1, InterruptedPull{2, false}, false},
      {"an earlier version's swap, right after its exchange",
       [](const fs::path& root) {
         fs::copy(root / kMarkerDir, root / kStagedMarkerDir, fs::copy_options::recursive);
         put(root / kStagedMarkerDir / kBaseRecordFile, base_info_text({0, std::nullopt}));
       },
       1, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path() / "wc";
    write_checkout(root, kR1, 1);
    c.stop(root);
    const std::optional<WorkingCopy> wc = find_working_copy(root);
    ASSERT_TRUE(wc);
    EXPECT_EQ(wc->base.revision, c.revision);
    EXPECT_EQ(wc->pull, c.pull);
    EXPECT_EQ(wc->update.has_value(), c.update);
    if (c.update) {
      EXPECT_EQ(testing::error_text([&] { refuse_interrupted_pull(*wc); }),
                "a pull of r2 was interrupted; run `halvornctl spec pull` again to finish it");
    } else {
      EXPECT_EQ(read_base_tree(*wc), c.revision == 1 ? kR1 : kR2);
      EXPECT_NO_THROW(refuse_stopped_rebase(*wc));
    }

    // The next writer finishes what was recorded as soon as it takes the lock.
    WorkingCopyLock::take(root);
    const std::int64_t now = c.update ? 2 : c.revision;
    EXPECT_EQ(find_working_copy(root)->base.revision, now);
    EXPECT_EQ(read_base_tree(*find_working_copy(root)), now == 1 ? kR1 : kR2);
    write_checkout(root, now == 1 ? kR1 : kR2, now);
    // (A pull that finds nothing to write leaves the caches as they are: gone, where the change
    // finished at the lock dropped them.)
    std::set<std::string> entries = marker_entries(root);
    entries.insert({"base-digests", "stat-cache"});
    EXPECT_EQ(entries, kMarkerAfterPull);
    EXPECT_EQ(read_base_tree(require_working_copy(root)), now == 1 ? kR1 : kR2);
    EXPECT_FALSE(fs::exists(root / kStagedMarkerDir));
  }
}

// The revision already there: its pristine tree stays where it is, each file that holds its
// text untouched (the caches that vouch for it stay true), a damaged one mended, one the
// revision lacks removed; the base record is replaced only when it changes.
TEST(BaseUpdate, TheRevisionAlreadyThereKeepsItsPristineTree) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  WorkingCopy wc = write_checkout(root, kR1, 1);
  const fs::path pristine = pristine_dir(wc);
  const ino_t kept = inode(pristine / "layers" / "old.toml");
  const ino_t record = inode(root / kMarkerDir / kBaseRecordFile);
  put(pristine / "layers" / "a.toml", "damaged\n");
  put(pristine / "layers" / "extra.toml", "x = 1\n");

  write_base_tree_and_info(WorkingCopyLock::take(root).permit(), wc, kR1);
  EXPECT_EQ(pristine_dir(require_working_copy(root)), pristine);
  EXPECT_EQ(walk_spec_files(pristine), kR1);
  EXPECT_EQ(inode(pristine / "layers" / "old.toml"), kept);
  EXPECT_EQ(inode(root / kMarkerDir / kBaseRecordFile), record);

  wc.base.change_set = ChangeSetRef{"cs", 4, std::nullopt};
  write_base_tree_and_info(WorkingCopyLock::take(root).permit(), wc, kR1);
  EXPECT_EQ(require_working_copy(root).base, wc.base);
  EXPECT_EQ(inode(pristine / "layers" / "old.toml"), kept);
}

// Run by root in a user's working copy, what a pull or rebase makes in the marker (the marker,
// its lock, the records, the pristine trees) is the user's, so the user can go on without root.
TEST(BaseUpdate, WhatRootMakesInAUsersMarkerIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  fs::create_directories(root);
  give_to_user(root);
  {
    const WorkingCopyLock lock = WorkingCopyLock::take(root);
    write_checkout(lock.permit(), kR1, 1);
    WorkingCopy wc = require_working_copy(root);
    wc.base.revision = 2;
    write_base_tree_and_info(lock.permit(), wc, kR2);
  }
  EXPECT_EQ(not_the_users(root / kMarkerDir), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(root / kMarkerDir / kPristineDir / "routes" / "r.toml"));
  // (What this process makes goes back to being its own, for the tests after this one.)
  WorkingCopyLock::take(dir.path() / "own");
}

// A new base whose texts cannot be written (the file-size limit stands in for a full disk)
// names the file and the way out, and leaves the old base whole, recording nothing; damage of
// the pristine tree in the way of a new base (a file where a folder goes, a folder where a file
// goes) is mended.
TEST(BaseUpdate, AFailureNamesTheFileAndTheWayOut) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  const WorkingCopy wc = moving_to_r2(root, kR1);
  SpecTree big = kR2;
  big["layers/a.toml"] = std::string(1 << 16, '#');
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  const struct rlimit limited {1 << 12, was.rlim_max};
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string message =
      testing::error_text([&] { write_base_tree_and_info(WorkingCopyLock::take(root).permit(), wc, big); });
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(message, "the base r2 could not be put in place; run the command again once that is mended: writing " +
                         (root / kMarkerDir / "base-update" / "layers" / "a.toml").string() +
                         ": File too large (os error 27)");
  EXPECT_EQ(require_working_copy(root).base.revision, 1);
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kR1);
  EXPECT_FALSE(fs::exists(root / kMarkerDir / "base-update.json"));

  fs::remove(root / kMarkerDir / kPristineDir / "layers" / "a.toml");
  fs::create_directories(root / kMarkerDir / kPristineDir / "layers" / "a.toml" / "sub");
  put(root / kMarkerDir / kPristineDir / "routes", "a file");
  write_base_tree_and_info(WorkingCopyLock::take(root).permit(), wc, kR2);
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kR2);
  EXPECT_EQ(marker_entries(root), (std::set<std::string>{"base", "base-digests", "base.json", "lock"}));
}

}  // namespace
}  // namespace hv::cmd

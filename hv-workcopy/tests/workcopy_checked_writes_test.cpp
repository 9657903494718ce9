// What a pull writes, and whose its files are: a file saved after the pull's check is kept, a
// pull of the revision already there leaves the pristine tree as it is, and what a pull makes or
// replaces in a shared or another user's working copy stays theirs.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/as_user.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/file_size_limit.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::get;
using testing::put;
using testing::TempDir;

const SpecTree kR1 = {{"layers/changed.toml", "c = 1\n"}, {"layers/same.toml", "s = 1\n"}, {"layers/gone.toml", "g = 1\n"}};
const SpecTree kR2 = {{"layers/changed.toml", "c = 2\n"}, {"layers/same.toml", "s = 1\n"}, {"layers/new.toml", "n = 2\n"}};

std::uint64_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The check of a pull, begun at `from_ns`.
CheckedFiles check_at(const fs::path& root, std::int64_t from_ns) {
  StatusOptions options;
  options.now_ns = from_ns;
  std::size_t changed = 99;
  CheckedFiles checked = check_working_copy(require_working_copy(root), options, changed);
  EXPECT_EQ(changed, 0u);
  return checked;
}

// A file saved between the pull's check and its write is kept and named, whatever the pull
// would have done to it (replace, remove, create), and the pull stops recorded; a file the
// revision leaves alone is never opened, so an edit of it stays and the pull ends. Checked with
// stats too recent to vouch for anything (the texts compared) and with settled ones (the stats).
TEST(CheckedWrites, AFileSavedAfterThePullsCheckIsKeptAndNamed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> save;
    std::string kept;  // empty: the pull ends
    bool deleted = false;  // the file kept is gone: named as deleted, and recorded as the user's
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, ""},
      {"an edit of a file the revision leaves alone", [](const fs::path& r) { put(r / "layers/same.toml", "s = 9\n"); }, ""},
      {"an edit of a file it changes", [](const fs::path& r) { put(r / "layers/changed.toml", "c = 9\n"); },
       "layers/changed.toml"},
      {"an edit of a file it removes", [](const fs::path& r) { put(r / "layers/gone.toml", "g = 9\n"); },
       "layers/gone.toml"},
      {"a file made where it makes one", [](const fs::path& r) { put(r / "layers/new.toml", "n = 9\n"); },
       "layers/new.toml"},
      {"a file it changes removed", [](const fs::path& r) { fs::remove(r / "layers/changed.toml"); },
       "layers/changed.toml", true},
  };
  const std::int64_t now = check_start_now();
  const std::int64_t later = now + std::chrono::nanoseconds(std::chrono::hours(1)).count();
  for (const std::int64_t from : {now, later}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (from == now ? ", recent stats" : ", settled stats"));
      TempDir dir;
      const fs::path root = dir.path() / "wc";
      write_checkout(root, kR1, 1);
      const CheckedFiles checked = check_at(root, from);
      const std::uint64_t same = inode_of(root / "layers/same.toml");
      std::map<std::string, std::string> before;
      for (const char* p : {"layers/changed.toml", "layers/same.toml", "layers/gone.toml", "layers/new.toml"})
        before[p] = get(root / p);
      c.save(root);
      std::map<std::string, std::string> saved;
      for (const auto& [p, text] : before) saved[p] = get(root / p);

      const std::string error = error_text([&] { write_checkout(root, kR2, 2, {.checked = &checked}); });
      // Never opened for writing: its inode and the user's text stay.
      EXPECT_EQ(inode_of(root / "layers/same.toml"), same);
      EXPECT_EQ(get(root / "layers/same.toml"), saved["layers/same.toml"]);
      const std::optional<WorkingCopy> wc = find_working_copy(root);
      ASSERT_TRUE(wc);
      if (c.kept.empty()) {
        EXPECT_EQ(error, "(no error)");
        EXPECT_EQ(wc->base.revision, 2);
        EXPECT_FALSE(wc->pull);
        EXPECT_EQ(read_base_tree(*wc), kR2);
        EXPECT_EQ(working_copy_status(*wc).size(), saved["layers/same.toml"] == "s = 1\n" ? 0u : 1u);
        continue;
      }
      EXPECT_EQ(error, c.deleted ? "1 file(s) deleted while the pull of r2 ran were left deleted: " + c.kept +
                                       "; run `halvornctl rebase` to merge them, or `halvornctl spec pull` again to "
                                       "write them back"
                                 : "1 file(s) changed while the pull of r2 ran and were left as they are: " + c.kept +
                                       "; run `halvornctl rebase` to merge them, or move them aside and run "
                                       "`halvornctl spec pull` again");
      EXPECT_EQ(get(root / c.kept), saved[c.kept]);
      EXPECT_EQ(fs::exists(root / c.kept), !saved[c.kept].empty());
      // The rest is written; the base stays until the pull is finished.
      for (const auto& [path, text] : kR2) {
        if (path != c.kept) EXPECT_EQ(get(root / path), text) << path;
      }
      if (c.kept != "layers/gone.toml") EXPECT_FALSE(fs::exists(root / "layers/gone.toml"));
      EXPECT_EQ(wc->base.revision, 1);
      EXPECT_EQ(wc->pull, (InterruptedPull{2, false, "", c.deleted ? std::vector<std::string>{c.kept}
                                                                     : std::vector<std::string>{}}));
      EXPECT_EQ(read_base_tree(*wc), kR1);
    }
  }
}

// A file the user deleted while the pull ran is recorded as the user's deletion as soon as the
// pull finds it: a pull that stops before its end (here a write that finds no room, as a full
// disk or a Ctrl-C would stop it) still leaves it recorded, for a rebase to merge rather than to
// bring it back. Of two, each is recorded when found.
TEST(CheckedWrites, AFileDeletedWhileThePullRanIsRecordedWhenFound) {
  SpecTree r2 = kR2;
  r2["layers/new2.toml"] = "n = 2\n";
  r2["routes/big.toml"] = std::string(1 << 16, '#');
  struct Case {
    const char* what;
    std::vector<std::string> deleted;
  };
  for (const Case& c : {Case{"one deleted", {"layers/changed.toml"}},
                        Case{"two deleted", {"layers/changed.toml", "layers/same.toml"}}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path() / "wc";
    SpecTree r1 = kR1;
    r1["layers/same.toml"] = "s = 0\n";
    write_checkout(root, r1, 1);
    const CheckedFiles checked = check_at(root, check_start_now());
    for (const std::string& path : c.deleted) fs::remove(root / path);
    std::string error;
    {
      const hv::test::FileSizeLimit room(1 << 12);
      error = error_text([&] { write_checkout(root, r2, 2, {.checked = &checked}); });
    }
    EXPECT_TRUE(error.starts_with("writing " + (root / "routes" / "big.toml").string())) << error;
    const std::optional<WorkingCopy> wc = find_working_copy(root);
    ASSERT_TRUE(wc && wc->pull);
    EXPECT_EQ(wc->pull->deleted, c.deleted);
    for (const std::string& path : c.deleted) EXPECT_FALSE(fs::exists(root / path)) << path;
  }
}

// A revision that turns a folder into a file and a file into a folder is pulled in one run,
// and so is the way back: the removals go first, with the folders they empty.
TEST(CheckedWrites, APullSwapsFoldersAndFiles) {
  const SpecTree r1 = {{"conf/d.toml/sub/y.toml", "y = 1\n"}, {"conf/d.toml/x.toml", "x = 1\n"}, {"conf/e.toml", "e = 1\n"}};
  const SpecTree r2 = {{"conf/d.toml", "d = 2\n"}, {"conf/e.toml/z.toml", "z = 2\n"}};
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, r1, 1);
  for (const auto& [revision, tree] : {std::pair{2, &r2}, std::pair{3, &r1}}) {
    write_checkout(root, *tree, revision);
    const WorkingCopy wc = require_working_copy(root);
    EXPECT_EQ(wc.base.revision, revision);
    EXPECT_EQ(read_working_tree(wc), *tree);
    EXPECT_EQ(read_base_tree(wc), *tree);
  }
}

// A pull stopped once it turned a file into a folder (the file removed, the folder made and
// written) is finished by the next: the folder in the removed file's place is its own.
TEST(CheckedWrites, APullStoppedAfterTurningAFileIntoAFolderIsFinished) {
  const SpecTree r1 = {{"conf/d.toml", "d = 1\n"}, {"conf/e.toml", "e = 1\n"}};
  const SpecTree r2 = {{"conf/d.toml/x.toml", "x = 2\n"}, {"conf/e.toml", "e = 2\n"}};
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, r1, 1);
  write_pull_record(WorkingCopyLock::take(root).permit(), 2);
  fs::remove(root / "conf/d.toml");
  put(root / "conf/d.toml/x.toml", "x = 2\n");
  ASSERT_EQ(find_working_copy(root)->pull, (InterruptedPull{2, false}));

  write_checkout(root, r2, 2);
  const WorkingCopy wc = require_working_copy(root);
  EXPECT_EQ(wc.base.revision, 2);
  EXPECT_EQ(read_working_tree(wc), r2);
}

// What the user put where a pull must write (a folder in a file's place, a file or a link where
// a folder goes, a link or a FIFO at the file) is left as it is and named with the way out; the
// rest is written, and once it is moved aside the pull run again ends. (What stands in the way
// of two files is named once.)
TEST(CheckedWrites, WhatStandsWhereAFileGoesIsLeftAndNamed) {
  const SpecTree r1 = {{"conf/d.toml/x.toml", "x = 1\n"}, {"layers/a.toml", "a = 1\n"}};
  const SpecTree r2 = {{"conf/d.toml", "d = 2\n"}, {"layers/a.toml", "a = 2\n"}, {"routes/q.toml", "q = 2\n"},
                       {"routes/r.toml", "r = 2\n"}, {"tests/t.toml", "t = 2\n"}};
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& outside)> put_there;
    std::string named;  // the path in the way, and what it is
  };
  const std::vector<Case> cases = {
      {"a folder holding the user's notes", [](const fs::path& r, const fs::path&) { put(r / "conf/d.toml/notes.txt", "n"); },
       "conf/d.toml (a folder)"},
      {"an empty folder", [](const fs::path& r, const fs::path&) { fs::create_directories(r / "tests/t.toml"); },
       "tests/t.toml (a folder)"},
      {"a file where a folder goes", [](const fs::path& r, const fs::path&) { put(r / "routes", "notes"); },
       "routes (a file)"},
      {"a link where a folder goes",
       [](const fs::path& r, const fs::path& o) { fs::create_directory_symlink(o, r / "routes"); },
       "routes (a symbolic link)"},
      {"a link at the file",
       [](const fs::path& r, const fs::path& o) {
         fs::create_directories(r / "tests");
         fs::create_symlink(o / "victim.toml", r / "tests/t.toml");
       },
       "tests/t.toml (a symbolic link)"},
      {"a FIFO at the file",
       [](const fs::path& r, const fs::path&) {
         fs::create_directories(r / "tests");
         ASSERT_EQ(::mkfifo((r / "tests/t.toml").c_str(), 0600), 0);
       },
       "tests/t.toml (a FIFO, socket or device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path() / "wc";
    const fs::path outside = dir.path() / "outside";
    put(outside / "victim.toml", "v");
    write_checkout(root, r1, 1);
    c.put_there(root, outside);
    const std::string in_the_way = c.named.substr(0, c.named.find(' '));
    struct stat before {};
    ASSERT_EQ(::lstat((root / in_the_way).c_str(), &before), 0);

    EXPECT_EQ(error_text([&] { write_checkout(root, r2, 2); }),
              "1 path(s) in the way of the pull of r2 were left as they are: " + c.named +
                  "; move them aside and run `halvornctl spec pull` again");
    struct stat after {};
    ASSERT_EQ(::lstat((root / in_the_way).c_str(), &after), 0);
    EXPECT_EQ(std::tuple(after.st_ino, after.st_mode), std::tuple(before.st_ino, before.st_mode));
    EXPECT_EQ(get(root / "layers/a.toml"), "a = 2\n");
    EXPECT_EQ(get(outside / "victim.toml"), "v");
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "victim.toml");
    EXPECT_EQ(find_working_copy(root)->pull, (InterruptedPull{2, false}));

    fs::rename(root / in_the_way, dir.path() / "moved aside");
    write_checkout(root, r2, 2);
    EXPECT_EQ(read_working_tree(require_working_copy(root)), r2);
  }
}

// A pull of the revision the working copy stands on, found unchanged by its check, writes
// nothing: no pristine file, no working file, no record, no cache is made again.
TEST(CheckedWrites, APullOfTheRevisionThereKeepsThePristineTree) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, kR1, 1);
  const CheckedFiles checked = check_at(root, check_start_now());
  std::map<fs::path, std::uint64_t> before;
  for (const auto& e : fs::recursive_directory_iterator(root)) before[e.path()] = inode_of(e.path());
  ASSERT_TRUE(before.contains(pristine_dir(require_working_copy(root)) / "layers/same.toml"));

  write_checkout(root, kR1, 1, {.checked = &checked});
  std::map<fs::path, std::uint64_t> after;
  for (const auto& e : fs::recursive_directory_iterator(root)) after[e.path()] = inode_of(e.path());
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_base_tree(require_working_copy(root)), kR1);
}

// Everything below `root` has this owner and group.
void expect_owned(const fs::path& root, uid_t uid, gid_t gid) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << e.path();
    EXPECT_EQ(st.st_gid, gid) << e.path();
  }
}

// Run as root in a user's working copy (its lock taken, as every writer takes it), a pull gives
// every file and folder it makes, the marker's and the pristine tree's included, the owner and
// group of the working copy's root: the user can go on without root. A first pull into a folder
// it makes in the user's home makes that folder the user's too.
TEST(Ownership, WhatRootMakesInAUsersWorkingCopyIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user takes root";
  constexpr uid_t kUser = 65534;
  TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  for (const fs::path& root : {home / "wc", home / "new" / "wc"}) {
    SCOPED_TRACE(root.string());
    if (root == home / "wc") {
      fs::create_directories(root);
      ASSERT_EQ(::chown(root.c_str(), kUser, kUser), 0);
    }
    {
      const WorkingCopyLock lock = WorkingCopyLock::take(root);
      write_checkout(lock.permit(), kR1, 1);
    }
    expect_owned(home, kUser, kUser);
    const WorkingCopyLock lock = WorkingCopyLock::take(root);
    write_checkout(lock.permit(), {{"layers/changed.toml", "c = 2\n"}, {"routes/deep/r.toml", "r = 2\n"}}, 2);
    expect_owned(home, kUser, kUser);
  }
}

// A member of a shared working copy's group, pulling: a file it replaces keeps its group (the
// member may give it, not the owner), so the other members can still write it.
TEST(Ownership, AGroupMembersPullKeepsAReplacedFilesGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a process of another user takes root";
  constexpr uid_t kOwner = 1234;
  constexpr gid_t kShared = 4321;
  constexpr uid_t kMember = 5678;
  constexpr gid_t kMembersOwn = 8765;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path root = dir.path() / "wc";
  write_checkout(root, kR1, 1);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(e.path().c_str(), e.is_directory() ? 0775 : 0664), 0);
  }
  ASSERT_EQ(::chown(root.c_str(), kOwner, kShared), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0775), 0);

  ASSERT_EQ(hv::test::run_as(hv::test::OtherUser{kMember, kMembersOwn, {kShared}},
                              [&] {
                                const WorkingCopyLock lock = WorkingCopyLock::take(root);
                                write_checkout(lock.permit(), kR2, 2);
                                return 0;
                              }),
            0);
  struct stat st {};
  ASSERT_EQ(::lstat((root / "layers/changed.toml").c_str(), &st), 0);
  EXPECT_EQ(get(root / "layers/changed.toml"), "c = 2\n");
  EXPECT_EQ(st.st_uid, kMember);
  EXPECT_EQ(st.st_gid, kShared);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

}  // namespace
}  // namespace hv::cmd

// The pristine tree is checked, not trusted: a working file is judged against the digests
// recorded when its revision was unpacked, so an edit that reached the pristine file too (a
// tree-wide `sed -i`) stays the user's change, whatever way status takes; a pristine file that
// does not hold its digest is found and named, and put right from the revision's texts without
// the working file being touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/new_base.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/scratch_file.hpp"
#include "hv/test/as_user.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/revision_archive.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::get;
using testing::put;
using testing::TempDir;

const SpecTree kR5 = {{"layers/a.toml", "a = \"old\"\n"}, {"layers/b.toml", "b = 1\n"}, {"tests/t.toml", "t = 1\n"}};

std::uint64_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// A run an hour after every file of the test was written: every stat settled.
StatusOptions later(bool base_texts) {
  StatusOptions o;
  o.now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                 .count();
  o.producer = "test";
  o.base_texts = base_texts;
  return o;
}

// Writes `text` in place (same inode), as an editor that saves into the file does.
void write_in_place(const fs::path& file, const std::string& text) {
  FILE* f = std::fopen(file.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
}

// Replaces the file through a new one renamed over it, as `sed -i` does.
void replace_by_rename(const fs::path& file, const std::string& text) {
  put(file.parent_path() / ".sedXYZ", text);
  fs::rename(file.parent_path() / ".sedXYZ", file);
}

class BaseCheck : public ::testing::Test {
 protected:
  void SetUp() override { wc_ = write_checkout(root(), kR5, 5); }
  fs::path root() const { return dir_.path() / "wc"; }
  fs::path pristine() const { return pristine_dir(wc_); }
  TempDir dir_;
  WorkingCopy wc_;
};

// The same edit made to the working file and to its pristine file, in the shapes tools make it
// (and the pristine file gone, or a folder in its place): status counts the working file as
// changed through a stat cache, through the record alone, and through the full comparison; diff's
// base text of it is not known, and named as damage; nothing reads it as the base.
TEST_F(BaseCheck, AnEditThatReachedThePristineFileIsTheUsersChange) {
  const std::string edited = "a = \"new\"\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path& pristine_file)> damage;
  };
  const std::vector<Case> cases = {
      {"sed -i over both trees", [&](const fs::path& p) { replace_by_rename(p, edited); }},
      {"saved in place in both trees", [&](const fs::path& p) { write_in_place(p, edited); }},
      {"saved in place, the same length, its time put back",
       [&](const fs::path& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         write_in_place(p, edited);
         const struct timespec times[2] = {st.st_mtim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"the pristine file removed", [](const fs::path& p) { fs::remove(p); }},
      {"a folder in the pristine file's place",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p / "x");
       }},
  };
  for (const Case& c : cases) {
    for (const bool cache : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (cache ? ", a stat cache before" : ", no stat cache"));
      fs::remove_all(root());
      wc_ = write_checkout(root(), kR5, 5);
      ASSERT_TRUE(cached_working_copy_status(wc_, later(false)).changes.empty());
      if (!cache) fs::remove(root() / kMarkerDir / kStatCacheFile);
      replace_by_rename(root() / "layers" / "a.toml", edited);
      c.damage(pristine() / "layers" / "a.toml");

      const FileChanges want = {{"layers/a.toml", edited}};
      EXPECT_EQ(working_copy_status(wc_), want);
      const CachedChanges paths_only = cached_working_copy_status(wc_, later(false));
      EXPECT_EQ(paths_only.changes, want);
      const CachedChanges with_texts = cached_working_copy_status(wc_, later(true));
      EXPECT_EQ(with_texts.changes, want);
      EXPECT_EQ(with_texts.damaged, std::vector<std::string>{"layers/a.toml"});
      EXPECT_EQ(with_texts.base, (SpecTree{{"layers/a.toml", ""}}));
      // (Once more, through the cache those runs left.)
      EXPECT_EQ(cached_working_copy_status(wc_, later(false)).changes, want);

      const RecordedBase base(wc_);
      EXPECT_TRUE(base.recorded());
      EXPECT_EQ(check_pristine_tree(wc_, base).damaged(base), std::vector<std::string>{"layers/a.toml"});
      const CheckedBaseTree checked = read_checked_base_tree(wc_);
      EXPECT_EQ(checked.damaged, std::vector<std::string>{"layers/a.toml"});
      EXPECT_FALSE(checked.texts.contains("layers/a.toml"));
      EXPECT_EQ(testing::error_text([&] { read_base_tree(wc_); }),
                "1 file(s) of the pristine tree " + pristine().string() +
                    " do not match r5 as recorded: layers/a.toml; run `halvornctl spec pull` to put them right");
    }
  }
}

// A working file only reformatted, its pristine file damaged, still counts as unchanged: it is
// judged by the digest of its canonical text. And a pristine file alone changed (the working
// file as pulled) leaves the working copy without changes.
TEST_F(BaseCheck, AWorkingFileIsJudgedByTheDigestsWhateverThePristineFileHolds) {
  const std::string edited =
      "kind = \"Layer\"\napiVersion = 'v1'\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
      "[metadata]\nowner = \"ops\"\nname = \"web\"\n";
  const std::optional<std::string> canonical = load_working_file("layers/web.toml", edited).canonical;
  ASSERT_TRUE(canonical && *canonical != edited);
  SpecTree tree = kR5;
  tree["layers/web.toml"] = *canonical;
  wc_ = write_checkout(root(), tree, 5);
  put(root() / "layers" / "web.toml", edited);
  replace_by_rename(pristine() / "layers" / "web.toml", "damaged = true\n");
  replace_by_rename(pristine() / "layers" / "b.toml", "b = 2\n");
  fs::remove(pristine() / "tests" / "t.toml");
  EXPECT_EQ(working_copy_status(wc_), FileChanges{});
  EXPECT_EQ(cached_working_copy_status(wc_, later(true)).changes, FileChanges{});
}

// The digests of the platform's archive of `files`.
ArchiveDigests archive_digests(const SpecTree& files) {
  const std::string bytes = hv::test::revision_archive(std::map<std::string, std::string>(files.begin(), files.end()));
  hv::core::ScratchFile archive = hv::core::ScratchFile::make();
  archive.write(bytes);
  return digest_revision_archive_file(archive.fd());
}

// A working copy without the record of its revision's digests (removed, damaged, another
// revision's): nothing vouches for the pristine tree as it stands. Status judges by it but says
// so, and records nothing of it (a tree-wide edit that also reached the pristine file would then
// be vouched for); the record is made again from the platform's archive only, and the edit is
// the user's again.
TEST_F(BaseCheck, WithoutARecordNothingIsVouchedForUntilTheArchiveMakesItAgain) {
  const fs::path record = root() / kMarkerDir / "base-digests";
  for (const char* what : {"is missing", "is r4's", "is damaged"}) {
    SCOPED_TRACE(what);
    fs::remove_all(root());
    wc_ = write_checkout(root(), kR5, std::string(what) == "is r4's" ? 4 : 5);
    if (std::string(what) == "is r4's") {
      wc_.base.revision = 5;
      put(root() / kMarkerDir / kBaseRecordFile, base_info_text(wc_.base));
    } else if (std::string(what) == "is missing") {
      fs::remove(record);
    } else {
      put(record, "hv-base-digests 2\n" + std::string(64, '\0'));
    }
    fs::remove(root() / kMarkerDir / kStatCacheFile);
    replace_by_rename(root() / "layers" / "b.toml", "b = 2\n");
    replace_by_rename(pristine() / "layers" / "b.toml", "b = 2\n");
    EXPECT_EQ(base_record_fault(wc_), std::optional<std::string>(what));
    for (int run = 0; run < 2; ++run) {
      const CachedChanges found = cached_working_copy_status(wc_, later(false));
      EXPECT_TRUE(found.unverified);
      EXPECT_EQ(found.changes, FileChanges{});
      EXPECT_FALSE(RecordedBase::if_recorded(wc_));
    }
    {
      const LockedWorkingCopy locked = lock_working_copy(root());
      rebuild_base_record(locked.permit(), locked.beneath_lock(), archive_digests(kR5));
    }
    EXPECT_EQ(base_record_fault(wc_), std::nullopt);
    const CachedChanges found = cached_working_copy_status(wc_, later(false));
    EXPECT_FALSE(found.unverified);
    EXPECT_EQ(found.changes, (FileChanges{{"layers/b.toml", "b = 2\n"}}));
    EXPECT_EQ(working_copy_status(wc_), (FileChanges{{"layers/b.toml", "b = 2\n"}}));
  }
}

// A record that lies (another text's digest, sealed as a whole record is) is found false against
// the platform's archive of its revision, and one made again from that archive is believed.
TEST_F(BaseCheck, ARecordThatDisagreesWithTheArchiveIsFoundFalse) {
  EXPECT_FALSE(record_disagrees(RecordedBase(wc_), archive_digests(kR5)));
  SpecTree other = kR5;
  other["layers/a.toml"] = "a = \"lie\"\n";
  const fs::path elsewhere = dir_.path() / "other";
  write_checkout(elsewhere, other, 5);
  fs::copy_file(elsewhere / kMarkerDir / "base-digests", root() / kMarkerDir / "base-digests",
                fs::copy_options::overwrite_existing);
  fs::remove(root() / kMarkerDir / kStatCacheFile);
  EXPECT_EQ(base_record_fault(wc_), std::nullopt);
  EXPECT_EQ(working_copy_status(wc_), (FileChanges{{"layers/a.toml", kR5.at("layers/a.toml")}}));
  const RecordedBase lying(wc_);
  EXPECT_TRUE(record_disagrees(lying, archive_digests(kR5)));
  SpecTree fewer = kR5;
  fewer.erase("tests/t.toml");
  EXPECT_TRUE(record_disagrees(RecordedBase(require_working_copy(elsewhere)), archive_digests(fewer)));
  {
    const LockedWorkingCopy locked = lock_working_copy(root());
    rebuild_base_record(locked.permit(), locked.beneath_lock(), archive_digests(kR5));
  }
  EXPECT_EQ(working_copy_status(wc_), FileChanges{});
  EXPECT_FALSE(record_disagrees(RecordedBase(wc_), archive_digests(kR5)));
}

// A pull to another revision looks only at the pristine files it writes: one damaged that the
// revision leaves alone is not read (nor named) by it, and stays damage of the new base, found
// when it is read (and put right by a pull of the revision already there, which holds its text).
// The files the revision changes are written whatever they held.
TEST_F(BaseCheck, APristineFileIsCheckedWhenItIsReadOrWritten) {
  replace_by_rename(pristine() / "layers" / "b.toml", "b = 9\n");
  replace_by_rename(pristine() / "layers" / "a.toml", "a = \"damaged\"\n");
  SpecTree r6 = kR5;
  r6["layers/a.toml"] = "a = \"six\"\n";
  std::vector<std::string> mended;
  wc_ = write_checkout(root(), r6, 6, {.mended = &mended});
  EXPECT_EQ(mended, std::vector<std::string>{});
  EXPECT_EQ(get(pristine() / "layers" / "a.toml"), r6.at("layers/a.toml"));
  EXPECT_EQ(get(pristine() / "layers" / "b.toml"), "b = 9\n");
  const RecordedBase base(wc_);
  EXPECT_EQ(read_checked_base_files(wc_, base, {base.find("layers/a.toml"), base.find("layers/b.toml")}),
            (std::vector<std::optional<std::string>>{r6.at("layers/a.toml"), std::nullopt}));
  EXPECT_EQ(working_copy_status(wc_), FileChanges{});
  write_checkout(root(), r6, 6, {.mended = &mended});
  EXPECT_EQ(mended, std::vector<std::string>{"layers/b.toml"});
  EXPECT_EQ(walk_spec_files(pristine()), r6);
}

// A look at the whole pristine tree that found it whole records the stats it saw: a copy whose
// stats all moved (`cp -a`, a `chmod -R g+w` for a shared group) is read once, by the first pull
// of the revision already there, not by every one.
TEST_F(BaseCheck, AWholeCheckRecordsWhatItSaw) {
  for (const auto& e : fs::recursive_directory_iterator(pristine())) {
    if (e.is_regular_file()) fs::permissions(e.path(), fs::perms::group_write, fs::perm_options::add);
  }
  const StatusOptions at = later(false);
  const CheckedFiles checked = read_checked_files(root(), *at.now_ns);
  EXPECT_EQ(check_pristine_tree(wc_, RecordedBase(wc_)).read, kR5.size());
  {
    const LockedWorkingCopy locked = lock_working_copy(root());
    ASSERT_TRUE(keep_checkout(locked.permit(), archive_digests(kR5), 5, {.checked = &checked}));
  }
  const PristineCheck check = check_pristine_tree(wc_, RecordedBase(wc_));
  EXPECT_TRUE(check.whole());
  EXPECT_EQ(check.read, 0u);
  // Damage made since is still found: the stats recorded vouch only for what was seen.
  write_in_place(pristine() / "tests" / "t.toml", "t = 2\n");
  EXPECT_EQ(check_pristine_tree(wc_, RecordedBase(wc_)).damaged(RecordedBase(wc_)),
            std::vector<std::string>{"tests/t.toml"});
}

// A pristine file (or a folder on its way) the working copy's user cannot read holds nothing the
// base vouches for: damage, found and put right like a missing file, never an error naming the
// program's descriptor. (Root reads whatever the permissions say: the check runs as the owner.)
TEST_F(BaseCheck, AnUnreadablePristineFileOrFolderIsDamagePutRight) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a process of another user takes root";
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  struct Case {
    const char* taken_away;  // below the pristine tree
    std::vector<std::string> damaged;
  };
  const std::vector<Case> cases = {
      {"layers/b.toml", {"layers/b.toml"}},
      {"layers", {"layers/a.toml", "layers/b.toml"}},
      {"", {"layers/a.toml", "layers/b.toml", "tests/t.toml"}},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::recursive_directory_iterator(root()))
      ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(root().c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod((pristine() / c.taken_away).c_str(), 0), 0);
    const int got = hv::test::run_as(hv::test::OtherUser{kUser, kUser, {}}, [&] {
      const LockedWorkingCopy locked = lock_working_copy(root());
      const WorkingCopy in_lock = locked.beneath_lock();
      const RecordedBase base(in_lock);
      const std::size_t b = base.find("layers/b.toml");
      if (read_checked_base_files(in_lock, base, {b}) != std::vector<std::optional<std::string>>{std::nullopt})
        return 10;
      const PristineCheck check = check_pristine_tree(in_lock, base);
      if (check.damaged(base) != c.damaged) return 11;
      if (mend_pristine_tree(locked.permit(), locked.wc, base, check, kR5) != c.damaged) return 12;
      return check_pristine_tree(in_lock, RecordedBase(in_lock)).whole() ? 0 : 13;
    });
    EXPECT_EQ(got, 0) << c.taken_away;
    EXPECT_EQ(walk_spec_files(pristine()), kR5) << c.taken_away;
  }
}

// A pull of another revision and a rebase go through a pristine folder the user cannot list as the
// pull of the revision already there does: they give it back and write what the revision changes
// in it. The user's edits, one beneath the folder and one elsewhere, stay the user's: the pull
// leaves the files it does not write as they are (the edits were saved while it ran), the rebase
// takes no text of the unlistable folder for its base, and status counts both edits against the
// new base. A folder of another user cannot be given back: the failure names it by its
// working-copy path and the way out, and nothing is written.
TEST_F(BaseCheck, ANewBaseGivesAnUnlistablePristineFolderBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a process of another user takes root";
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // r6 changes a file beneath layers/ and adds one there.
  SpecTree r6 = kR5;
  r6["layers/a.toml"] = "a = 6\n";
  r6["layers/c.toml"] = "c = 6\n";
  const std::string mine = "# mine\n";
  // Each flow as the command runs it, in a process of the user: 0 where it did what it should.
  const auto pull = [&] {
    const LockedWorkingCopy locked = lock_working_copy(root());
    const CheckedFiles checked = read_checked_files(root(), check_start_now());
    // (Saved while the pull runs, in files the revision leaves alone.)
    put(root() / "layers" / "b.toml", mine);
    put(root() / "tests" / "t.toml", mine);
    write_checkout(locked.permit(), r6, 6, {.checked = &checked});
    return 0;
  };
  const auto rebase = [&] {
    put(root() / "layers" / "a.toml", mine);
    put(root() / "tests" / "t.toml", mine);
    const LockedWorkingCopy locked = lock_working_copy(root());
    const WorkingCopy in_lock = locked.beneath_lock();
    const RecordedBase base(in_lock);
    PristineCheck check = recorded_pristine_check(base);
    // The base text of the file both changed is none: the platform's is taken for it.
    const std::size_t a = base.find("layers/a.toml");
    if (read_checked_base_files(in_lock, base, {a}) != std::vector<std::optional<std::string>>{std::nullopt}) return 10;
    check.intact[a] = 0;
    const ArchiveDigests theirs = archive_digests(r6);
    const PristineUpdate update = pristine_update_to(base, check, theirs);
    give_back_pristine_folders(locked.permit(), update);
    // (The working file the user did not change takes the revision's text; the other is merged.)
    put(root() / "layers" / "c.toml", r6.at("layers/c.toml"));
    WorkingCopy wc = locked.wc;
    wc.base.revision = 6;
    write_base_of_archive(locked.permit(), wc, update, r6, [&] { return r6; });
    return 0;
  };
  struct Case {
    const char* what;
    bool rebase;
    bool others_folder;
  };
  const std::vector<Case> cases = {
      {"pull", false, false}, {"rebase", true, false}, {"pull, another user's", false, true},
      {"rebase, another user's", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    wc_ = write_checkout(root(), kR5, 5);
    for (const auto& e : fs::recursive_directory_iterator(root()))
      ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(root().c_str(), kUser, kUser), 0);
    const fs::path folder = pristine() / "layers";
    if (c.others_folder) ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    const std::string base_record = get(root() / kMarkerDir / kBaseDigestsFile);
    const std::string expected_failure =
        "the pristine folder " + (root() / kMarkerDir / kPristineDir / "layers").string() +
        " cannot be listed and its permissions cannot be given back; have its owner or root give it back to you "
        "(`chown -R`), then run the command again: Operation not permitted (os error 1)";
    const int got = hv::test::run_as(hv::test::OtherUser{kUser, kUser, {}}, [&] {
      const std::string failure = testing::error_text([&] {
        if (const int code = c.rebase ? rebase() : pull(); code != 0) throw hv::Error(std::to_string(code));
      });
      return failure == "(no error)" ? 0 : failure == expected_failure ? 20 : 21;
    });
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    const FileChanges edits = {{c.rebase ? "layers/a.toml" : "layers/b.toml", mine}, {"tests/t.toml", mine}};
    if (c.others_folder) {
      EXPECT_EQ(got, 20);
      EXPECT_EQ(st.st_mode & S_IRWXU, 0u);
      EXPECT_EQ(walk_spec_files(pristine()), kR5);
      EXPECT_EQ(get(root() / kMarkerDir / kBaseDigestsFile), base_record);
      EXPECT_EQ(find_working_copy(root())->base.revision, 5);
      EXPECT_FALSE(find_working_copy(root())->pull);
      EXPECT_FALSE(fs::exists(root() / kMarkerDir / kBaseUpdateRecordFile));
      EXPECT_EQ(get(root() / "layers" / "a.toml"), c.rebase ? mine : kR5.at("layers/a.toml"));
      continue;
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
    const WorkingCopy now = require_working_copy(root());
    EXPECT_EQ(now.base.revision, 6);
    EXPECT_EQ(walk_spec_files(pristine()), r6);
    EXPECT_EQ(read_base_tree(now), r6);
    EXPECT_EQ(working_copy_status(now), edits);
  }
}

// A pull puts the pristine tree right from the revision's texts, never touching the working file
// that holds the user's edit: a pull over the edit only mends the pristine tree (the records
// stay), a pull of a clean working copy mends it with its own new base.
TEST_F(BaseCheck, APullPutsThePristineTreeRightAndKeepsTheEdit) {
  const std::string edited = "a = \"new\"\n";
  replace_by_rename(root() / "layers" / "a.toml", edited);
  replace_by_rename(pristine() / "layers" / "a.toml", edited);
  put(pristine() / "layers" / "stray.toml", "s = 1\n");
  fs::remove(pristine() / "tests" / "t.toml");
  const std::uint64_t working = inode_of(root() / "layers" / "a.toml");
  const std::uint64_t kept = inode_of(pristine() / "layers" / "b.toml");
  {
    const LockedWorkingCopy locked = lock_working_copy(root());
    write_rebase_record(locked.permit(), RebaseRecord{5, 6, {}, {}});
    const WorkingCopy at = locked.beneath_lock();
    const RecordedBase base(at);
    const PristineCheck check = check_pristine_tree(at, base);
    EXPECT_EQ(check.damaged(base), (std::vector<std::string>{"layers/a.toml", "tests/t.toml"}));
    EXPECT_EQ(check.strays, std::vector<std::string>{"layers/stray.toml"});
    SpecTree platform = kR5;
    platform["tests/t.toml"] = "not the recorded text\n";
    EXPECT_EQ(mend_pristine_tree(locked.permit(), locked.wc, base, check, platform),
              (std::vector<std::string>{"layers/a.toml", "layers/stray.toml"}));
  }
  EXPECT_EQ(get(pristine() / "layers" / "a.toml"), kR5.at("layers/a.toml"));
  EXPECT_FALSE(fs::exists(pristine() / "layers" / "stray.toml"));
  // (A text that is not the recorded one is never written: the file stays damaged.)
  EXPECT_FALSE(fs::exists(pristine() / "tests" / "t.toml"));
  EXPECT_EQ(inode_of(root() / "layers" / "a.toml"), working);
  EXPECT_EQ(inode_of(pristine() / "layers" / "b.toml"), kept);
  EXPECT_TRUE(fs::exists(root() / kMarkerDir / kRebaseRecordFile));
  const CachedChanges found = cached_working_copy_status(wc_, later(true));
  EXPECT_EQ(found.changes, (FileChanges{{"layers/a.toml", edited}}));
  EXPECT_EQ(found.base, (SpecTree{{"layers/a.toml", kR5.at("layers/a.toml")}}));
  fs::remove(root() / kMarkerDir / kRebaseRecordFile);

  // The same revision pulled over a clean working copy: the pristine files mended, the working
  // files left alone, and what was mended told.
  put(root() / "layers" / "a.toml", kR5.at("layers/a.toml"));
  replace_by_rename(pristine() / "layers" / "b.toml", "b = 9\n");
  const std::uint64_t b = inode_of(root() / "layers" / "b.toml");
  std::vector<std::string> mended;
  write_checkout(root(), kR5, 5, {.mended = &mended});
  EXPECT_EQ(mended, (std::vector<std::string>{"layers/b.toml", "tests/t.toml"}));
  EXPECT_EQ(walk_spec_files(pristine()), kR5);
  EXPECT_EQ(inode_of(root() / "layers" / "b.toml"), b);
  EXPECT_EQ(read_base_tree(require_working_copy(root())), kR5);
}

}  // namespace
}  // namespace hv::cmd

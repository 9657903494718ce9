#include "hv/cmd/workcopy/lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/runtime.hpp"
#include "hv/core/unique_fd.hpp"
#include "hv/test/temp_tree.hpp"
#include "cache_file.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::get;
using testing::put;
using testing::TempDir;

// Only the working copy's lock makes a write permit, and the writes into a working copy take
// one: a write by a command that does not hold the lock does not build.
static_assert(!std::is_constructible_v<WritePermit, const hv::core::FileLock&, hv::core::UniqueFd, fs::path>);
static_assert(!std::is_copy_constructible_v<WritePermit> && !std::is_move_constructible_v<WritePermit>);
static_assert(std::is_same_v<decltype(&write_record), void (*)(const WritePermit&, std::string_view, std::string_view)>);
static_assert(!std::is_constructible_v<TreeWriter, const fs::path&>);
static_assert(!std::is_constructible_v<hv::core::FilesBeneath, const fs::path&, hv::core::LockedFileKind>);

hv::core::LockWait no_wait() {
  hv::core::LockWait wait;
  wait.limit = std::chrono::milliseconds(0);
  return wait;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "no error";
}

// The lock as another process holds it: an open of its own (a lock belongs to an open file).
std::optional<hv::core::FileLock> held_elsewhere(const fs::path& root) {
  const fs::path file = root / kMarkerDir / kLockFile;
  std::optional<hv::core::FileLock> lock =
      hv::core::FileLock::try_lock(hv::core::UniqueFd(::open(file.c_str(), O_RDWR | O_CLOEXEC)), file);
  EXPECT_TRUE(lock.has_value());
  return lock;
}

TEST(WorkingCopyLock, OneWriterAtATimeAndAMarkerSwapKeepsIt) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"a.toml", "a = 1\n"}}, 3);
  std::optional<WorkingCopyLock> first;
  first.emplace(WorkingCopyLock::take(root));
  EXPECT_EQ(WorkingCopyLock::held_permit(root / kMarkerDir), &first->permit());
  EXPECT_FALSE(WorkingCopyLock::try_take(root).has_value());
  try {
    WorkingCopyLock::take(root, no_wait());
    ADD_FAILURE() << "taken twice";
  } catch (const WorkingCopyBusyError& e) {
    EXPECT_EQ(e.holder(), ::getpid());
    EXPECT_EQ(e.full(), "another halvornctl command (pid " + std::to_string(::getpid()) +
                            ") is writing this working copy; run this one again once it has ended");
  }
  // A new base swaps the marker folder whole: the lock is still the holder's.
  write_checkout(first->permit(), {{"a.toml", "a = 2\n"}}, 4);
  EXPECT_EQ(find_working_copy(root)->base.revision, 4);
  EXPECT_EQ(WorkingCopyLock::held_permit(root / kMarkerDir), &first->permit());
  EXPECT_FALSE(WorkingCopyLock::try_take(root).has_value());
  first.reset();
  EXPECT_EQ(WorkingCopyLock::held_permit(root / kMarkerDir), nullptr);
  EXPECT_TRUE(WorkingCopyLock::try_take(root).has_value());

  // The first pull's lock: the folder and its marker are made for it.
  const WorkingCopyLock fresh = WorkingCopyLock::take(dir.path() / "new" / "wc");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "new" / "wc" / kMarkerDir / kLockFile));
  EXPECT_FALSE(find_working_copy(dir.path() / "new" / "wc").has_value());
}

// A swap of the whole marker an earlier version stopped between its two renames: a reader reads
// the new marker when it is whole, else the old one, where it lies, changing nothing and taking
// no lock; the next writer puts it in place.
TEST(WorkingCopyLock, AStoppedMarkerSwapIsReadWhereItIsAndFinishedByTheLock) {
  struct Case {
    const char* what;
    bool old_marker;
    bool new_marker;
    bool new_whole;
    std::int64_t revision;
  };
  for (const Case& c : {Case{"both, the new one whole", true, true, true, 4},
                        Case{"both, the new one part way", true, true, false, 3},
                        Case{"the old one alone", true, false, false, 3},
                        Case{"the new one alone", false, true, true, 4}}) {
    TempDir dir;
    const fs::path root = dir.path() / "wc";
    write_checkout(root, {{"a.toml", "a = 1\n"}}, 3);
    const fs::path marker = root / kMarkerDir;
    if (c.new_marker) {
      fs::copy(marker, root / kStagedMarkerDir, fs::copy_options::recursive);
      fs::remove(root / kStagedMarkerDir / kBaseRecordFile);
      if (c.new_whole) put(root / kStagedMarkerDir / kBaseRecordFile, base_info_text({4, std::nullopt}));
    }
    if (c.old_marker) {
      fs::rename(marker, root / kOldMarkerDir);
    } else {
      fs::remove_all(marker);
    }
    // The lock held elsewhere: a reader neither waits for it nor needs it.
    const fs::path held_marker = root / (c.new_whole ? kStagedMarkerDir : kOldMarkerDir);
    std::optional<hv::core::FileLock> other = hv::core::FileLock::try_lock(
        hv::core::UniqueFd(::open((held_marker / kLockFile).c_str(), O_RDWR | O_CLOEXEC)), held_marker / kLockFile);
    ASSERT_TRUE(other.has_value()) << c.what;
    const std::optional<WorkingCopy> wc = find_working_copy(root / "sub");
    ASSERT_TRUE(wc.has_value()) << c.what;
    EXPECT_EQ(wc->root, root) << c.what;
    EXPECT_EQ(wc->base.revision, c.revision) << c.what;
    EXPECT_EQ(read_base_tree(*wc), (SpecTree{{"a.toml", "a = 1\n"}})) << c.what;
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    other.reset();
    // Nor does a reader's write of a cache, the lock free: the swap is left to a writer.
    replace_cache_file(held_marker / kStatCacheFile, "cache");
    replace_cache_file(marker / kStatCacheFile, "cache");
    EXPECT_FALSE(fs::exists(marker)) << c.what;

    const WorkingCopyLock lock = WorkingCopyLock::take(root);
    EXPECT_TRUE(fs::is_directory(marker)) << c.what;
    EXPECT_FALSE(fs::exists(root / kOldMarkerDir)) << c.what;
    EXPECT_EQ(find_working_copy(root)->base.revision, c.revision) << c.what;
  }
}

TEST(WorkingCopyLock, NothingOfTheMarkerIsTakenThroughALink) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"a.toml", "a = 1\n"}}, 3);
  const fs::path marker = root / kMarkerDir;
  const std::string advice =
      " is a symbolic link; move it aside (a working copy's records are never read or written through a link)";

  // The staged marker as a link: refused, and where it leads is left alone.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", root / kStagedMarkerDir);
  EXPECT_EQ(error_of([&] { WorkingCopyLock::take(root); }), (root / kStagedMarkerDir).string() + advice);
  fs::remove(root / kStagedMarkerDir);

  // A record as a link.
  fs::rename(marker / kBaseRecordFile, dir.path() / "base.json");
  fs::create_symlink(dir.path() / "base.json", marker / kBaseRecordFile);
  EXPECT_EQ(error_of([&] { find_working_copy(root); }), (marker / kBaseRecordFile).string() + advice);
  fs::remove(marker / kBaseRecordFile);
  fs::rename(dir.path() / "base.json", marker / kBaseRecordFile);

  // The marker as a link.
  fs::rename(marker, dir.path() / "real-marker");
  fs::create_directory_symlink(dir.path() / "real-marker", marker);
  EXPECT_EQ(error_of([&] { find_working_copy(root / "sub"); }), marker.string() + advice);
  EXPECT_EQ(error_of([&] { WorkingCopyLock::take(root); }), marker.string() + advice);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(WorkingCopyLock, AReaderLeavesTheCachesToTheHolder) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"a.toml", "a = 1\n"}}, 3);
  const fs::path cache = root / kMarkerDir / kStatCacheFile;
  fs::remove(cache);
  put(root / "a.toml", "a = 2\n");
  const WorkingCopy wc = *find_working_copy(root);
  {
    const std::optional<hv::core::FileLock> other = held_elsewhere(root);
    EXPECT_EQ(cached_working_copy_status(wc).changes.size(), 1u);
    EXPECT_FALSE(fs::exists(cache));
  }
  EXPECT_EQ(cached_working_copy_status(wc).changes.size(), 1u);
  EXPECT_TRUE(fs::exists(cache));
}


// Every writer takes the lock before it reads a record: beside a command at work (its pull
// record written, its lock held), a second writer waits and names it, and a reader names it
// too, rather than calling its work an interrupted pull. Once it has ended, the record is what
// a stopped command left.
TEST(WorkingCopyLock, TheLockComesFirstAndTellsARunningCommandFromAStoppedOne) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"layers/a.toml", "a = 1\n"}}, 3);
  write_pull_record(WorkingCopyLock::take(root).permit(), 4);
  const std::string busy = "another halvornctl command (pid " + std::to_string(::getpid()) +
                           ") is writing this working copy; run this one again once it has ended";
  EXPECT_FALSE(working_copy_writer(root).has_value());
  {
    const std::optional<hv::core::FileLock> other = held_elsewhere(root);
    EXPECT_EQ(working_copy_writer(root), std::optional<pid_t>(::getpid()));
    EXPECT_EQ(error_of([&] { lock_working_copy(root / "layers", no_wait()); }), busy);
    EXPECT_EQ(error_of([&] { lock_whole_base(root / "layers", no_wait()); }), busy);
    EXPECT_EQ(error_of([&] { require_working_copy(root); }), busy);
  }
  EXPECT_EQ(error_of([&] { require_working_copy(root); }),
            "a pull of r4 was interrupted; run `halvornctl spec pull` again to finish it");
  EXPECT_EQ(error_of([&] { lock_working_copy(root, no_wait()); }),
            "a pull of r4 was interrupted; run `halvornctl spec pull` again to finish it");
  {
    // A writer that holds the lock itself reads the records as they are.
    const LockedWorkingCopy whole = lock_whole_base(root, no_wait());
    EXPECT_EQ(whole.wc.pull, (InterruptedPull{4, false}));
  }
  EXPECT_EQ(error_of([&] { working_copy_root(dir.path()); }), "not in a working copy (run `halvornctl spec pull` first)");

  // A second writer that may wait reads the records only once it holds the lock: what the first
  // left when it ended (here its pull finished while the second waited), not its work in progress.
  std::optional<hv::core::FileLock> other = held_elsewhere(root);
  hv::core::FakeClock clock;
  hv::core::FakeSleeper sleeper(&clock);
  sleeper.on_sleep([&](std::chrono::nanoseconds) {
    if (!other) return;
    fs::remove(root / kMarkerDir / kPullRecordFile);
    other.reset();
  });
  const LockedWorkingCopy after =
      lock_working_copy(root / "layers", hv::core::LockWait{std::chrono::seconds(2), &clock, &sleeper});
  EXPECT_FALSE(after.wc.pull);
  EXPECT_EQ(after.wc.base.revision, 3);
}

// The permit holds the root as it was opened when the lock was taken: a working copy moved
// meanwhile is written where it is now, whole, and its old path is never made again.
TEST(WorkingCopyLock, AMovedWorkingCopyIsWrittenWhereItIsNow) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"layers/a.toml", "a = 1\n"}, {"layers/gone.toml", "g\n"}}, 3);
  const WorkingCopyLock lock = WorkingCopyLock::take(root);
  fs::rename(root, dir.path() / "moved");
  EXPECT_EQ(lock.permit().root_path(), dir.path() / "moved");
  const WorkingCopy wc = write_checkout(lock.permit(), {{"layers/a.toml", "a = 2\n"}}, 4);
  EXPECT_EQ(wc.root, dir.path() / "moved");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(get(dir.path() / "moved" / "layers" / "a.toml"), "a = 2\n");
  EXPECT_FALSE(fs::exists(dir.path() / "moved" / "layers" / "gone.toml"));
  EXPECT_EQ(require_working_copy(dir.path() / "moved").base.revision, 4);
  EXPECT_TRUE(working_copy_status(require_working_copy(dir.path() / "moved")).empty());
}

}  // namespace
}  // namespace hv::cmd

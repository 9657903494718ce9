#include "hv/cmd/workcopy/lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/error.hpp"
#include "hv/core/unique_fd.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::get;
using testing::put;
using testing::TempDir;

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

// The lock as another process holds it: an open of its own (flock tells open files apart).
hv::core::UniqueFd held_elsewhere(const fs::path& root) {
  hv::core::UniqueFd fd(::open((root / kMarkerDir / kLockFile).c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

TEST(WorkingCopyLock, OneWriterAtATimeAndAMarkerSwapKeepsIt) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"a.toml", "a = 1\n"}}, 3);
  std::optional<WorkingCopyLock> first;
  first.emplace(WorkingCopyLock::take(root));
  EXPECT_TRUE(WorkingCopyLock::held(root / kMarkerDir));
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
  write_checkout(root, {{"a.toml", "a = 2\n"}}, 4);
  EXPECT_EQ(find_working_copy(root)->base.revision, 4);
  EXPECT_TRUE(WorkingCopyLock::held(root / kMarkerDir));
  EXPECT_FALSE(WorkingCopyLock::try_take(root).has_value());
  first.reset();
  EXPECT_FALSE(WorkingCopyLock::held(root / kMarkerDir));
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
      // (An earlier version's pristine tree.)
      fs::rename(root / kStagedMarkerDir / "trees" / "r3", root / kStagedMarkerDir / kPristineDir);
    }
    if (c.old_marker) {
      fs::rename(marker, root / kOldMarkerDir);
      fs::rename(root / kOldMarkerDir / "trees" / "r3", root / kOldMarkerDir / kPristineDir);
    } else {
      fs::remove_all(marker);
    }
    // The lock held elsewhere: a reader neither waits for it nor needs it.
    const fs::path held_marker = root / (c.new_whole ? kStagedMarkerDir : kOldMarkerDir);
    hv::core::UniqueFd other(::open((held_marker / kLockFile).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << c.what;
    const std::optional<WorkingCopy> wc = find_working_copy(root / "sub");
    ASSERT_TRUE(wc.has_value()) << c.what;
    EXPECT_EQ(wc->root, root) << c.what;
    EXPECT_EQ(wc->base.revision, c.revision) << c.what;
    EXPECT_EQ(read_base_tree(*wc), (SpecTree{{"a.toml", "a = 1\n"}})) << c.what;
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    other.close();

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
    const hv::core::UniqueFd other = held_elsewhere(root);
    EXPECT_EQ(cached_working_copy_status(wc).changes.size(), 1u);
    EXPECT_FALSE(fs::exists(cache));
  }
  EXPECT_EQ(cached_working_copy_status(wc).changes.size(), 1u);
  EXPECT_TRUE(fs::exists(cache));
}

}  // namespace
}  // namespace hv::cmd

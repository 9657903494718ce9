// Files written by one command one after another (restore, import): the work of k files is in
// proportion to k, whatever the size of the working copy. The folders and files the command
// opens or lists are counted (inotify), not timed.
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/cmd/workcopy/lock.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "hv/test/folder_watch.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What a run did to the folders of a working copy, as the system reported it.
struct Seen {
  std::size_t events = 0;       // files and folders opened or listed, files made
  std::size_t cache_opens = 0;  // opens of the stat cache
  std::size_t listings = 0;     // folders listed

  bool operator==(const Seen&) const = default;
};

// What a run did, as the system reported it of the folders of a working copy.
Seen seen_of(const std::vector<hv::test::FolderWatch::Event>& events) {
  Seen seen;
  for (const hv::test::FolderWatch::Event& e : events) {
    ++seen.events;
    if ((e.mask & IN_OPEN) != 0 && e.name == kStatCacheFile) ++seen.cache_opens;
    // (A folder's listing is reported by its own watch, under no name.)
    if ((e.mask & IN_ACCESS) != 0 && (e.mask & IN_ISDIR) != 0 && e.name.empty()) ++seen.listings;
  }
  return seen;
}

StatusOptions later() {
  StatusOptions o;
  const auto now = std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1);
  o.now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  o.producer = "test";
  return o;
}

// A working copy of `folders` folders of 5 files each, with a trusted stat cache, in which `k`
// files of the first folder are restored (written, or removed every third one).
Seen restore_files(std::size_t folders, std::size_t k) {
  TempDir dir;
  SpecTree tree;
  for (std::size_t f = 0; f < folders; ++f) {
    for (std::size_t i = 0; i < 5; ++i)
      tree["layers/f" + std::to_string(f) + "/x" + std::to_string(i) + ".toml"] = "a = " + std::to_string(i) + "\n";
  }
  const StatusOptions options = later();
  const WorkingCopy wc = write_checkout(dir.path(), tree, 3, {.cache_options = &options});
  cached_working_copy_status(wc, options);

  hv::test::FolderWatch watch(dir.path());
  std::map<std::string, std::optional<std::string>> restored;
  {
    const WorkingCopyLock lock = WorkingCopyLock::take(wc.root);
    WorkingFilesWriter files(lock.permit(), wc, &options);
    for (std::size_t i = 0; i < k; ++i) {
      const std::string path = "layers/f0/x" + std::to_string(i) + ".toml";
      const std::optional<std::string> text = i % 3 == 2 ? std::nullopt : std::optional<std::string>("b = 1\n");
      files.write_or_remove(path, text);
      restored[path] = text;
    }
    files.record_in_cache();
  }
  const Seen seen = seen_of(watch.drain());
  // The cache the run left gives the answer of reading both trees.
  EXPECT_EQ(cached_working_copy_status(wc, options).changes, working_copy_status(wc));
  const FileChanges changes = working_copy_status(wc);
  EXPECT_EQ(changes.size(), k);
  return seen;
}

TEST(WorkingFilesWriter, RestoringKFilesCostsInProportionToK) {
  const Seen small = restore_files(4, 5);
  const Seen large = restore_files(40, 5);
  // The stat cache is read once, whatever k is.
  EXPECT_EQ(small.cache_opens, 1u);
  // Ten times the working copy: not one more folder or file looked at.
  EXPECT_EQ(large, small);
  // Each file more costs what one costs; no folder is listed again (but for the removal among
  // the four, which looks whether its folder became empty).
  const Seen one = restore_files(4, 1);
  const Seen four = restore_files(4, 4);
  EXPECT_EQ(four.cache_opens, 1u);
  EXPECT_EQ(four.listings, one.listings + 1);
  EXPECT_LE(four.events - one.events, 3 * 8u);
}

// Files restored to their base texts are told to the cache without it being written again (its
// amendments hold them), and the next status reads none of them.
TEST(WorkingFilesWriter, RestoredFilesAreToldWithoutTheCacheWrittenAgain) {
  TempDir dir;
  SpecTree tree;
  for (std::size_t i = 0; i < 20; ++i) tree["layers/f" + std::to_string(i % 4) + "/x" + std::to_string(i) + ".toml"] = "a\n";
  const StatusOptions options = later();
  const WorkingCopy wc = write_checkout(dir.path(), tree, 3, {.cache_options = &options});
  cached_working_copy_status(wc, options);
  const fs::path cache = dir.path() / kMarkerDir / kStatCacheFile;
  const std::string bytes = testing::get(cache);
  struct stat before {};
  ASSERT_EQ(::stat(cache.c_str(), &before), 0);
  {
    const WorkingCopyLock lock = WorkingCopyLock::take(wc.root);
    WorkingFilesWriter files(lock.permit(), wc, &options);
    for (const char* path : {"layers/f1/x1.toml", "layers/f2/x6.toml"}) files.write_or_remove(path, std::string("a\n"));
    files.record_in_cache();
  }
  struct stat after {};
  ASSERT_EQ(::stat(cache.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::get(cache), bytes);
  // (The amendments moved to a later time, as a later command finds them: the files written in
  // their own clock tick would be read again.)
  struct timespec later_time {};
  ::clock_gettime(CLOCK_REALTIME, &later_time);
  later_time.tv_sec += 3600;
  const struct timespec times[2] = {later_time, later_time};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / kMarkerDir / "stat-cache-amends").c_str(), times, 0), 0);

  hv::test::FolderWatch watch(dir.path());
  EXPECT_TRUE(cached_working_copy_status(wc, options).changes.empty());
  for (const hv::test::FolderWatch::Event& e : watch.drain()) {
    EXPECT_FALSE((e.mask & IN_ACCESS) != 0 && e.name.ends_with(".toml")) << e.folder << "/" << e.name << " read";
  }
}

}  // namespace
}  // namespace hv::cmd

#include "hv/core/file_lock.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "hv/core/error.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/runtime.hpp"
#include "hv/test/as_user.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hv-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    lock_ = dir_ / "x.lock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A second open of the lock file, as another process would make (flock tells open files
  // apart, not processes).
  std::optional<hv::core::FileLock> second(pid_t* holder) const {
    const hv::core::UniqueFd dir(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return hv::core::try_lock_file(hv::core::LockFile{dir.get(), "x.lock", lock_, 0600, std::nullopt, false}, holder);
  }

  fs::path dir_;
  fs::path lock_;
};

[[noreturn]] void busy(pid_t holder) { throw hv::Error("busy " + std::to_string(holder)); }

TEST_F(FileLockTest, OneHolderAtATimeNamedByItsProcessId) {
  std::optional<hv::core::FileLock> first = hv::core::lock_file(lock_, 0600, {}, busy);
  pid_t holder = 0;
  EXPECT_FALSE(second(&holder).has_value());
  EXPECT_EQ(holder, ::getpid());
  first.reset();
  EXPECT_TRUE(second(&holder).has_value());
}

TEST_F(FileLockTest, ASecondWriterWaitsBoundedThenNamesTheHolder) {
  const hv::core::FileLock first = hv::core::lock_file(lock_, 0600, {}, busy);
  hv::core::FakeClock clock;
  hv::core::FakeSleeper sleeper(&clock);
  hv::core::LockWait wait;
  wait.limit = 1s;
  wait.clock = &clock;
  wait.sleeper = &sleeper;
  try {
    hv::core::lock_file(lock_, 0600, wait, busy);
    ADD_FAILURE() << "taken twice";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "busy " + std::to_string(::getpid()));
  }
  // Short pauses growing to a tenth of a second, adding up to the limit and no more.
  const std::vector<std::chrono::nanoseconds> sleeps = sleeper.sleeps();
  ASSERT_GE(sleeps.size(), 10u);
  EXPECT_EQ(sleeps.front(), 5ms);
  std::chrono::nanoseconds total{0};
  for (const auto& s : sleeps) {
    EXPECT_LE(s, 100ms);
    total += s;
  }
  EXPECT_EQ(total, 1s);

  // A holder that lets go within the wait: the second writer has it.
  int asked = 0;
  const hv::core::FileLock got = hv::core::wait_for_lock(
      [&](pid_t&) -> std::optional<hv::core::FileLock> {
        if (++asked < 3) return std::nullopt;
        return hv::core::FileLock::try_lock(hv::core::UniqueFd(::open((dir_ / "y.lock").c_str(),
                                                                      O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
                                            dir_ / "y.lock");
      },
      wait, busy);
  EXPECT_EQ(asked, 3);
}

TEST_F(FileLockTest, NoWaitAtAllWhenTheLimitIsZeroAndALinkIsNeverTheLockFile) {
  const hv::core::FileLock first = hv::core::lock_file(lock_, 0600, {}, busy);
  hv::core::FakeClock clock;
  hv::core::FakeSleeper sleeper(&clock);
  hv::core::LockWait wait;
  wait.limit = 0ms;
  wait.clock = &clock;
  wait.sleeper = &sleeper;
  EXPECT_THROW(hv::core::lock_file(lock_, 0600, wait, busy), hv::Error);
  EXPECT_TRUE(sleeper.sleeps().empty());

  fs::create_symlink(dir_ / "elsewhere", dir_ / "linked.lock");
  try {
    hv::core::lock_file(dir_ / "linked.lock", 0600, wait, busy);
    ADD_FAILURE() << "a link taken";
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.errnum(), ELOOP);
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace

namespace {

namespace fs = std::filesystem;

[[noreturn]] void held(pid_t holder) { throw hv::Error("busy " + std::to_string(holder)); }

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class LockFileLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hv-lockln-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A lock file that another name links to (a copy made with hard links, or a link to a file of
// the user's): taking the lock writes nothing into the other file, and the two names no longer
// share one lock, so the copies do not lock each other out.
TEST_F(LockFileLinks, ALinkedLockFileIsGivenOneOfItsOwn) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  std::ofstream(dir_ / "notes.txt") << "mine\n";
  fs::create_hard_link(dir_ / "notes.txt", dir_ / "a" / "x.lock");
  fs::create_hard_link(dir_ / "notes.txt", dir_ / "b" / "x.lock");

  const hv::core::FileLock a = hv::core::lock_file(dir_ / "a" / "x.lock", 0600, {}, held);
  EXPECT_EQ(text_of(dir_ / "notes.txt"), "mine\n");
  EXPECT_NE(inode_of(dir_ / "a" / "x.lock"), inode_of(dir_ / "notes.txt"));
  EXPECT_EQ(text_of(dir_ / "a" / "x.lock"), std::to_string(::getpid()) + "\n");
  // The other copy's lock is its own; the user's file is still theirs, and the name still links
  // to it until that copy's own lock is taken.
  hv::core::LockWait no_wait;
  no_wait.limit = std::chrono::milliseconds(0);
  const hv::core::FileLock b = hv::core::lock_file(dir_ / "b" / "x.lock", 0600, no_wait, held);
  EXPECT_EQ(text_of(dir_ / "notes.txt"), "mine\n");
  EXPECT_EQ(fs::hard_link_count(dir_ / "notes.txt"), 1u);
  for (const auto& e : fs::directory_iterator(dir_ / "a")) EXPECT_EQ(e.path().filename(), "x.lock");
}

// Where no lock file of its own can be made beside it (a folder the user may not write to), the
// linked file is locked as it is and nothing is written into it: the other name's text stays.
TEST_F(LockFileLinks, ALinkedLockFileThatCannotBeGivenOneOfItsOwnIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user takes root";
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  fs::create_directories(dir_ / "a");  // root's: the user may not make a file in it
  ASSERT_EQ(::chmod((dir_ / "a").c_str(), 0755), 0);
  std::ofstream(dir_ / "notes.txt") << "mine\n";
  ASSERT_EQ(::chmod((dir_ / "notes.txt").c_str(), 0666), 0);
  fs::create_hard_link(dir_ / "notes.txt", dir_ / "a" / "x.lock");

  EXPECT_EQ(hv::test::run_as(hv::test::OtherUser{kUser, kUser, {}},
                              [&] {
                                const hv::core::FileLock lock = hv::core::lock_file(dir_ / "a" / "x.lock", 0600, {}, held);
                                return 0;
                              }),
            0);
  EXPECT_EQ(text_of(dir_ / "notes.txt"), "mine\n");
  EXPECT_EQ(inode_of(dir_ / "a" / "x.lock"), inode_of(dir_ / "notes.txt"));
}

// A reader asks whether a lock is held, and by whom, without taking it: from the system's table
// of locks, and, where the table cannot answer, from the file itself.
TEST_F(LockFileLinks, AReaderTellsAHeldLockFromAFreeOneWithoutTakingIt) {
  const hv::core::UniqueFd dir(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const char* table : {"/proc/locks", "/nonexistent/locks"}) {
    SCOPED_TRACE(table);
    EXPECT_FALSE(hv::core::lock_holder_at(dir.get(), "x.lock", table).has_value()) << "no file";
    {
      const hv::core::FileLock lock = hv::core::lock_file(dir_ / "x.lock", 0600, {}, held);
      EXPECT_EQ(hv::core::lock_holder_at(dir.get(), "x.lock", table), std::optional<pid_t>(::getpid()));
      EXPECT_EQ(hv::core::lock_holder_of(lock.fd()), ::getpid());
    }
    EXPECT_FALSE(hv::core::lock_holder_at(dir.get(), "x.lock", table).has_value()) << "let go";
    // Asking took nothing: the lock is free for a writer at once.
    hv::core::LockWait no_wait;
    no_wait.limit = std::chrono::milliseconds(0);
    EXPECT_NO_THROW(hv::core::lock_file(dir_ / "x.lock", 0600, no_wait, held));
  }
}

// A folder locked as itself: one holder whatever the path it is reached by, named.
TEST_F(LockFileLinks, AFolderIsLockedByOneHolderAtATimeWhateverItsPath) {
  const fs::path folder = dir_ / "new" / "root";
  std::optional<hv::core::FileLock> first = hv::core::try_lock_folder(folder, nullptr);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  fs::create_symlink(folder, dir_ / "alias");
  pid_t holder = 0;
  EXPECT_FALSE(hv::core::try_lock_folder(dir_ / "alias", &holder).has_value());
  EXPECT_EQ(holder, ::getpid());
  first.reset();
  EXPECT_TRUE(hv::core::try_lock_folder(dir_ / "alias", nullptr).has_value());

  std::ofstream(dir_ / "file") << "x";
  try {
    hv::core::try_lock_folder(dir_ / "file" / "root", nullptr);
    ADD_FAILURE() << "a folder below a file";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), (dir_ / "file").string() + ": " + hv::os_error_text(ENOTDIR));
  }
}

// What is written beneath a locked folder goes where the folder is now: moved while its lock
// was held, it is written in its new place, and its old path is never made again.
TEST_F(LockFileLinks, WritesBeneathALockedFolderFollowItWhereItWasMoved) {
  fs::create_directories(dir_ / "wc" / ".marker");
  const hv::core::FileLock lock = hv::core::lock_file(dir_ / "wc" / ".marker" / "lock", 0600, {}, held);
  const hv::core::LockedFolder folder(lock, hv::core::UniqueFd(::open((dir_ / "wc").c_str(), O_PATH | O_DIRECTORY)),
                                      ".marker/lock", dir_ / "wc");
  fs::rename(dir_ / "wc", dir_ / "moved");
  hv::core::FilesBeneath files(folder, hv::core::LockedFileKind::WorkingFile);
  files.write("layers/a.toml", "a\n");
  hv::core::create_folders_beneath(folder, "routes");
  EXPECT_EQ(text_of(dir_ / "moved" / "layers" / "a.toml"), "a\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "moved" / "routes"));
  EXPECT_FALSE(fs::exists(dir_ / "wc"));
}

// A folder is locked only by its own lock: a lock of another file (beside the folder, another
// folder's, or a file put at the lock's name since) is refused before anything could be
// written beneath the folder.
TEST_F(LockFileLinks, ALockedFolderIsMadeOnlyFromItsOwnLock) {
  for (const char* dir : {"wc", "other"}) fs::create_directories(dir_ / dir / ".marker");
  const hv::core::FileLock own = hv::core::lock_file(dir_ / "wc" / ".marker" / "lock", 0600, {}, held);
  const hv::core::FileLock other = hv::core::lock_file(dir_ / "other" / ".marker" / "lock", 0600, {}, held);
  const hv::core::FileLock beside = hv::core::lock_file(dir_ / "wc.lock", 0600, {}, held);
  auto folder = [&](const hv::core::FileLock& lock) {
    hv::core::LockedFolder made(lock, hv::core::UniqueFd(::open((dir_ / "wc").c_str(), O_PATH | O_DIRECTORY)),
                                ".marker/lock", dir_ / "wc");
  };
  EXPECT_NO_THROW(folder(own));
  const std::string refused = (dir_ / "wc" / ".marker" / "lock").string() + ": the lock held is not this folder's";
  for (const hv::core::FileLock* lock : {&other, &beside}) {
    try {
      folder(*lock);
      ADD_FAILURE() << "a lock of another file";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), refused);
    }
  }
  // A link at the lock's name to the lock held is no lock of the folder's either.
  fs::rename(dir_ / "wc" / ".marker" / "lock", dir_ / "wc" / ".marker" / "moved");
  fs::create_symlink("moved", dir_ / "wc" / ".marker" / "lock");
  EXPECT_THROW(folder(own), hv::Error);
}

}  // namespace

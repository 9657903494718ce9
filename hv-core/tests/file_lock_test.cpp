#include "hv/core/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hv/core/error.hpp"
#include "hv/core/runtime.hpp"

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
    hv::core::UniqueFd fd(::open(lock_.c_str(), O_RDWR | O_CLOEXEC));
    return hv::core::FileLock::try_lock(std::move(fd), lock_, holder);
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
                                            dir_ / "y.lock", nullptr);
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

#include "hv/core/process_limits.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

// The processors counted are those the process may run on, not the machine's: pinned to one,
// it counts one.
TEST(ProcessLimits, ProcessorsFollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(hv::core::usable_processors(), static_cast<std::size_t>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t pinned = hv::core::usable_processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST(ProcessLimits, OpenFileLimitIsTheSoftLimit) {
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lower = before;
  lower.rlim_cur = 100;
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 100) GTEST_SKIP() << "hard limit under 100";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  const std::size_t seen = hv::core::open_file_limit();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(seen, 100u);
}

}  // namespace

#include "hv/core/process_limits.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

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

// A message names the memory limit of the process's own that it most likely met: none when
// neither is set, the one that is, and of both the one with less room left.
TEST(ProcessLimits, MemoryLimitTextNamesTheLimitWithLessRoomLeft) {
  struct rlimit data {}, space {};
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &data), 0);
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &space), 0);
  if (data.rlim_max != RLIM_INFINITY || space.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "a hard memory limit is set";
  // Far above anything a test maps: the limits never refuse it anything.
  constexpr rlim_t kHalf = rlim_t{1} << 45, kWhole = rlim_t{1} << 46;
  const std::pair<rlim_t, rlim_t> limits[] = {
      {RLIM_INFINITY, RLIM_INFINITY}, {RLIM_INFINITY, kHalf}, {kHalf, RLIM_INFINITY}, {kHalf, kWhole}, {kWhole, kHalf}};
  std::vector<std::string> texts;
  for (const auto& [data_soft, space_soft] : limits) {
    const struct rlimit d {data_soft, RLIM_INFINITY}, a {space_soft, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &d), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &a), 0);
    texts.push_back(hv::core::memory_limit_text());
  }
  ASSERT_EQ(::setrlimit(RLIMIT_DATA, &data), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &space), 0);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "address-space limit of 35184372088832 bytes",
                                             "data limit of 35184372088832 bytes", "data limit of 35184372088832 bytes",
                                             "address-space limit of 35184372088832 bytes"}));
}

}  // namespace

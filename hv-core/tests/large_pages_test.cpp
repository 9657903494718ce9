#include "hv/core/large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether the mapping holding `p` is advised into large pages (its VmFlags in /proc/self/smaps
// hold "hg").
bool advised(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    // A mapping's first line starts "FROM-TO "; its fields are words ending in ':'.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = at >= from && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      while (flags >> flag) {
        if (flag == "hg") return true;
      }
      return false;
    }
  }
  ADD_FAILURE() << "no mapping holds " << p;
  return false;
}

TEST(LargePages, BuffersAreZeroApartAndGrowWhole) {
  constexpr std::size_t kPage = std::size_t{2} << 20;
  // Small buffers share pages, large ones start on a page of their own: every one is zero,
  // none overlaps another, and one given back is never handed out again unwritten-to-zero.
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::size_t> sizes = {hv::core::kLargeBufferMin, 700'001, hv::core::kLargeBufferMin + 1,
                                            std::size_t{3} << 20, 1'500'000, (std::size_t{5} << 20) + 1};
    std::vector<unsigned char*> buffers;
    for (const std::size_t bytes : sizes) {
      auto* p = static_cast<unsigned char*>(hv::core::allocate_large(bytes));
      if (bytes >= kPage) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kPage, 0u) << bytes;
      // Packed at a cache line: the buffer after one of an odd size does not start mid-line
      // (nor mid-word, for the containers of the allocator below).
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << bytes << " after " << buffers.size();
      for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(p[i], 0) << bytes << " at " << i;
      ASSERT_EQ(p[bytes - 1], 0) << bytes;
      std::memset(p, static_cast<int>(buffers.size() + 1), bytes);
      buffers.push_back(p);
    }
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      EXPECT_EQ(buffers[k][0], k + 1);
      EXPECT_EQ(buffers[k][sizes[k] - 1], k + 1);
    }
    // Given back out of order; the next round finds only fresh memory.
    for (const std::size_t k : {1, 4, 0, 5, 2, 3}) hv::core::free_large(buffers[k], sizes[k]);
  }
  // A list that grows past the small sizes keeps every element, whichever memory holds it.
  std::vector<std::uint64_t, hv::core::LargePageAllocator<std::uint64_t>> list;
  for (std::uint64_t i = 0; i < 300'000; ++i) list.push_back(i * 7);
  for (std::uint64_t i = 0; i < list.size(); i += 997) ASSERT_EQ(list[i], i * 7);
  EXPECT_EQ(list.size(), 300'000u);
  std::basic_string<char, std::char_traits<char>, hv::core::LargePageAllocator<char>> text(1 << 20, 'x');
  text += "end";
  EXPECT_EQ(text.substr(text.size() - 4), "xend");
}

TEST(LargePages, TheSwitchTurnsThemOffAndOn) {
  struct Case {
    const char* value;
    bool wanted;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"0", false}, Case{"1", true}, Case{"", true}, Case{"00", true}}) {
    EXPECT_EQ(hv::core::large_pages_wanted(c.value), c.wanted) << (c.value ? c.value : "(unset)");
  }
  // Off: every buffer is zero, aligned, and in no advised mapping; on again: advised.
  constexpr std::size_t kBig = std::size_t{4} << 20;
  hv::core::use_large_pages(false);
  for (const std::size_t bytes : {hv::core::kLargeBufferMin, std::size_t{700'001}, kBig}) {
    auto* p = static_cast<unsigned char*>(hv::core::allocate_large(bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << bytes;
    EXPECT_EQ(p[0] | p[bytes / 2] | p[bytes - 1], 0) << bytes;
    std::memset(p, 1, bytes);
    EXPECT_FALSE(advised(p)) << bytes;
    hv::core::free_large(p, bytes);
  }
  std::string room(kBig, 'x');
  hv::core::advise_large_pages(room.data(), room.size());
  EXPECT_FALSE(advised(room.data() + room.size() / 2));
  hv::core::use_large_pages(true);
  void* p = hv::core::allocate_large(kBig);
  // (A kernel without transparent huge pages refuses the advice.)
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) EXPECT_TRUE(advised(p));
  hv::core::free_large(p, kBig);
}

// What a thread started after advise_heap_large_pages_for_threads allocates lands in large
// pages (the process's advised heap) with the device on, and as usual with it off. In a process
// of its own each: the allocator's arenas are the process's.
TEST(LargePages, ThreadsStartedAfterTheHeapsAdviceAllocateFromIt) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no transparent huge pages";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool on : {true, false}) {
    EXPECT_EXIT(
        {
          hv::core::use_large_pages(on);
          hv::core::advise_heap_large_pages_for_threads();
          bool in_large_pages = false;
          std::thread([&] {
            // Past the heap's first large page, where the advice starts: 4 MiB in small blocks.
            std::vector<void*> blocks;
            for (int i = 0; i < 4096; ++i) blocks.push_back(std::malloc(1024));
            in_large_pages = advised(blocks.back());
            for (void* b : blocks) std::free(b);
          }).join();
          std::exit(in_large_pages ? 0 : 1);
        },
        ::testing::ExitedWithCode(on ? 0 : 1), "")
        << (on ? "on" : "off");
  }
}

}  // namespace

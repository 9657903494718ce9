#include "hv/core/large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

}  // namespace

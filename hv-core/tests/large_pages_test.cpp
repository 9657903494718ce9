#include "hv/core/large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(LargePages, BuffersAreZeroAlignedAndGrowWhole) {
  for (const std::size_t bytes : {hv::core::kLargeBufferMin, std::size_t{3} << 20, (std::size_t{5} << 20) + 1}) {
    auto* p = static_cast<unsigned char*>(hv::core::allocate_large(bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::size_t{2} << 20), 0u) << bytes;
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[bytes - 1], 0);
    p[bytes - 1] = 1;
    hv::core::free_large(p, bytes);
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

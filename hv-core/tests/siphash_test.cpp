#include "hv/core/siphash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hv::core {
namespace {

SipKey counting_key() {
  SipKey k{};
  for (int i = 0; i < 16; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return k;
}

std::vector<std::uint8_t> counting_bytes(int n) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

TEST(SipHashTest, ReferenceVectorsOfTheTwoFourVariant) {
  // Key 00..0f, message 00..(n-1), from the reference implementation's vectors.
  EXPECT_EQ(siphash24(counting_bytes(0), counting_key()), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(siphash24(counting_bytes(1), counting_key()), 0x74f839c593dc67fdull);
  EXPECT_EQ(siphash24(counting_bytes(15), counting_key()), 0xa129ca6149be45e5ull);
}

TEST(SipHashTest, OneThreeVariant) {
  // Key 00..0f with the empty message, as published with the reduced-round variant.
  EXPECT_EQ(siphash13(counting_bytes(0), counting_key()), 0xabac0158050fc4dcull);
  // The zero key, as a second implementation with a zero key computes it.
  EXPECT_EQ(siphash13(std::string_view("abc")), 0xc03bc3a0042630f2ull);
  EXPECT_EQ(siphash13(std::string_view("hello world, this is longer than 16")), 0xf77782d36ebd1009ull);
  // Lengths around the 8-byte blocks all differ.
  std::vector<std::uint64_t> seen;
  for (int n = 0; n <= 17; ++n) {
    auto h = siphash13(counting_bytes(n));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), h), 0) << n;
    seen.push_back(h);
  }
}

}  // namespace
}  // namespace hv::core

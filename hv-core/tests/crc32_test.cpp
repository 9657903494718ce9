#include "hv/core/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace hv::core {
namespace {

// The checksum of gzip: the check value of the standard, and continued over pieces.
TEST(Crc32, StandardValueAndPieces) {
  EXPECT_EQ(crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(crc32(0, "1234"), "56789"), 0xCBF43926u);
  EXPECT_EQ(crc32(0, ""), 0u);
}

// zlib's CRC-32 at every length around the eight-byte words and every alignment, continued
// from any value.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
  std::string bytes(4096 + 64, '\0');
  std::uint32_t x = 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  const auto zlib = [&](std::uint32_t from, std::size_t at, std::size_t n) {
    return static_cast<std::uint32_t>(::crc32(from, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n)));
  };
  for (std::size_t n = 0; n <= 300; ++n) {
    for (std::size_t at = 0; at < 16; at += n % 5 + 1) {
      const std::uint32_t from = n * 2654435761u;
      ASSERT_EQ(crc32(from, bytes.data() + at, n), zlib(from, at, n)) << n << " at " << at;
    }
  }
  for (const std::size_t n : {1023u, 1024u, 1025u, 4095u, 4096u}) {
    EXPECT_EQ(crc32(0, bytes.data() + 3, n), zlib(0, 3, n)) << n;
  }
  // All ones and all zeros.
  const std::string ones(1000, '\xff'), zeros(1000, '\0');
  EXPECT_EQ(crc32(0, ones), static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(ones.data()), 1000)));
  EXPECT_EQ(crc32(0xffffffffu, zeros), static_cast<std::uint32_t>(::crc32(0xffffffffu, reinterpret_cast<const Bytef*>(zeros.data()), 1000)));
}

}  // namespace
}  // namespace hv::core

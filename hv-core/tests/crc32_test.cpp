#include "hv/core/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

namespace hv::core {
namespace {

// The checksum of gzip: the check value of the standard, and continued over pieces.
TEST(Crc32, StandardValueAndPieces) {
  EXPECT_EQ(crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(crc32(0, "1234"), "56789"), 0xCBF43926u);
  EXPECT_EQ(crc32(0, ""), 0u);
  EXPECT_EQ(crc32(0, std::string(64, 'a')), 0x89B46555u);  // one whole block folded
  EXPECT_EQ(crc32_by_tables(0, "123456789", 9), 0xCBF43926u);
}

std::uint32_t zlib_crc(std::uint32_t from, const std::string& bytes, std::size_t at, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(from, reinterpret_cast<const Bytef*>(bytes.data() + at), n));
}

// Both ways of taking it (folding blocks of 64 bytes where the processor can, the tables
// elsewhere) give zlib's CRC-32 at every length around the block sizes and every alignment,
// continued from any value.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
  std::string bytes(4096 + 64, '\0');
  std::uint32_t x = 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  for (std::size_t n = 0; n <= 300; ++n) {
    for (std::size_t at = 0; at < 16; at += n % 5 + 1) {
      const std::uint32_t from = n * 2654435761u;
      ASSERT_EQ(crc32(from, bytes.data() + at, n), zlib_crc(from, bytes, at, n)) << n << " at " << at;
      ASSERT_EQ(crc32_by_tables(from, bytes.data() + at, n), zlib_crc(from, bytes, at, n)) << n << " at " << at;
    }
  }
  for (const std::size_t n : {1023u, 1024u, 1025u, 4095u, 4096u}) {
    EXPECT_EQ(crc32(0, bytes.data() + 3, n), zlib_crc(0, bytes, 3, n)) << n;
  }
  // All ones and all zeros (the edge values of the folded lanes).
  const std::string ones(1000, '\xff'), zeros(1000, '\0');
  EXPECT_EQ(crc32(0, ones), zlib_crc(0, ones, 0, 1000));
  EXPECT_EQ(crc32(0xffffffffu, zeros), zlib_crc(0xffffffffu, zeros, 0, 1000));
}

// Random lengths up to a few hundred kilobytes at random alignments, continued from random
// values, and one text taken in random pieces, as the gzip reader gives them.
TEST(Crc32, AgreesWithZlibOnRandomLengthsAlignmentsAndPieces) {
  std::mt19937_64 random(20261218);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (int round = 0; round < 200; ++round) {
    const std::size_t at = random() % 64;
    const std::size_t n = round < 100 ? random() % 2048 : random() % (bytes.size() - 64);
    const auto from = static_cast<std::uint32_t>(random());
    ASSERT_EQ(crc32(from, bytes.data() + at, n), zlib_crc(from, bytes, at, n)) << n << " at " << at;
    ASSERT_EQ(crc32_by_tables(from, bytes.data() + at, n), zlib_crc(from, bytes, at, n)) << n << " at " << at;
  }
  std::uint32_t pieces = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(random() % 40000, bytes.size() - at);
    pieces = crc32(pieces, bytes.data() + at, n);
    at += n;
  }
  EXPECT_EQ(pieces, zlib_crc(0, bytes, 0, bytes.size()));
}

}  // namespace
}  // namespace hv::core

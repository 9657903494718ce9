#include "hv/core/crc32.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace hv::core {

namespace {

// The reflected polynomial of CRC-32 (gzip, zip, PNG).
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Table k gives a byte's contribution k bytes before the end of an eight-byte word.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1u)));
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xffu];
  }
  return t;
}

constexpr Tables kTables = make_tables();

// The CRC register (the checksum not yet inverted) carried over `size` bytes.
std::uint32_t by_tables(std::uint32_t reg, const unsigned char* p, std::size_t size) {
  for (; size >= 8; p += 8, size -= 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    w ^= reg;
    reg = kTables[7][w & 0xff] ^ kTables[6][(w >> 8) & 0xff] ^ kTables[5][(w >> 16) & 0xff] ^
          kTables[4][(w >> 24) & 0xff] ^ kTables[3][(w >> 32) & 0xff] ^ kTables[2][(w >> 40) & 0xff] ^
          kTables[1][(w >> 48) & 0xff] ^ kTables[0][w >> 56];
  }
  for (; size > 0; ++p, --size) reg = (reg >> 8) ^ kTables[0][(reg ^ *p) & 0xffu];
  return reg;
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size) {
  return ~by_tables(~crc, static_cast<const unsigned char*>(bytes), size);
}

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) { return crc32(crc, bytes.data(), bytes.size()); }

}  // namespace hv::core

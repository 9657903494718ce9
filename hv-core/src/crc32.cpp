#include "hv/core/crc32.hpp"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "hv/core/env_switch.hpp"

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

#if defined(__x86_64__)

#define HV_CLMUL __attribute__((target("pclmul,sse4.1")))

HV_CLMUL inline __m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// One lane folded forward by the distance whose constants `k` holds, and `add` taken in.
HV_CLMUL inline __m128i fold(__m128i lane, __m128i k, __m128i add) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), add);
}

// The register carried over `size` bytes (at least 64, a multiple of 16) by carry-less
// multiplication: four lanes of 128 bits folded forward 512 bits at a time, then into one,
// then reduced to 32 bits (Barrett). The constants are x^k mod P for the fold distances, and
// P and floor(x^64 / P) for the reduction, all bit-reflected ("Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009).
HV_CLMUL std::uint32_t by_folding(std::uint32_t reg, const unsigned char* p, std::size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  for (p += 64, size -= 64; size >= 64; p += 64, size -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(fold(fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, k3k4, load(p));
  // 128 bits to 64, then to 32 by Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool folding_on() {
  static const bool on = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
                         env_switch_on(std::getenv("HALVORNCTL_CRC32_CLMUL"), true);
  return on;
}

#undef HV_CLMUL
#endif

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t reg = ~crc;
#if defined(__x86_64__)
  if (size >= 64 && folding_on()) {
    const std::size_t whole = size & ~std::size_t{15};
    reg = by_folding(reg, p, whole);
    p += whole;
    size -= whole;
  }
#endif
  return ~by_tables(reg, p, size);
}

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) { return crc32(crc, bytes.data(), bytes.size()); }

std::uint32_t crc32_by_tables(std::uint32_t crc, const void* bytes, std::size_t size) {
  return ~by_tables(~crc, static_cast<const unsigned char*>(bytes), size);
}

}  // namespace hv::core

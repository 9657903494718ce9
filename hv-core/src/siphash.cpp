/*
 * Computes the keyed 64-bit SipHash of a byte sequence, with C rounds per 8-byte word and D
 * closing rounds. The entry points pick 1 and 3 or 2 and 4 and share one template, which absorbs
 * the whole words, then a last word with the remaining bytes and the length.
 */
#include "hv/core/siphash.hpp"

#include <bit>

namespace hv::core {

namespace {

// `n` may be 0 to 8; 0 gives 0 without reading `p`.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

template <int C, int D>
std::uint64_t siphash(std::span<const std::uint8_t> data, const SipKey& key) {
  const std::uint64_t k0 = load_le(key.data(), 8);
  const std::uint64_t k1 = load_le(key.data() + 8, 8);
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  };

  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) absorb(load_le(data.data() + i, 8));
  // At most 7 bytes remain, so the length modulo 256 has the top byte to itself: 10 bytes of input
  // leave two at the low end and 0x0a on top. This word is absorbed even when no bytes remain.
  std::uint64_t last = (std::uint64_t{n & 0xff} << 56) | load_le(data.data() + whole, n - whole);
  absorb(last);

  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> data, const SipKey& key) {
  return siphash<1, 3>(data, key);
}

std::uint64_t siphash13(std::string_view data, const SipKey& key) {
  return siphash<1, 3>(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), key);
}

std::uint64_t siphash24(std::span<const std::uint8_t> data, const SipKey& key) {
  return siphash<2, 4>(data, key);
}

}  // namespace hv::core

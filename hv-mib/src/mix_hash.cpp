#include "resolve.hpp"

namespace hv::mib {

std::size_t mib_mix_hash(std::uint64_t a, std::uint64_t b) {
  // The second part spread by the golden ratio's multiplier, then the finaliser of
  // MurmurHash3 (each step a bijection), so that the low bits a table's mask keeps depend on
  // every bit of both parts.
  std::uint64_t x = a ^ (b * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

}  // namespace hv::mib

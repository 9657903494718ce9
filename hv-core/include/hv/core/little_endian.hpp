// Unsigned numbers in little-endian byte order, as the program's own cache files keep them.
#pragma once

#include <cstdint>

namespace hv::core::le {

template <class Int>
void store(char* p, Int v) {
  for (unsigned i = 0; i < sizeof(Int); ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

template <class Int>
Int load(const unsigned char* p) {
  Int v = 0;
  for (unsigned i = sizeof(Int); i-- > 0;) v = static_cast<Int>((v << 8) | p[i]);
  return v;
}

// Appends `v` to a byte string or vector.
template <class Int, class Out>
void append(Out& out, Int v) {
  char bytes[sizeof(Int)];
  store(bytes, v);
  out.insert(out.end(), bytes, bytes + sizeof(Int));
}

inline std::uint32_t load_u32(const unsigned char* p) { return load<std::uint32_t>(p); }
inline std::uint64_t load_u64(const unsigned char* p) { return load<std::uint64_t>(p); }

}  // namespace hv::core::le

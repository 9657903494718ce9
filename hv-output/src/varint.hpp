// Base-128 varints: how the output layer's packed records give their lengths and counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::cmd::detail {

// The most bytes a varint of a size_t takes.
inline constexpr std::size_t kMaxVarintBytes = 10;

inline void put_varint(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

inline std::size_t varint_bytes(std::size_t n) {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

// Reads what put_varint wrote at `pos` and moves past it.
inline std::size_t get_varint(std::string_view in, std::size_t& pos) {
  std::size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return n;
  }
}

}  // namespace hv::cmd::detail

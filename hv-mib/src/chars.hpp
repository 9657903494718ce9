// Character classes of MIB texts, tested per Unicode scalar value with an ASCII fast path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::mib {

namespace detail {
// Bit 1: ASCII letter or digit. Bit 2: ASCII White_Space (tab to carriage return, space).
inline constexpr std::array<std::uint8_t, 128> kAsciiClass = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = 2;
  t[' '] = 2;
  return t;
}();
bool is_non_ascii_space(char32_t c);
bool is_non_ascii_alnum(char32_t c);
}  // namespace detail

// Unicode White_Space.
inline bool is_mib_space(char32_t c) {
  return c < 0x80 ? detail::kAsciiClass[c] == 2 : detail::is_non_ascii_space(c);
}
// Unicode Alphabetic, or general category Nd, Nl or No.
inline bool is_mib_alnum(char32_t c) {
  return c < 0x80 ? detail::kAsciiClass[c] == 1 : detail::is_non_ascii_alnum(c);
}

// `text` with each run of White_Space as one space, none at either end, written to `out`
// (which has room for text.size() bytes); returns the length written.
std::size_t fold_white_space(std::string_view text, char* out);

}  // namespace hv::mib

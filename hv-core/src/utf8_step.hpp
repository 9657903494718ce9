// Inline UTF-8 decoding step shared by the text helpers and the JSON reader and writers.
#pragma once

#include <cstddef>
#include <string_view>

#include "hv/core/text.hpp"

namespace hv::core::detail {

// Decodes the sequence starting with the non-ASCII byte at `pos` (pos < text.size()).
// Follows the table of well-formed UTF-8 byte sequences; an invalid sequence yields
// U+FFFD and the length of its maximal subpart.
inline Utf8Char decode_utf8_multibyte(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  char32_t code = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {0xFFFD, i, false};
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (b < lo || b > hi) return {0xFFFD, i, false};
    lo = 0x80;
    hi = 0xBF;
    code = (code << 6) | (b & 0x3F);
  }
  return {code, length, true};
}

}  // namespace hv::core::detail

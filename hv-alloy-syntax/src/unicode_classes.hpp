// The character classes of the lexer: ASCII answered inline, everything else by ICU.
#pragma once

#include <unicode/uchar.h>

#include <string_view>

#include "hv/core/text.hpp"

namespace hv::alloy {

// The Unicode Alphabetic property (ASCII letters included).
inline bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// The general categories Nd, Nl and No (ASCII digits included).
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// `text` without the Unicode White_Space characters at its end.
inline std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const core::Utf8Char c = core::decode_utf8(text, start);
    if (!u_hasBinaryProperty(static_cast<UChar32>(c.code), UCHAR_WHITE_SPACE)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace hv::alloy

// The character classes of the lexer: ASCII answered inline, everything else by the shared
// Unicode classes.
#pragma once

#include <string_view>

#include "hv/core/text.hpp"

namespace hv::alloy {

// The Unicode Alphabetic property (ASCII letters included).
inline bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return core::is_alphabetic(c);
}

// The general categories Nd, Nl and No (ASCII digits included).
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return core::is_numeric(c);
}

using core::trim_end_white_space;

}  // namespace hv::alloy

#include "chars.hpp"

#include <unicode/uchar.h>

#include <string>

#include "hv/core/text.hpp"

namespace hv::mib {

bool is_mib_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_mib_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(u);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string fold_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t p = 0;
  while (p < text.size()) {
    const auto b = static_cast<unsigned char>(text[p]);
    std::size_t length = 1;
    bool space = false;
    if (b < 0x80) {
      space = is_mib_space(b);
    } else {
      const auto c = hv::core::decode_utf8(text, p);
      length = c.length;
      space = c.valid && is_mib_space(c.code);
    }
    if (space) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text, p, length);
    }
    p += length;
  }
  return out;
}

}  // namespace hv::mib

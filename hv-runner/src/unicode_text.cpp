#include "unicode_text.hpp"

#include <unicode/uchar.h>

namespace hv::runner {

namespace {

// Decodes one code point at `i`, advancing `i`; an invalid sequence gives U+FFFD and
// advances past its maximal invalid subpart.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const hv::core::Utf8Char c = hv::core::decode_utf8(s, i);
  i += c.length;
  return c.code;
}

}  // namespace

std::vector<char32_t> decode_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(next_code_point(text, i));
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // Scan forward over leading white space and remember where the last non-space ends.
  std::size_t i = 0;
  std::size_t start = text.size();
  std::size_t end = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = next_code_point(text, i);
    if (!is_white_space(c)) {
      if (start == text.size()) start = at;
      end = i;
    }
  }
  if (start >= end) return text.substr(0, 0);
  return text.substr(start, end - start);
}

}  // namespace hv::runner

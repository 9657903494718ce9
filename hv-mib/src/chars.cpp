/*
 * Folds runs of white space in UTF-8 text, settling ASCII bytes by table lookup and decoding only
 * sequences that start at 0x80 or above.
 */
#include "chars.hpp"

#include <cstring>

#include "hv/core/text.hpp"

namespace hv::mib {

namespace detail {

bool is_non_ascii_space(char32_t c) { return hv::core::is_white_space(c); }

bool is_non_ascii_alnum(char32_t c) { return hv::core::is_alphanumeric(c); }

}  // namespace detail

std::size_t fold_white_space(std::string_view text, char* out) {
  const std::size_t n = text.size();
  std::size_t written = 0;
  bool space_before = false;
  std::size_t p = 0;
  while (p < n) {
    const auto b = static_cast<unsigned char>(text[p]);
    std::size_t length = 1;
    if (b < 0x80) {
      if (detail::kAsciiClass[b] == 2) {
        space_before = true;
        ++p;
        continue;
      }
    } else {
      const auto c = hv::core::decode_utf8(text, p);
      length = c.length;
      // An invalid sequence is never taken as space; its bytes are copied unchanged.
      if (c.valid && detail::is_non_ascii_space(c.code)) {
        space_before = true;
        p += length;
        continue;
      }
    }
    // A space is written only once a kept character follows earlier output, so "  a  b " gives "a
    // b" and the result never outgrows the input.
    if (space_before && written != 0) out[written++] = ' ';
    space_before = false;
    std::memcpy(out + written, text.data() + p, length);
    written += length;
    p += length;
  }
  return written;
}

}  // namespace hv::mib

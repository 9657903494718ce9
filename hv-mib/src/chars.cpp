#include "chars.hpp"

#include "hv/core/text.hpp"

namespace hv::mib {

namespace detail {

bool is_non_ascii_space(char32_t c) { return hv::core::is_white_space(c); }

bool is_non_ascii_alnum(char32_t c) { return hv::core::is_alphanumeric(c); }

}  // namespace detail

std::string fold_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t p = 0;
  while (p < n) {
    // A run of white space, then a run of other characters.
    bool space_before = false;
    for (;;) {
      if (p >= n) return out;
      const auto b = static_cast<unsigned char>(text[p]);
      if (b < 0x80) {
        if (detail::kAsciiClass[b] != 2) break;
        ++p;
      } else {
        const auto c = hv::core::decode_utf8(text, p);
        if (!c.valid || !detail::is_non_ascii_space(c.code)) break;
        p += c.length;
      }
      space_before = true;
    }
    if (space_before && !out.empty()) out.push_back(' ');
    const std::size_t start = p;
    while (p < n) {
      const auto b = static_cast<unsigned char>(text[p]);
      if (b < 0x80) {
        if (detail::kAsciiClass[b] == 2) break;
        ++p;
      } else {
        const auto c = hv::core::decode_utf8(text, p);
        if (c.valid && detail::is_non_ascii_space(c.code)) break;
        p += c.length;
      }
    }
    out.append(text, start, p - start);
  }
  return out;
}

}  // namespace hv::mib

#include "unicode_text.hpp"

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

}  // namespace hv::runner

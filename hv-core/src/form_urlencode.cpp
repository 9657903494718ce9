/*
 * Encodes text byte by byte for a form body, so "a b/é" in UTF-8 becomes "a+b%2F%C3%A9".
 */
#include "hv/core/form_urlencode.hpp"

namespace hv::core {

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, because a negative char shifted right would index kHex out of its bounds.
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '*' || b == '-' || b == '.' || b == '_';
    if (plain) {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace hv::core

/*
 * Percent-encodes a text, byte by byte, for use as one segment of a URL path.
 */
#include "values.hpp"

namespace hv::cmd::output_detail {

std::string encode_segment(std::string_view text) {
  // Dots are kept by the loop below, so a text that is only a dot segment needs its own answer
  // here.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, as a negative char would give a wrong index into kHex; byte 0xC3 gives "%C3".
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '*' || b == '-' || b == '.' || b == '_';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace hv::cmd::output_detail

/*
 * Holds two independent text helpers: one escapes a string for a property list and refuses
 * characters XML cannot carry, the other derives an agent URL from the server's.
 */
#include "hv/cmd/agent_host.hpp"

#include <optional>

#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/core/url.hpp"

namespace hv::cmd {

namespace {

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = hv::core::decode_utf8(text, pos);
    const bool control = c.code < 0x20 && c.code != '\t' && c.code != '\n' && c.code != '\r';
    // The value may be a secret: the message names the character, not the text.
    if (!c.valid) throw hv::Error("a property list value must be UTF-8");
    if (control || c.code == 0xFFFE || c.code == 0xFFFF) {
      throw hv::Error("a property list value cannot hold the character " +
                      hv::core::quoted_char(c.code));
    }
    switch (c.code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Copies all bytes of the character, so multi-byte text passes through unchanged; the step
      // after the switch advances by the same length.
      default: out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::string default_agent_url(std::string_view server) {
  std::optional<hv::core::ParsedUrl> url = hv::core::parse_url(server);
  // Port 8443 becomes 8444 with the rest of the URL kept; another port, or text that does not
  // parse, is returned as given apart from trailing slashes.
  if (url && url->port == 8443) {
    url->port = 8444;
    return without_trailing_slashes(hv::core::serialize_url(*url));
  }
  return without_trailing_slashes(server);
}

}  // namespace hv::cmd

/*
 * Builds short display labels for a config revision and an object reference, and looks up one key
 * in KEY=value text, with no state shared between calls.
 */
#include "hv/cmd/workcopy/text_helpers.hpp"


#include <cstdint>

#include "hv/core/text.hpp"

namespace hv::cmd {

namespace {

// The first `count` characters of well-formed UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    // Stepping by whole characters keeps the cut from splitting a multi-byte one.
    pos += hv::core::decode_utf8(text, pos).length;
  }
  return text.substr(0, pos);
}

using hv::core::trim_white_space;

}  // namespace

// Without a string hash "-" stands in; without a revision the hash stands alone. Revision 7 with
// hash "0123456789abcdef" gives "r7 0123456789ab".
std::string config_revision_label(const hv::core::Json& value) {
  std::string hash = "-";
  if (value.is_object()) {
    if (auto it = value.find("hash"); it != value.end() && it->is_string()) {
      hash = std::string(first_chars(it->get_ref<const std::string&>(), 12));
    }
    if (const auto revision = hv::core::json_int64(hv::core::json_member(value, "revision"))) {
      return "r" + std::to_string(*revision) + " " + hash;
    }
  }
  return hash;
}

std::optional<std::string> env_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    // The key must start the line and touch the "=": "A" matches neither "AB=1" nor " A=1".
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      const std::string_view value = trim_white_space(line.substr(key.size() + 1));
      // The first matching line decides, so an empty value hides a later one.
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

// Only the first slash splits: "Kind/Main/x" gives "kind:Main/x", and "Kind" alone gives "kind:".
std::string object_ref_label(std::string_view ref) {
  const std::size_t slash = ref.find('/');
  const std::string_view kind = slash == std::string_view::npos ? ref : ref.substr(0, slash);
  const std::string_view rest =
      slash == std::string_view::npos ? std::string_view{} : ref.substr(slash + 1);
  std::string out = hv::core::to_lower_full(kind);
  out += ':';
  out += rest;
  return out;
}

}  // namespace hv::cmd

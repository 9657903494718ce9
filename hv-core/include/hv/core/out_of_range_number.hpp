// A number of a configuration that no JSON value here holds as the agent reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::core {

// A number that neither a 64-bit integer nor a double holds as its agent reads it (an integer
// past 64 bits, a float past the doubles' range), as the readers of configurations give it: a
// byte-string value of this subtype holding the number's text. No reader of a text makes a
// byte-string value, so no table or text of the user's can be taken for one. No spec document
// holds it: the importers drop it with a warning (spec::drop_unholdable_numbers). The YAML
// reader's library makes it too, so this header defines what it needs.
inline constexpr std::uint8_t kOutOfRangeNumberSubtype = 0x4E;

inline Json out_of_range_number(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kOutOfRangeNumberSubtype);
}

// The number's text when `value` is such a number.
inline std::optional<std::string> out_of_range_number_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kOutOfRangeNumberSubtype) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace hv::core

// A number of a configuration that no JSON value here holds as the agent reads it.
#pragma once

#include <string>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::core {

// A number that neither a 64-bit integer nor a double holds as its agent reads it (an integer
// past 64 bits, a float past the doubles' range), as the readers of configurations give it:
// an object whose one member, under this key, is the number's text. No spec document holds
// it: the importers drop it with a warning (spec::drop_unholdable_numbers). The YAML reader's
// library makes it too, so this header defines what it needs.
inline constexpr std::string_view kOutOfRangeNumberKey = "$__out_of_range_number";

inline Json out_of_range_number(std::string_view text) {
  Json value = Json::object();
  value[std::string(kOutOfRangeNumberKey)] = std::string(text);
  return value;
}

// The number's text when `value` is such a number.
inline const std::string* out_of_range_number_text(const Json& value) {
  if (!value.is_object() || value.size() != 1) return nullptr;
  const auto member = value.begin();
  if (member.key() != kOutOfRangeNumberKey || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

}  // namespace hv::core

/*
 * Turns parsed configuration values into JSON options. An attribute list becomes one object: each
 * value is converted by a switch on its kind, which recurses through arrays, hashes and nested
 * plugins. A name met again is merged with what is already there, whereas a hash key met again
 * replaces the earlier entry. The two flags, for string escapes and for true/false barewords, pass
 * unchanged down the whole recursion.
 */
#include "hv/lscl/options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/out_of_range_number.hpp"

namespace hv::lscl {

using core::Json;

namespace {

// An optional sign and decimal digits that fit a signed 64-bit integer.
std::optional<std::int64_t> integer(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // the magnitude of the smallest
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Asks whether magnitude * 10 + digit would pass 2^63 without computing it, so nothing wraps.
    // After 922337203685477580, a digit 8 gives exactly 2^63 and is let through; a digit 9 makes
    // the right side 922337203685477579 and is refused.
    if (magnitude > (kLimit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) {
    if (magnitude > kLimit - 1) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // 2^63 has no positive signed form to negate, so the smallest integer is returned directly.
  if (magnitude == kLimit) return INT64_MIN;
  return -static_cast<std::int64_t>(magnitude);
}

// As Logstash reads a number ([-]digits, then a point and digits for a float): an integer
// of any size, past 64 bits one no layer holds; a float, infinite past the doubles' range,
// which no layer holds either. Anything else the parser gives stays text.
Json number(const std::string& text) {
  if (const std::optional<std::int64_t> i = integer(text)) return Json(*i);
  const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
  // Checked before strtod, which would also take exponents, hexadecimal and "inf". "1." passes and
  // reads as 1.0; ".5" stays text.
  const bool form = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  }) && std::count(digits.begin(), digits.end(), '.') <= 1 && digits.front() != '.';
  if (!form) return Json(text);
  // Digits without a point can have failed integer() only by being too large.
  if (digits.find('.') == std::string_view::npos) return core::out_of_range_number(text);
  // The program keeps the "C" numeric locale, whose decimal point is ".".
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return core::out_of_range_number(text);
  return Json(value);
}

// Kinds must agree before values are compared, so 1 and 1.0 differ, as do 1 and "1". Arrays and
// objects never count as the same.
bool same_scalar(const Json& a, const Json& b) {
  if (a.is_null() && b.is_null()) return true;
  if (a.is_boolean() && b.is_boolean()) return a.get<bool>() == b.get<bool>();
  if (a.is_number_integer() && b.is_number_integer()) return core::json_equal_exact(a, b);
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_string() && b.is_string()) {
    return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  }
  return false;
}

}  // namespace

Json lscl_attributes_to_options(const std::vector<LsclAttribute>& attributes,
                                bool support_escapes, bool boolean_barewords) {
  Json options = Json::object();
  auto& object = options.get_ref<Json::object_t&>();
  for (const LsclAttribute& a : attributes) {
    Json converted = lscl_value_to_json(a.value, support_escapes, boolean_barewords);
    const auto found = object.find(a.name);
    if (found == object.end()) {
      object.emplace(a.name, std::move(converted));
    } else {
      // The stored value is moved out and the merged one put in its place, so repeats fold in
      // source order.
      found->second = merge_repeated_option(std::move(found->second), std::move(converted));
    }
  }
  return options;
}

Json lscl_value_to_json(const LsclValue& value, bool support_escapes, bool boolean_barewords) {
  switch (value.kind) {
    case LsclValue::Kind::Bareword:
      if (boolean_barewords && value.text == "true") return Json(true);
      if (boolean_barewords && value.text == "false") return Json(false);
      return Json(value.text);
    case LsclValue::Kind::String:
      return Json(unescape_lscl_string(value.text, support_escapes));
    case LsclValue::Kind::Number:
      return number(value.text);
    case LsclValue::Kind::Array: {
      Json out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.reserve(value.array.size());
      for (const LsclValue& element : value.array) {
        elements.push_back(lscl_value_to_json(element, support_escapes, boolean_barewords));
      }
      return out;
    }
    case LsclValue::Kind::Hash:
      return lscl_hash_to_object(value.hash, support_escapes, boolean_barewords);
    case LsclValue::Kind::Plugin: {
      Json out = Json::object();
      // A nested plugin becomes an object with a single member, its name, holding its own options.
      out[value.plugin->name] =
          lscl_attributes_to_options(value.plugin->attributes, support_escapes, boolean_barewords);
      return out;
    }
  }
  return Json();
}

Json lscl_hash_to_object(const std::vector<LsclHashEntry>& entries, bool support_escapes,
                         bool boolean_barewords) {
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  for (const LsclHashEntry& entry : entries) {
    std::string key = entry.key.kind == LsclHashKey::Kind::String
                          ? unescape_lscl_string(entry.key.text, support_escapes)
                          : entry.key.text;
    // The last duplicate wins. Keys are compared after unescaping, so a bareword key and a quoted
    // key with the same text collide.
    object.insert_or_assign(std::move(key),
                            lscl_value_to_json(entry.value, support_escapes, boolean_barewords));
  }
  return out;
}

// Folds one more value into an option. An array grows by the added elements or by the one added
// value; two objects merge member by member, so {a: 1} and {a: 2} give {a: [1, 2]}. A scalar
// followed by an array is paired, not flattened: 1 then [2, 3] gives [1, [2, 3]].
Json merge_repeated_option(Json existing, Json added) {
  if (existing.is_array()) {
    if (added.is_array()) {
      for (Json& element : added.get_ref<Json::array_t&>()) existing.push_back(std::move(element));
    } else {
      existing.push_back(std::move(added));
    }
    return existing;
  }
  if (existing.is_object() && added.is_object()) {
    auto& object = existing.get_ref<Json::object_t&>();
    for (auto& [name, member] : added.get_ref<Json::object_t&>()) {
      const auto found = object.find(name);
      if (found == object.end()) {
        object.emplace(name, std::move(member));
      } else {
        found->second = merge_repeated_option(std::move(found->second), std::move(member));
      }
    }
    return existing;
  }
  // An equal scalar is dropped only while the option is still a scalar: "x", "x" stays "x", but
  // "x", "y", "x" gives all three.
  if (same_scalar(existing, added)) return existing;
  Json pair = Json::array();
  pair.push_back(std::move(existing));
  pair.push_back(std::move(added));
  return pair;
}

}  // namespace hv::lscl

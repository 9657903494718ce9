// Comparing and reading JSON values: exact equality, a member of an answer, a 64-bit integer.
#include "hv/core/json.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace hv::core {

namespace {

// The library stores integers as signed or unsigned, and equal values may differ in that. In the
// mixed case the sign is checked before the cast, as -1 would otherwise equal
// 18446744073709551615.
bool integers_equal(const Json& a, const Json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

bool json_equal_exact(const Json& a, const Json& b) {
  // Numbers are settled before the types are compared: a signed 1 equals an unsigned 1, but 1 and
  // 1.0 differ.
  if (a.is_number_integer() || b.is_number_integer()) {
    return a.is_number_integer() && b.is_number_integer() && integers_equal(a, b);
  }
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      return x.size() == y.size() &&
             std::equal(x.begin(), x.end(), y.begin(), [](const Json& p, const Json& q) {
               return json_equal_exact(p, q);
             });
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      // Members are compared in pairs in iteration order, so the sizes must agree first or `y`
      // would be read past its end.
      return x.size() == y.size() &&
             std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
               return p.first == q.first && json_equal_exact(p.second, q.second);
             });
    }
    default:
      return a == b;
  }
}

// A missing key, a value that is no object and a member that is null all look the same to the
// caller. A found member is a reference into `value` and lives no longer than it does.
const Json& json_member(const Json& value, std::string_view key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<std::int64_t> json_int64(const Json& value) {
  // Tested first, because is_number_integer is true for unsigned values too. 9223372036854775807
  // is the largest accepted; a float gives none, even 3.0.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace hv::core

#include "hv/spec/import_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "hv/core/out_of_range_number.hpp"
#include "hv/spec/credential_documents.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::spec {

namespace {

// The name of the member at `where` ("a.b[2]" is b's).
std::string_view member_name(std::string_view where) {
  while (where.ends_with(']')) where = where.substr(0, where.rfind('['));
  const std::size_t dot = where.rfind('.');
  return dot == std::string_view::npos ? where : where.substr(dot + 1);
}

// What a warning calls a number a spec document cannot hold, or nothing for any other value.
std::optional<std::string> unholdable(const core::Json& value) {
  if (value.is_number_float()) {
    if (std::isfinite(value.get<double>())) return std::nullopt;
    return "inf or nan";
  }
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(number);
  }
  if (std::optional<std::string> text = core::out_of_range_number_text(value)) return text;
  return std::nullopt;
}

void drop(core::Json& value, const std::string& place, std::string_view file,
          std::vector<std::string>& warnings, std::size_t level) {
  if (level > kConfigMaxDepth) return;
  // Drops the value at `where` when no layer holds it.
  const auto dropped = [&](const core::Json& member, const std::string& where) {
    const std::optional<std::string> what = unholdable(member);
    if (!what) return false;
    // A credential's number (an SNMP community's too) is named by its kind, never by its digits.
    const bool credential = is_document_credential_key(member_name(where)) && *what != "inf or nan";
    warnings.push_back(std::string(file) + ": " + where + " is " + (credential ? "a number out of range" : *what) +
                       ", which a layer cannot hold; not imported");
    return true;
  };
  if (value.is_object()) {
    auto& members = value.get_ref<core::Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
      const std::string where = place.empty() ? it->first : place + "." + it->first;
      if (dropped(it->second, where)) {
        it = members.erase(it);
      } else {
        drop(it->second, where, file, warnings, level + 1);
        ++it;
      }
    }
  } else if (value.is_array()) {
    // Places are those written, counting the elements dropped before.
    auto& elements = value.get_ref<core::Json::array_t&>();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::string where = place + "[" + std::to_string(i) + "]";
      if (dropped(elements[i], where)) continue;
      drop(elements[i], where, file, warnings, level + 1);
      if (kept != i) elements[kept] = std::move(elements[i]);
      ++kept;
    }
    elements.resize(kept);
  }
}

}  // namespace

void drop_unholdable_numbers(core::Json& options, std::string_view file, std::string_view place,
                             std::vector<std::string>& warnings) {
  drop(options, std::string(place), file, warnings, 0);
}

}  // namespace hv::spec

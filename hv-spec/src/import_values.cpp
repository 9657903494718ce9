#include "hv/spec/import_values.hpp"

#include <cmath>

#include "hv/spec/import_writer.hpp"

namespace hv::spec {

namespace {

bool is_non_finite(const core::Json& value) {
  return value.is_number_float() && !std::isfinite(value.get<double>());
}

void drop(core::Json& value, const std::string& place, std::string_view file,
          std::vector<std::string>& warnings, std::size_t level) {
  if (level > kConfigMaxDepth) return;
  const auto report = [&](const std::string& where) {
    warnings.push_back(std::string(file) + ": " + where +
                       " is inf or nan, which a layer cannot hold; not imported");
  };
  if (value.is_object()) {
    auto& members = value.get_ref<core::Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
      const std::string where = place.empty() ? it->first : place + "." + it->first;
      if (is_non_finite(it->second)) {
        report(where);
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
      if (is_non_finite(elements[i])) {
        report(where);
        continue;
      }
      drop(elements[i], where, file, warnings, level + 1);
      if (kept != i) elements[kept] = std::move(elements[i]);
      ++kept;
    }
    elements.resize(kept);
  }
}

}  // namespace

void drop_non_finite_numbers(core::Json& options, std::string_view file, std::string_view place,
                             std::vector<std::string>& warnings) {
  drop(options, std::string(place), file, warnings, 0);
}

}  // namespace hv::spec

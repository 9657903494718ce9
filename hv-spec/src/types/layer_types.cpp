/*
 * Looks up the output plugin of a route, giving a value only when it is a string.
 */
#include "hv/spec/types/layer_types.hpp"

namespace hv::spec {

std::optional<std::string> table_plugin_string(const Route& route) {
  const auto found = route.output.find("plugin");
  if (found == route.output.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

}  // namespace hv::spec

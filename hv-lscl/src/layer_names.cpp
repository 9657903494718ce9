/*
 * Hands out layer names that are unique within one import, by numbering a name until both it and
 * its path are free.
 */
#include "hv/lscl/layer_names.hpp"

#include <cstdint>

namespace hv::lscl {

std::string LayerNames::take(const std::string& name, const std::string& source,
                             const spec::ImportOptions& options,
                             std::vector<std::string>& warnings) {
  std::string candidate = name;
  // The number is added to the original name, giving main-2 and then main-3, never main-2-3.
  for (std::uint64_t n = 2;
       names.contains(candidate) || paths.contains(spec::imported_layer_path(options, candidate));
       ++n) {
    candidate = name + "-" + std::to_string(n);
  }
  names.insert(candidate);
  paths.insert(spec::imported_layer_path(options, candidate));
  if (candidate != name) {
    warnings.push_back(source + ": layer " + name + " is taken by an earlier file; this one is " +
                       candidate);
  }
  return candidate;
}

}  // namespace hv::lscl

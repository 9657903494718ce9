// Values of an imported configuration that a spec document cannot hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// Removes every number inside `options` (members and list elements, at any depth) that is
// not finite (inf, -inf, nan, as TOML and YAML configurations may hold them): a spec
// document refuses those numbers. Each one adds the warning
// "{file}: {place} is inf or nan, which a layer cannot hold; not imported", the place being
// `place`, then the member names joined with "." and list positions as "[n]" (an empty
// `place` names the members alone).
void drop_non_finite_numbers(core::Json& options, std::string_view file, std::string_view place,
                             std::vector<std::string>& warnings);

}  // namespace hv::spec

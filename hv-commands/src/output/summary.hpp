// Text of connection and target-set runs and of their effects.
#pragma once

#include <string>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::cmd {

// The run's identity and state, then its effect (render_effect_summary of "effect").
std::string render_run_summary(const hv::core::Json& run);
// A target-set effect (its "targets" member is an object) or an inventory-records effect
// (anything else, null included).
std::string render_effect_summary(const hv::core::Json& effect);
// "/api/v1/connections/{}" with the name as one encoded path segment.
std::string connection_path(std::string_view name);

}  // namespace hv::cmd

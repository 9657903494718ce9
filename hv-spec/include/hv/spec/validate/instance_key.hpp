// The grammar of instance keys (the quoted keys of a Layer's or Template's instances table),
// which depends on the agent kind: "inputs.cpu" for telegraf, "sinks.http.main-1" for
// vector, a component id such as "prometheus.scrape.default" for alloy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hv/core/kinds.hpp"

namespace hv::spec {

// Nothing when `key` is well formed for `kind`, else the one message that explains the
// expected form (the key in quoted form).
std::optional<std::string> check_instance_key(core::AgentKind kind, std::string_view key);

}  // namespace hv::spec

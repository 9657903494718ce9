// `usage`: software usage that the platform's own agent observes on its host. `usage list`
// lists the hosts that collect it; `usage show HOST` shows what one host is configured to
// collect beside how collection is going.
#pragma once

#include "hv/cmd/cli_def.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::fleet {

cli::Command& define_usage(cli::Command& cmd);
FamilyHandler bind_usage(const cli::ParseResult& r);

// The `usage` member of a rendered configuration's `content` when that is one JSON document;
// null when the content is missing, not a string, not JSON or has no such member.
hv::core::Json usage_settings(const hv::core::Json& config);

// 3 when some agent's runner.usage.error is present and not null, else 0.
std::uint8_t usage_list_exit_code(const hv::core::Json& agents);

}  // namespace hv::cmd::fleet

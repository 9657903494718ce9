// `usage`: software usage that the platform's own agent observes on its host. `usage list`
// lists the hosts that collect it; `usage show HOST` shows what one host is configured to
// collect beside how collection is going.
#pragma once

#include <string>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::fleet {

struct UsageCommand {
  struct List {};
  struct Show {
    std::string host;  // host name or agent id
  };
  std::variant<List, Show> value;
};

cli::Command& define_usage(cli::Command& cmd);
UsageCommand read_usage(const cli::ParseResult& r);
FamilyHandler bind_usage(const cli::ParseResult& r);
// Runs one subcommand; `usage list` exits 3 when a host reports a collection error.
std::uint8_t usage_cmd(const CommandContext& ctx, const UsageCommand& command);

// The `usage` member of a rendered configuration's `content` when that is one JSON document;
// null when the content is missing, not a string, not JSON or has no such member.
hv::core::Json usage_settings(const hv::core::Json& config);

// 3 when some agent's runner.usage.error is present and not null, else 0.
std::uint8_t usage_list_exit_code(const hv::core::Json& agents);

}  // namespace hv::cmd::fleet

// `tenant show`: the tenant of the current API token, with its quotas.
#pragma once

#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

// The subcommands of `tenant`: its one subcommand `show`.
struct TenantCommand {
  struct Show {};
  std::variant<Show> value;

  static cli::Command& define_subcommands(cli::Command& cmd);
  static TenantCommand from_parse_result(const cli::ParseResult& r);
};

}  // namespace hv::cmd

namespace hv::cmd::tenant {

// The subcommands of TenantCommand.
hv::core::cli::Command& define_tenant(hv::core::cli::Command& cmd);
// Reads the parse result as a TenantCommand and binds its handler.
FamilyHandler bind_tenant(const hv::core::cli::ParseResult& r);

std::uint8_t tenant_cmd(const CommandContext& ctx);

}  // namespace hv::cmd::tenant

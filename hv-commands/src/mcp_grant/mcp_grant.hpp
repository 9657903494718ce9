// `mcp-grant`: MCP clients connected to the platform as a user; revoking a grant stops the
// client's tokens.
#pragma once

#include <string>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::admin {

struct McpGrantCommand {
  struct List {};
  struct Revoke {
    std::string grant;
  };
  std::variant<List, Revoke> value;
};

hv::core::cli::Command& define_mcp_grant(hv::core::cli::Command& cmd);
McpGrantCommand read_mcp_grant(const hv::core::cli::ParseResult& r);
FamilyHandler bind_mcp_grant(const hv::core::cli::ParseResult& r);

std::uint8_t mcp_grant_cmd(const CommandContext& ctx, const McpGrantCommand& command);

}  // namespace hv::cmd::admin

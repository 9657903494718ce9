/*
 * Lists the MCP grants or revokes one through the platform's HTTP API. The parsed command line
 * becomes a List or a Revoke value, and the handler dispatches on it: a list hands the
 * cursor-following source to its printer, a revoke sends one DELETE.
 */
#include "mcp_grant/mcp_grant.hpp"

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"

namespace hv::cmd::admin {

namespace {
constexpr const char* kGrants = "/api/v1/mcp/grants";
}  // namespace

cli::Command& define_mcp_grant(cli::Command& cmd) {
  cmd.subcommand(leaf("list", "MCP clients connected as a user: your own; an admin's: every user's"));
  cmd.subcommand(leaf("revoke", "Revoke an MCP client's grant: its tokens stop working",
                      {cli::Arg::pos("grant", "GRANT", "").req()}));
  return cmd;
}

// Accepts the names that define_mcp_grant registers; one added there alone would end in the
// invalid-subcommand error.
McpGrantCommand read_mcp_grant(const cli::ParseResult& root) {
  const auto [name, r] = chosen(root);
  if (name == "list") return {McpGrantCommand::List{}};
  if (name == "revoke") return {McpGrantCommand::Revoke{cli::required_text(r, "grant")}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_mcp_grant(const cli::ParseResult& r) {
  return bind_command<&read_mcp_grant, &mcp_grant_cmd>(r);
}

std::uint8_t mcp_grant_cmd(const CommandContext& ctx, const McpGrantCommand& command) {
  return dispatch(
      command.value,
      [&](const McpGrantCommand::List&) { print_mcp_grant_list(ctx, following_cursors(client_of(ctx), kGrants)); },
      [&](const McpGrantCommand::Revoke& revoke) {
        // The acknowledgement comes second, so a DELETE that throws never reports a revoked grant.
        api_delete(client_of(ctx), item_path(kGrants, revoke.grant));
        print_ack(ctx, nullptr, "revoked MCP grant " + revoke.grant);
      });
}

}  // namespace hv::cmd::admin

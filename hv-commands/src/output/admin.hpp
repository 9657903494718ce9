// Printers of the administration commands. JSON mode prints the answer as read; text mode
// prints a table or a detail view. Each throws hv::IoError when standard output fails.
#pragma once

#include "hv/cmd/context.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// List printers: the answer's "items" as a table.
void print_role_binding_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_trust_anchor_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_service_account_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_enrollment_token_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_team_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_user_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_network_zone_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_audit_sink_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_audit_events(const CommandContext& ctx, const hv::core::Json& answer);
void print_api_token_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_tenant_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_assistant_provider_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_mcp_grant_list(const CommandContext& ctx, const hv::core::Json& answer);

// One team: its key/value lines, an empty line, and its members table.
void print_team_detail(const CommandContext& ctx, const hv::core::Json& answer);
// The current tenant: slug and name, state, then each quota as "usage / limit".
void print_tenant_detail(const CommandContext& ctx, const hv::core::Json& answer);
// Any object, member by member in name order.
void print_object_fields(const CommandContext& ctx, const hv::core::Json& answer);

}  // namespace hv::cmd

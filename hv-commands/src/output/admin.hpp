// Printers of the administration commands. JSON mode prints the answer as read; text mode
// prints a table or a detail view. Each throws hv::IoError when standard output fails.
#pragma once

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// List printers: the list's items as a table (print_list).
void print_role_binding_list(const CommandContext& ctx, const ListSource& list);
void print_trust_anchor_list(const CommandContext& ctx, const ListSource& list);
void print_service_account_list(const CommandContext& ctx, const ListSource& list);
void print_enrollment_token_list(const CommandContext& ctx, const ListSource& list);
void print_team_list(const CommandContext& ctx, const ListSource& list);
void print_user_list(const CommandContext& ctx, const ListSource& list);
void print_network_zone_list(const CommandContext& ctx, const ListSource& list);
void print_audit_sink_list(const CommandContext& ctx, const ListSource& list);
void print_audit_events(const CommandContext& ctx, const ListSource& list);
void print_api_token_list(const CommandContext& ctx, const ListSource& list);
void print_tenant_list(const CommandContext& ctx, const ListSource& list);
void print_assistant_provider_list(const CommandContext& ctx, const ListSource& list);
void print_mcp_grant_list(const CommandContext& ctx, const ListSource& list);

// One team: its key/value lines, an empty line, and its members table.
void print_team_detail(const CommandContext& ctx, const hv::core::Json& answer);
// The current tenant: slug and name, state, then each quota as "usage / limit".
void print_tenant_detail(const CommandContext& ctx, const hv::core::Json& answer);
// Any object, member by member in name order.
void print_object_fields(const CommandContext& ctx, const hv::core::Json& answer);

}  // namespace hv::cmd

/*
 * Turns the answers of administration calls into terminal output. Each list printer pairs a fixed
 * column table with print_items, which hands both to print_list. The detail printers go through
 * print_answer instead, which prints the answer itself in JSON mode and builds the text from the
 * given lambda only in text mode. Members are read through helpers that put "-" in place of a
 * missing value, so an incomplete answer still prints. No state is kept between calls.
 */
#include "output/admin.hpp"

#include <array>
#include <set>

#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table.hpp"
#include "values.hpp"

namespace hv::cmd {

using hv::core::Json;
using namespace output_detail;

namespace {

// N is deduced from the array, so tables of different lengths share this function. The tables
// passed in are constexpr at namespace scope, so a view that refers to them stays valid for the
// whole call.
template <std::size_t N>
void print_items(const CommandContext& ctx, const ListSource& list, const std::array<ColumnSpec, N>& columns) {
  print_list(ctx, list, ListView::of_columns(columns));
}

// Each row is a heading and the member it is read from. The array size is written by hand, and a
// row beyond it does not compile. The two times come out differently: expires_at is converted to
// UTC, so 2025-01-01T00:00:00+01:00 shows as 2024-12-31T23:00:00Z, while review_due is shown as
// sent.
constexpr std::array<ColumnSpec, 9> kRoleBindingColumns = {{
    {"ID", "id"},
    {"SUBJECT", "subject_kind"},
    {"SUBJECT ID", "subject_id"},
    {"ROLE", "role"},
    {"SCOPE", "scope"},
    {"EXPIRES", "expires_at"},
    {"EXPIRED", "expired"},
    {"REVIEW DUE", "review_due"},
    {"REVIEWED", "reviewed_at"},
}};

constexpr std::array<ColumnSpec, 6> kTrustAnchorColumns = {{
    {"ID", "id"},
    {"NAME", "name"},
    {"SUBJECT", "subject"},
    {"NOT AFTER", "not_after"},
    {"CRL", "crl_url"},
    {"HOST MAPPING", "host_mapping"},
}};

constexpr std::array<ColumnSpec, 4> kServiceAccountColumns = {{
    {"ID", "id"},
    {"NAME", "name"},
    {"OWNER", "owner"},
    {"CREATED", "created_at"},
}};

constexpr std::array<ColumnSpec, 11> kEnrollmentTokenColumns = {{
    {"ID", "id"},
    {"NAME", "name"},
    {"AGENT KIND", "agent_kind"},
    {"MODE", "mode"},
    {"PREFIX", "prefix"},
    {"LABELS", "labels"},
    {"USES", "uses"},
    {"MAX", "max_uses"},
    {"APPROVAL", "requires_approval"},
    {"EXPIRES", "expires_at"},
    {"REVOKED", "revoked"},
}};

constexpr std::array<ColumnSpec, 5> kTeamColumns = {{
    {"SLUG", "slug"},
    {"NAME", "display_name"},
    {"SOURCE", "source"},
    {"EXTERNAL ID", "external_id"},
    {"ID", "id"},
}};

// "teams" is an array and shares one cell, joined by commas: ["ops", "dev"] shows as "ops,dev".
constexpr std::array<ColumnSpec, 7> kUserColumns = {{
    {"ID", "id"},
    {"KIND", "kind"},
    {"NAME", "display_name"},
    {"SUBJECT", "subject"},
    {"EMAIL", "email"},
    {"TEAMS", "teams"},
    {"DISABLED", "disabled"},
}};

constexpr std::array<ColumnSpec, 3> kNetworkZoneColumns = {{
    {"ID", "id"},
    {"CIDR", "cidr"},
    {"LABELS", "labels"},
}};

constexpr std::array<ColumnSpec, 6> kAuditSinkColumns = {{
    {"ID", "id"},
    {"KIND", "kind"},
    {"CONFIG", "config"},
    {"CURSOR", "cursor_seq"},
    {"LAG", "lag"},
    {"LAST ERROR", "last_error"},
}};

// "ts" is shown as sent, with its fraction and offset, and a "details" object is flattened in name
// order: {"b": 1, "a": "x"} shows as "a=x,b=1".
constexpr std::array<ColumnSpec, 7> kAuditEventColumns = {{
    {"SEQ", "seq"},
    {"TIME", "ts"},
    {"ACTOR", "actor_id"},
    {"ACTION", "action"},
    {"OBJECT", "object_kind"},
    {"ID", "object_id"},
    {"DETAILS", "details"},
}};

// "owner" may be an object, in which case its display_name fills the cell.
constexpr std::array<ColumnSpec, 8> kApiTokenColumns = {{
    {"ID", "id"},
    {"NAME", "name"},
    {"PREFIX", "prefix"},
    {"OWNER", "owner"},
    {"ROLES", "roles"},
    {"EXPIRES", "expires_at"},
    {"LAST USED", "last_used_at"},
    {"REVOKED", "revoked"},
}};

constexpr std::array<ColumnSpec, 5> kTenantColumns = {{
    {"SLUG", "slug"},
    {"NAME", "display_name"},
    {"STATE", "state"},
    {"ID", "id"},
    {"CREATED", "created_at"},
}};

constexpr std::array<ColumnSpec, 6> kAssistantProviderColumns = {{
    {"NAME", "name"},
    {"KIND", "kind"},
    {"BASE URL", "base_url"},
    {"API KEY", "api_key_set"},
    {"ENABLED", "enabled"},
    {"MODELS", "models"},
}};

constexpr std::array<ColumnSpec, 7> kMcpGrantColumns = {{
    {"ID", "id"},
    {"CLIENT", "client_name"},
    {"USER", "user"},
    {"ROLES", "roles"},
    {"CONNECTED", "created_at"},
    {"LAST USED", "last_used_at"},
    {"EXPIRES", "expires_at"},
}};

// Used by print_team_detail for the table below the key/value lines, not by a list printer.
constexpr std::array<ColumnSpec, 4> kTeamMemberColumns = {{
    {"MEMBER", "display_name"},
    {"SUBJECT", "subject"},
    {"EMAIL", "email"},
    {"ID", "id"},
}};

}  // namespace

void print_role_binding_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kRoleBindingColumns);
}
void print_trust_anchor_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kTrustAnchorColumns);
}
void print_service_account_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kServiceAccountColumns);
}
void print_enrollment_token_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kEnrollmentTokenColumns);
}
void print_team_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kTeamColumns);
}
void print_user_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kUserColumns);
}
void print_network_zone_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kNetworkZoneColumns);
}
void print_audit_sink_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kAuditSinkColumns);
}
void print_audit_events(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kAuditEventColumns);
}
void print_api_token_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kApiTokenColumns);
}
void print_tenant_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kTenantColumns);
}
void print_assistant_provider_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kAssistantProviderColumns);
}
void print_mcp_grant_list(const CommandContext& ctx, const ListSource& list) {
  print_items(ctx, list, kMcpGrantColumns);
}

void print_team_detail(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    std::string out = render_key_value_lines({
        {"team", cell_from_item(answer, "slug")},
        {"name", cell_from_item(answer, "display_name")},
        {"source", cell_from_item(answer, "source")},
        {"external id", cell_from_item(answer, "external_id")},
        {"id", cell_from_item(answer, "id")},
    });
    out += "\n";
    // When "members" is missing, member() gives null and the table is reduced to its header line,
    // so the view keeps its shape.
    out += render_items_table(member(answer, "members"), kTeamMemberColumns);
    return out;
  });
}

void print_tenant_detail(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    // A vector, because the quota lines are appended below and their number depends on the answer.
    std::vector<KeyValue> pairs = {
        {"tenant", cell_from_item(answer, "slug") + " (" + cell_from_item(answer, "display_name") +
                       ")"},
        {"state", cell_from_item(answer, "state")},
    };
    // Either one may be null when the answer lacks it. The loop then skips it, and its side of
    // each quota line shows "-".
    const Json& usage = member(answer, "usage");
    const Json& limits = member(answer, "limits");
    // Usage names first, then the limits that have no usage, each once.
    std::vector<std::string> keys;
    // The set only detects repeats, while the vector keeps the order. With usage {hosts: 3,
    // agents: 12} and limits {tests: 50, agents: 100}, usage gives agents and hosts in name order,
    // then limits adds tests, as its agents is already in the set.
    std::set<std::string> seen;
    for (const Json* quotas : {&usage, &limits}) {
      // it.key() below is meaningful for objects only, so a mistyped "usage" or "limits" must not
      // reach the inner loop.
      if (!quotas->is_object()) continue;
      for (auto it = quotas->begin(); it != quotas->end(); ++it) {
        if (seen.insert(it.key()).second) keys.push_back(it.key());
      }
    }
    for (const std::string& key : keys) {
      // The name comes from the answer, so it is escaped before it reaches the terminal. A quota
      // known on one side only still gets a line: hosts with usage 3 and no limit shows "3 / -".
      pairs.emplace_back(display_text(key),
                         cell_text(member(usage, key)) + " / " + cell_text(member(limits, key)));
    }
    return render_key_value_lines(pairs);
  });
}

void print_object_fields(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    std::vector<KeyValue> pairs;
    // An answer that is no object leaves the pairs empty, so text mode prints nothing for it.
    if (answer.is_object()) {
      for (auto it = answer.begin(); it != answer.end(); ++it) {
        // A nested object stays on the line of its member, flattened by cell_text: {"tests": 5,
        // "agents": 1} shows as "agents=1,tests=5".
        pairs.emplace_back(display_text(it.key()), cell_text(it.value()));
      }
    }
    return render_key_value_lines(pairs);
  });
}

}  // namespace hv::cmd

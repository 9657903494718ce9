/*
 * Declares, reads and runs the four role-binding subcommands against one REST collection. The
 * define step names each argument by a string id, the read step looks up the same ids to fill one
 * alternative of the command variant, and the run step dispatches on that alternative. Ids and
 * subcommand names therefore have to match between define and read. Create, review and delete
 * print their acknowledgement only after the request has returned, so a call that throws leaves no
 * success line.
 */
#include "role_binding/role_binding.hpp"

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/selector.hpp"
#include "hv/cmd/json_forms.hpp"

namespace hv::cmd::admin {

using hv::core::Json;

namespace {

constexpr const char* kRoleBindings = "/api/v1/role-bindings";


// Resolves the subject before it looks at the scope, so a wrong scope is reported only once that
// lookup has returned.
void create(const CommandContext& ctx, const RoleBindingCommand::Create& c) {
  // Equal answers mean that both or neither were given, and both cases throw. Past this line
  // exactly one is set, which is what allows *c.team to be read whenever c.user is empty.
  if (c.user.has_value() == c.team.has_value()) throw hv::usage_error("give --user or --team");
  const std::string subject_kind = c.user ? "user" : "team";
  const std::string subject_id = c.user ? resolve_member(ctx, *c.user) : resolve_team(ctx, *c.team);
  Json scope;
  // Every branch also demands that the other two are absent, so no scope at all or two at once end
  // in the usage error. With --tenant and --owner, for instance, the first test fails on c.owner
  // and the other two on c.tenant.
  if (c.tenant && !c.owner && !c.selector) {
    scope = {{"tenant", true}};
  } else if (!c.tenant && c.owner && !c.selector) {
    scope = {{"owner", *c.owner}};
  } else if (!c.tenant && !c.owner && c.selector) {
    scope = {{"selector", hv::core::selector_to_json(parse_selector_option(*c.selector))}};
  } else {
    throw hv::usage_error("give one of --tenant, --owner TEAM or --selector S");
  }
  // Both dates are keys of the body even when their options were left out, unlike expires_at in
  // review().
  const Json body = {{"subject_kind", subject_kind}, {"subject_id", subject_id},
                     {"role", c.role},                 {"scope", scope},
                     {"expires_at", optional_text_json(c.expires)}, {"review_due", optional_text_json(c.review_due)}};
  const Json answer = api_post_json(client_of(ctx), kRoleBindings, body);
  print_ack(ctx, answer, "created role binding " + cell_from_item(answer, "id"));
}

void review(const CommandContext& ctx, const RoleBindingCommand::Review& c) {
  Json body = {{"review_due", optional_text_json(c.next)}};
  // Three outcomes are kept apart: null for --no-expiry, the new text for --expires, and no key at
  // all when neither was given. The flag is tested first, so it wins if both are set.
  if (c.no_expiry) {
    body["expires_at"] = nullptr;
  } else if (c.expires) {
    body["expires_at"] = *c.expires;
  }
  const Json answer = api_post_json(client_of(ctx), item_path(kRoleBindings, c.id) + "/review", body);
  print_ack(ctx, answer, "reviewed role binding " + c.id);
}

}  // namespace

// The first string of an Arg is the id that read_role_binding asks for. It can differ from the
// option as typed: review_due is read for --review-due, no_expiry for --no-expiry.
cli::Command& define_role_binding(cli::Command& cmd) {
  cmd.subcommand(leaf("list", "Role bindings",
                      {cli::Arg::flag("due", "due", "Only bindings to review: due or expired")}));
  cli::Command create = leaf(
      "create", "Bind a role",
      {cli::Arg::option("user", "user", "USER", ""), cli::Arg::option("team", "team", "TEAM", ""),
       cli::Arg::option("role", "role", "ROLE", "").req(), cli::Arg::flag("tenant", "tenant", ""),
       cli::Arg::option("owner", "owner", "OWNER", ""), cli::Arg::option("selector", "selector", "SELECTOR", ""),
       cli::Arg::option("expires", "expires", "EXPIRES", "Expiry (RFC 3339)"),
       cli::Arg::option("review_due", "review-due", "REVIEW_DUE", "When the binding is due for review (RFC 3339)")});
  create.group({"subject", {"user", "team"}, false, true});
  // A command without a scope is also caught in create(), whose last branch throws.
  create.group({"scope", {"tenant", "owner", "selector"}, false, false});
  cmd.subcommand(std::move(create));
  cli::Command review = leaf(
      "review", "Record a review of a role binding",
      {cli::Arg::pos("id", "ID", "").req(),
       cli::Arg::option("next", "next", "NEXT", "The next review (RFC 3339); without it, no further review"),
       cli::Arg::option("expires", "expires", "EXPIRES", "A new expiry (RFC 3339)"),
       cli::Arg::flag("no_expiry", "no-expiry", "Remove the expiry")});
  review.group({"expiry", {"expires", "no_expiry"}, false, false});
  cmd.subcommand(std::move(review));
  cmd.subcommand(leaf("delete", "Delete a role binding", {cli::Arg::pos("id", "ID", "").req()}));
  return cmd;
}

// The structs are filled by position, so the values must follow the field order in the header.
// Owner, selector, expires and review_due share one type, and swapping two of them would still
// compile.
RoleBindingCommand read_role_binding(const cli::ParseResult& root) {
  const auto [name, r] = chosen(root);
  if (name == "list") return {RoleBindingCommand::List{cli::flag(r, "due")}};
  if (name == "create") {
    return {RoleBindingCommand::Create{cli::optional_text(r, "user"), cli::optional_text(r, "team"),
                                       cli::required_text(r, "role"), cli::flag(r, "tenant"),
                                       cli::optional_text(r, "owner"), cli::optional_text(r, "selector"),
                                       cli::optional_text(r, "expires"), cli::optional_text(r, "review_due")}};
  }
  if (name == "review") {
    return {RoleBindingCommand::Review{cli::required_text(r, "id"), cli::optional_text(r, "next"),
                                       cli::optional_text(r, "expires"), cli::flag(r, "no_expiry")}};
  }
  if (name == "delete") return {RoleBindingCommand::Delete{cli::required_text(r, "id")}};
  // Reached when no name above matches; a subcommand added to define_role_binding needs its branch
  // here too.
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_role_binding(const cli::ParseResult& r) {
  return bind_command<&read_role_binding, &role_binding_cmd>(r);
}

std::uint8_t role_binding_cmd(const CommandContext& ctx, const RoleBindingCommand& command) {
  using R = RoleBindingCommand;
  return dispatch(
      command.value,
      [&](const R::List& c) {
        // Gives "/api/v1/role-bindings?due=true" with the flag. The std::string is needed because
        // two char pointers can't be added.
        const std::string path = c.due ? std::string(kRoleBindings) + "?due=true" : std::string(kRoleBindings);
        print_role_binding_list(ctx, following_cursors(client_of(ctx), path));
      },
      [&](const R::Create& c) { create(ctx, c); }, [&](const R::Review& c) { review(ctx, c); },
      [&](const R::Delete& c) {
        api_delete(client_of(ctx), item_path(kRoleBindings, c.id));
        // No answer is kept from the deletion, so null is passed in its place.
        print_ack(ctx, nullptr, "deleted role binding " + c.id);
      });
}

}  // namespace hv::cmd::admin

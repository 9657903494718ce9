/*
 * Manages teams and their members through the API. The arguments are declared in define_team,
 * read_team turns the parsed ones into a command variant, and team_cmd sends the matching request
 * and prints the result. Member changes are a nested command with its own variant and go on to
 * team_member_cmd. Teams and users are typed by the user in their own form and resolved to ids
 * before a path is built, while the confirmations repeat what was typed.
 */
#include "team/team.hpp"

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"

namespace hv::cmd::admin {

using hv::core::Json;

namespace {

constexpr const char* kTeams = "/api/v1/teams";

// These three helpers keep the ids the same in each subcommand that uses them. Those ids are the
// keys read_team looks up, so both places must agree.
cli::Arg team_arg() { return cli::Arg::pos("team", "TEAM", "").req(); }
cli::Arg display_name_arg() { return cli::Arg::option("display_name", "display-name", "DISPLAY_NAME", ""); }
cli::Arg external_id_arg() { return cli::Arg::option("external_id", "external-id", "EXTERNAL_ID", ""); }

// Adding and removing address the same resource, the user's entry below the team's members, so one
// helper builds the path for both and only the request differs.
std::uint8_t team_member_cmd(const CommandContext& ctx, const TeamMemberCommand& command) {
  // The team first: an unknown team is reported before the member is looked up.
  const auto member_path = [&](const std::string& team, const std::string& user) {
    const std::string team_id = resolve_team(ctx, team);
    const std::string user_id = resolve_member(ctx, user);
    return item_path(item_path(kTeams, team_id) + "/members", user_id);
  };
  return dispatch(
      command.value,
      [&](const TeamMemberCommand::Add& add) {
        // The path alone says who joins which team, so the body is an empty object.
        api_put_json(client_of(ctx), member_path(add.team, add.user), Json::object());
        print_ack(ctx, nullptr, "added " + add.user + " to " + add.team);
      },
      [&](const TeamMemberCommand::Remove& remove) {
        api_delete(client_of(ctx), member_path(remove.team, remove.user));
        print_ack(ctx, nullptr, "removed " + remove.user + " from " + remove.team);
      });
}

}  // namespace

cli::Command& define_team(cli::Command& cmd) {
  cmd.subcommand(leaf("list", "Teams"));
  cmd.subcommand(leaf("show", "A team with its members", {team_arg()}));
  cmd.subcommand(leaf("create", "Create a team",
                      {cli::Arg::pos("slug", "SLUG", "").req(), display_name_arg(), external_id_arg()}));
  cmd.subcommand(leaf("update", "Update a team", {team_arg(), display_name_arg(), external_id_arg()}));
  cmd.subcommand(leaf("delete", "Delete a team", {team_arg()}));
  const std::vector<cli::Arg> member_args = {team_arg(), cli::Arg::pos("user", "USER", "").req()};
  cmd.subcommand(group("member", "Team members",
                       {leaf("add", "Add a member", member_args), leaf("remove", "Remove a member", member_args)}));
  return cmd;
}

// Turns the parsed arguments into one command value. Names that match no branch end in an error,
// on the outer level as well as below member.
TeamCommand read_team(const cli::ParseResult& root) {
  const auto [name, r] = chosen(root);
  if (name == "list") return {TeamCommand::List{}};
  if (name == "show") return {TeamCommand::Show{cli::required_text(r, "team")}};
  if (name == "create") {
    return {TeamCommand::Create{cli::required_text(r, "slug"), cli::optional_text(r, "display_name"),
                                cli::optional_text(r, "external_id")}};
  }
  if (name == "update") {
    return {TeamCommand::Update{cli::required_text(r, "team"), cli::optional_text(r, "display_name"),
                                cli::optional_text(r, "external_id")}};
  }
  if (name == "delete") return {TeamCommand::Delete{cli::required_text(r, "team")}};
  if (name == "member") {
    // The member group has a level of its own, so the choice is made a second time on its result,
    // and the arguments are read from that inner level.
    const auto [sub, m] = chosen(r);
    // Both values can be read before add and remove are told apart, because the two are declared
    // with the same arguments.
    const std::string team = cli::required_text(m, "team");
    const std::string user = cli::required_text(m, "user");
    if (sub == "add") return {TeamCommand::Member{{TeamMemberCommand::Add{team, user}}}};
    if (sub == "remove") return {TeamCommand::Member{{TeamMemberCommand::Remove{team, user}}}};
    throw cli::invalid_subcommand(sub);
  }
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_team(const cli::ParseResult& r) {
  return bind_command<&read_team, &team_cmd>(r);
}

std::uint8_t team_cmd(const CommandContext& ctx, const TeamCommand& command) {
  const ApiClient& client = client_of(ctx);
  using T = TeamCommand;
  return dispatch(
      command.value, [&](const T::List&) { print_team_list(ctx, all_pages(client, kTeams)); },
      [&](const T::Show& c) { print_team_detail(ctx, api_get_object(client, item_path(kTeams, resolve_team(ctx, c.team)))); },
      [&](const T::Create& c) {
        // All three fields are sent. Creating "ops" without options sends "ops" as slug and as
        // display name, with a null external id.
        const Json body = {{"slug", c.slug},
                           {"display_name", c.display_name.value_or(c.slug)},
                           {"external_id", c.external_id ? Json(*c.external_id) : Json(nullptr)}};
        print_ack(ctx, api_post_json(client, kTeams, body), "created team " + c.slug);
      },
      [&](const T::Update& c) {
        const std::string id = resolve_team(ctx, c.team);
        // Only options that were given are added, so a field the user did not name is absent from
        // the request instead of being sent as null. With no options the body is still an object,
        // {}.
        Json body = Json::object();
        if (c.display_name) body["display_name"] = *c.display_name;
        // An empty external id clears it.
        if (c.external_id) body["external_id"] = c.external_id->empty() ? Json(nullptr) : Json(*c.external_id);
        print_ack(ctx, api_patch_json(client, item_path(kTeams, id), body), "updated team " + c.team);
      },
      [&](const T::Delete& c) {
        // The team is resolved to its id before the delete request is made, so an unknown team
        // fails without one being sent.
        api_delete(client, item_path(kTeams, resolve_team(ctx, c.team)));
        print_ack(ctx, nullptr, "deleted team " + c.team);
      },
      [&](const T::Member& c) { return team_member_cmd(ctx, c.command); });
}

}  // namespace hv::cmd::admin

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

cli::Arg team_arg() { return cli::Arg::pos("team", "TEAM", "").req(); }
cli::Arg display_name_arg() { return cli::Arg::option("display_name", "display-name", "DISPLAY_NAME", ""); }
cli::Arg external_id_arg() { return cli::Arg::option("external_id", "external-id", "EXTERNAL_ID", ""); }

void team_member_cmd(const CommandContext& ctx, const TeamMemberCommand& command) {
  const auto* add = std::get_if<TeamMemberCommand::Add>(&command.value);
  const auto* remove = std::get_if<TeamMemberCommand::Remove>(&command.value);
  const std::string& team = add ? add->team : remove->team;
  const std::string& user = add ? add->user : remove->user;
  // The team first: an unknown team is reported before the member is looked up.
  const std::string team_id = resolve_team(ctx, team);
  const std::string user_id = resolve_member(ctx, user);
  const std::string path = item_path(item_path(kTeams, team_id) + "/members", user_id);
  if (add) {
    api_put_json(client_of(ctx), path, Json::object());
    print_ack(ctx, nullptr, "added " + user + " to " + team);
  } else {
    api_delete(client_of(ctx), path);
    print_ack(ctx, nullptr, "removed " + user + " from " + team);
  }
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
    const auto [sub, m] = chosen(r);
    const std::string team = cli::required_text(m, "team");
    const std::string user = cli::required_text(m, "user");
    if (sub == "add") return {TeamCommand::Member{{TeamMemberCommand::Add{team, user}}}};
    if (sub == "remove") return {TeamCommand::Member{{TeamMemberCommand::Remove{team, user}}}};
    throw cli::invalid_subcommand(sub);
  }
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_team(const cli::ParseResult& r) {
  return [command = read_team(r)](const CommandContext& ctx) -> std::uint8_t {
    team_cmd(ctx, command);
    return 0;
  };
}

void team_cmd(const CommandContext& ctx, const TeamCommand& command) {
  const ApiClient& client = client_of(ctx);
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TeamCommand::List>) {
          print_team_list(ctx, list_all_pages(client, kTeams));
        } else if constexpr (std::is_same_v<T, TeamCommand::Show>) {
          print_team_detail(ctx, api_get(client, item_path(kTeams, resolve_team(ctx, c.team))));
        } else if constexpr (std::is_same_v<T, TeamCommand::Create>) {
          const Json body = {{"slug", c.slug},
                             {"display_name", c.display_name.value_or(c.slug)},
                             {"external_id", c.external_id ? Json(*c.external_id) : Json(nullptr)}};
          print_ack(ctx, api_post_json(client, kTeams, body), "created team " + c.slug);
        } else if constexpr (std::is_same_v<T, TeamCommand::Update>) {
          const std::string id = resolve_team(ctx, c.team);
          Json body = Json::object();
          if (c.display_name) body["display_name"] = *c.display_name;
          // An empty external id clears it.
          if (c.external_id) body["external_id"] = c.external_id->empty() ? Json(nullptr) : Json(*c.external_id);
          print_ack(ctx, api_patch_json(client, item_path(kTeams, id), body), "updated team " + c.team);
        } else if constexpr (std::is_same_v<T, TeamCommand::Delete>) {
          api_delete(client, item_path(kTeams, resolve_team(ctx, c.team)));
          print_ack(ctx, nullptr, "deleted team " + c.team);
        } else {
          team_member_cmd(ctx, c.command);
        }
      },
      command.value);
}

}  // namespace hv::cmd::admin

/*
 * Lists tenant members, adds a local user and switches members between disabled and enabled, all
 * through the users collection. read_user turns the parsed arguments into a UserCommand, and
 * user_cmd runs the lambda for the alternative it holds; disable and enable share
 * set_member_disabled and differ in one flag. Argument names in define_user must match the keys
 * read_user asks for.
 */
#include "user/user.hpp"

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"

namespace hv::cmd::admin {

using hv::core::Json;

namespace {

constexpr const char* kUsers = "/api/v1/users";

// Disable and enable: the member looked up, then one PATCH of its "disabled" flag.
void set_member_disabled(const CommandContext& ctx, const std::string& user, bool disabled) {
  // The path needs an id, while the user may be given in another form; if the lookup throws, no
  // PATCH is sent.
  const std::string id = resolve_member(ctx, user);
  const Json answer = api_patch_json(client_of(ctx), item_path(kUsers, id), Json{{"disabled", disabled}});
  // The message repeats the text the caller typed, not the resolved id.
  print_ack(ctx, answer, std::string(disabled ? "disabled " : "enabled ") + user);
}

}  // namespace

cli::Command& define_user(cli::Command& cmd) {
  cmd.subcommand(leaf("list", "Tenant members"));
  cmd.subcommand(leaf("add", "Add a local user as a member", {cli::Arg::pos("username", "USERNAME", "").req()}));
  cmd.subcommand(leaf("disable", "Disable a member", {cli::Arg::pos("user", "USER", "").req()}));
  cmd.subcommand(leaf("enable", "Enable a member", {cli::Arg::pos("user", "USER", "").req()}));
  return cmd;
}

UserCommand read_user(const cli::ParseResult& root) {
  const auto [name, r] = chosen(root);
  if (name == "list") return {UserCommand::List{}};
  if (name == "add") return {UserCommand::Add{cli::required_text(r, "username")}};
  if (name == "disable") return {UserCommand::Disable{cli::required_text(r, "user")}};
  if (name == "enable") return {UserCommand::Enable{cli::required_text(r, "user")}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_user(const cli::ParseResult& r) {
  return bind_command<&read_user, &user_cmd>(r);
}

std::uint8_t user_cmd(const CommandContext& ctx, const UserCommand& command) {
  using U = UserCommand;
  // These lambdas return nothing, so the exit code is whatever dispatch returns and no handler
  // here picks its own.
  return dispatch(
      command.value, [&](const U::List&) { print_user_list(ctx, all_pages(client_of(ctx), kUsers)); },
      [&](const U::Add& c) {
        const Json answer = api_post_json(client_of(ctx), kUsers, Json{{"username", c.username}});
        print_ack(ctx, answer, "added " + c.username + " (" + cell_from_item(answer, "id") + ")");
      },
      [&](const U::Disable& c) { set_member_disabled(ctx, c.user, true); },
      [&](const U::Enable& c) { set_member_disabled(ctx, c.user, false); });
}

}  // namespace hv::cmd::admin

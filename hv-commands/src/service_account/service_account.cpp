/*
 * Defines, reads and runs the service-account commands list, create and delete.
 * define_service_account declares the arguments, read_service_account turns the parsed result into
 * one alternative of ServiceAccountCommand, and service_account_cmd dispatches on it and calls the
 * API. bind_service_account joins the last two into a handler.
 */
#include "service_account/service_account.hpp"

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/json_forms.hpp"

namespace hv::cmd::admin {

using hv::core::Json;

namespace {

// List, create and name lookup use this path as it is; delete appends the id to it.
constexpr const char* kServiceAccounts = "/api/v1/service-accounts";

}  // namespace

cli::Command& define_service_account(cli::Command& cmd) {
  cmd.subcommand(leaf("list", "Service accounts"));
  cmd.subcommand(leaf("create", "Create a service account",
                      {cli::Arg::pos("name", "NAME", "").req(),
                       cli::Arg::option("description", "description", "DESCRIPTION", ""),
                       cli::Arg::option("owner", "owner", "OWNER", "")}));
  cmd.subcommand(leaf("delete", "Delete a service account", {cli::Arg::pos("account", "ACCOUNT", "").req()}));
  return cmd;
}

ServiceAccountCommand read_service_account(const cli::ParseResult& root) {
  // The names compared below and the argument keys must match those in define_service_account; a
  // name without a branch ends in the error at the bottom.
  const auto [name, r] = chosen(root);
  if (name == "list") return {ServiceAccountCommand::List{}};
  if (name == "create") {
    return {ServiceAccountCommand::Create{cli::required_text(r, "name"), cli::optional_text(r, "description"),
                                          cli::optional_text(r, "owner")}};
  }
  if (name == "delete") return {ServiceAccountCommand::Delete{cli::required_text(r, "account")}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_service_account(const cli::ParseResult& r) {
  return bind_command<&read_service_account, &service_account_cmd>(r);
}

std::uint8_t service_account_cmd(const CommandContext& ctx, const ServiceAccountCommand& command) {
  const ApiClient& client = client_of(ctx);
  using S = ServiceAccountCommand;
  return dispatch(
      command.value, [&](const S::List&) { print_service_account_list(ctx, following_cursors(client, kServiceAccounts)); },
      [&](const S::Create& c) {
        // All three keys are in the body, even when description or owner was not given.
        const Json body = {
            {"name", c.name}, {"description", optional_text_json(c.description)}, {"owner", optional_text_json(c.owner)}};
        const Json answer = api_post_json(client, kServiceAccounts, body);
        print_ack(ctx, answer, "created service account " + c.name + " (" + cell_from_item(answer, "id") + ")");
      },
      [&](const S::Delete& c) {
        // The user may give an id or a name, but the path needs the id, so the lookup comes first;
        // if it throws, nothing is deleted.
        const std::string id = resolve_id_in_list(ctx, kServiceAccounts, "name", c.account);
        api_delete(client, item_path(kServiceAccounts, id));
        // There is no answer to pass on, hence nullptr; the message repeats what the user typed,
        // not the id found.
        print_ack(ctx, nullptr, "deleted service account " + c.account);
      });
}

}  // namespace hv::cmd::admin

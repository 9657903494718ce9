/*
 * Declares the `token` subcommands, reads the parse result into a TokenCommand and runs it against
 * the tokens endpoint. bind_token joins read_token with token_cmd, which dispatches on the variant
 * to list, create or revoke; each returns 0 unless a call throws. Creation needs the most care,
 * because its answer carries a secret that is shown once.
 */
#include "token/token.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/cli_table.hpp"
#include "admin/created_secret.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd::token {

namespace cli = hv::core::cli;
using hv::core::Json;

namespace {

constexpr const char* kTokens = "/api/v1/tokens";

using Create = TokenCommand::Create;

std::uint8_t list(const CommandContext& ctx) {
  print_api_token_list(ctx, following_cursors(client_of(ctx), kTokens));
  return 0;
}

std::uint8_t create(const CommandContext& ctx, const Create& c) {
  Json owner = nullptr;
  if (c.service_account) {
    // The lookup runs before the token is posted, so an error thrown here leaves no token behind.
    owner = admin::resolve_id_in_list(ctx, "/api/v1/service-accounts", "name", *c.service_account);
  }
  // Owner and expiry are sent as null when not given, while `roles` below is left out of the body
  // altogether.
  Json body{{"name", c.name}, {"service_account_id", std::move(owner)},
            {"expires_at", c.expires ? Json(*c.expires) : Json(nullptr)}};
  if (!c.roles.empty()) body["roles"] = c.roles;
  // An answer without the secret fails: the token may exist, but nobody can use it.
  const std::string if_created =
      "the token " + hv::core::quoted(c.name) +
      " may have been created: find it with `halvornctl token list` and revoke it with `halvornctl token revoke ID`";
  const CreatedSecret created = api_post_creating_secret(client_of(ctx), kTokens, std::move(body), "token", if_created);
  const Json& answer = created.answer;
  // `if_created` goes to both the request and this step, so that a failure in either can tell the
  // user which token may be left over. The callback holds references into `created`, which
  // outlives the call.
  admin::hand_out_secret(created, c.name, "token", if_created, [&] {
    // JSON output is the whole answer, secret included, without the notice.
    if (ctx.json) {
      ctx.print_json(answer);
      return;
    }
    // The secret goes alone to standard output, so that it can be captured; the notice beside it.
    ctx.println(answer.at("token").get_ref<const std::string&>());
    ctx.eprintln("token " + cell_from_item(answer, "name") + " (" + cell_from_item(answer, "id") +
                 "): shown once, store it now");
  });
  return 0;
}

std::uint8_t revoke(const CommandContext& ctx, const std::string& id) {
  api_delete(client_of(ctx), std::string(kTokens) + "/" + encode_path_segment(id));
  print_ack(ctx, nullptr, "revoked token " + id);
  return 0;
}

}  // namespace

cli::Command& define_token(cli::Command& cmd) {
  cmd.subcommand(admin::leaf("list", "API tokens"));
  // An option's first text is the key read_token looks up and the second is the flag:
  // "service_account" is typed as --service-account. Changing a key here means changing it there
  // too.
  cmd.subcommand(admin::leaf(
      "create", "Create a token; prints it once",
      {cli::Arg::pos("name", "NAME", "").req(),
       cli::Arg::option("service_account", "service-account", "SERVICE_ACCOUNT",
                        "Owner service account (default: yourself)"),
       cli::Arg::option("roles", "role", "ROLES", "").many(),
       cli::Arg::option("expires", "expires", "EXPIRES", "Expiry (RFC 3339)")}));
  cmd.subcommand(admin::leaf("revoke", "Revoke a token", {cli::Arg::pos("id", "ID", "").req()}));
  return cmd;
}

TokenCommand read_token(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "list") return {TokenCommand::List{}};
  if (name == "create") {
    // The values follow the member order of Create. Swapping the owner and the expiry would still
    // compile, since both are optional strings.
    return {Create{cli::required_text(s, "name"), cli::optional_text(s, "service_account"), s.get_many("roles"),
                   cli::optional_text(s, "expires")}};
  }
  if (name == "revoke") return {TokenCommand::Revoke{cli::required_text(s, "id")}};
  // A subcommand declared in define_token without a branch above ends here.
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_token(const cli::ParseResult& r) {
  return bind_command<&read_token, &token_cmd>(r);
}

std::uint8_t token_cmd(const CommandContext& ctx, const TokenCommand& command) {
  return dispatch(
      command.value, [&](const TokenCommand::List&) { return list(ctx); },
      [&](const Create& c) { return create(ctx, c); },
      [&](const TokenCommand::Revoke& c) { return revoke(ctx, c.id); });
}

}  // namespace hv::cmd::token

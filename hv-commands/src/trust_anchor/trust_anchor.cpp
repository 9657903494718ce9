/*
 * Carries the trust-anchor subcommands from their command-line definition to REST calls on one
 * collection path. read_trust_anchor turns the parsed arguments into a TrustAnchorCommand variant,
 * bind_trust_anchor pairs that reader with trust_anchor_cmd, and trust_anchor_cmd dispatches on
 * the variant to list, create or delete_anchor. The argument names declared in define_trust_anchor
 * are the keys the reader asks for, so the two must change together.
 */
#include "trust_anchor/trust_anchor.hpp"

#include <optional>
#include <string>
#include <utility>

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/input.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"

namespace hv::cmd::trust_anchor {

namespace cli = hv::core::cli;
using hv::core::Json;

namespace {

constexpr const char* kAnchors = "/api/v1/trust-anchors";
// A bundle of CA certificates in PEM; a file far larger than any such bundle is refused.
constexpr std::size_t kCaFileMaxBytes = 16u << 20;

using Create = TrustAnchorCommand::Create;

// An absent option becomes an explicit JSON null, so the create body has the same four keys
// whichever options were given.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::uint8_t list(const CommandContext& ctx) {
  print_trust_anchor_list(ctx, following_cursors(client_of(ctx), kAnchors));
  return 0;
}

std::uint8_t create(const CommandContext& ctx, const Create& c) {
  // A relative path is taken from ctx.cwd, while an absolute one replaces it: with /work, ca.pem
  // gives /work/ca.pem and /etc/ca.pem stays as it is. Reading comes before the POST, so a read
  // that throws creates nothing.
  std::string pem = read_text_file(ctx.cwd / c.ca_cert, kCaFileMaxBytes);
  Json body{{"name", c.name},
            {"ca_pem", std::move(pem)},
            {"crl_url", text_or_null(c.crl_url)},
            {"host_mapping", text_or_null(c.host_mapping)}};
  const Json answer = api_post_json(client_of(ctx), kAnchors, std::move(body));
  print_ack(ctx, answer, "created trust anchor " + c.name + " (" + cell_from_item(answer, "id") + ")");
  return 0;
}

std::uint8_t delete_anchor(const CommandContext& ctx, const std::string& arg) {
  // The argument is matched against the collection first, because the DELETE path needs an id; the
  // acknowledgement then shows that id, not the text typed.
  const std::string id = admin::resolve_id_in_list(ctx, kAnchors, "name", arg);
  api_delete(client_of(ctx), admin::item_path(kAnchors, id));
  print_ack(ctx, nullptr, "deleted trust anchor " + id);
  return 0;
}

}  // namespace

cli::Command& define_trust_anchor(cli::Command& cmd) {
  cmd.subcommand(admin::leaf("list", "Trust anchors"));
  cmd.subcommand(admin::leaf(
      "create", "Add a trust anchor",
      {cli::Arg::pos("name", "NAME", "").req(),
       cli::Arg::option("ca_cert", "ca-cert", "CA_CERT", "CA certificate(s), PEM").typed(cli::ValueType::Path).req(),
       cli::Arg::option("crl_url", "crl-url", "CRL_URL", ""),
       cli::Arg::option("host_mapping", "host-mapping", "HOST_MAPPING", "")}));
  cmd.subcommand(admin::leaf("delete", "Delete a trust anchor", {cli::Arg::pos("id", "ID", "").req()}));
  return cmd;
}

TrustAnchorCommand read_trust_anchor(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "list") return {TrustAnchorCommand::List{}};
  if (name == "create") {
    // The values fill Create by position, so they must follow its field order; swapping two of the
    // same type would still compile.
    return {Create{cli::required_text(s, "name"), cli::required_text(s, "ca_cert"), cli::optional_text(s, "crl_url"),
                   cli::optional_text(s, "host_mapping")}};
  }
  if (name == "delete") return {TrustAnchorCommand::Delete{cli::required_text(s, "id")}};
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_trust_anchor(const cli::ParseResult& r) {
  return bind_command<&read_trust_anchor, &trust_anchor_cmd>(r);
}

std::uint8_t trust_anchor_cmd(const CommandContext& ctx, const TrustAnchorCommand& command) {
  return dispatch(
      command.value, [&](const TrustAnchorCommand::List&) { return list(ctx); },
      [&](const Create& c) { return create(ctx, c); },
      [&](const TrustAnchorCommand::Delete& c) { return delete_anchor(ctx, c.id); });
}

}  // namespace hv::cmd::trust_anchor

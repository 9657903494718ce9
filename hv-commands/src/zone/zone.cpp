/*
 * Runs the zone commands in two stages: the parse result is read into a ZoneCommand variant, then
 * zone_cmd dispatches that variant to the handler which calls the API. The subcommand names and
 * the argument ids "cidr", "labels" and "id" are spelled in both define_zone and read_zone, so a
 * rename has to touch both.
 */
#include "zone/zone.hpp"

#include <string>
#include <utility>
#include <vector>

#include "admin/cli_table.hpp"
#include "admin/lookup.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/context.hpp"
#include "output/admin.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "zone/labels.hpp"

namespace hv::cmd::zone {

namespace cli = hv::core::cli;
using hv::core::Json;

namespace {

constexpr const char* kZones = "/api/v1/network-zones";

std::uint8_t list(const CommandContext& ctx) {
  print_network_zone_list(ctx, following_cursors(client_of(ctx), kZones));
  return 0;
}

std::uint8_t create(const CommandContext& ctx, const std::string& cidr, const std::vector<std::string>& labels) {
  // The labels are parsed before the request goes out, so a malformed one fails with nothing
  // created.
  Json body{{"cidr", cidr}, {"labels", labels_object(labels)}};
  const Json answer = api_post_json(client_of(ctx), kZones, std::move(body));
  // The CIDR and the id shown come from the server's answer, not from the argument.
  print_ack(ctx, answer, "created zone " + cell_from_item(answer, "cidr") + " (" + cell_from_item(answer, "id") + ")");
  return 0;
}

std::uint8_t delete_zone(const CommandContext& ctx, const std::string& arg) {
  // The lookup matches on the "cidr" field of the zone list, so the path and the acknowledgement
  // below carry the resolved id even when a CIDR was typed.
  const std::string id = admin::resolve_id_in_list(ctx, kZones, "cidr", arg);
  api_delete(client_of(ctx), admin::item_path(kZones, id));
  print_ack(ctx, nullptr, "deleted zone " + id);
  return 0;
}

}  // namespace

cli::Command& define_zone(cli::Command& cmd) {
  cmd.subcommand(admin::leaf("list", "Network zones"));
  cmd.subcommand(admin::leaf("create", "Create a zone: CIDR KEY=VALUE\u2026",
                             {cli::Arg::pos("cidr", "CIDR", "").req(), cli::Arg::pos("labels", "LABELS", "").many().req()}));
  cmd.subcommand(admin::leaf("delete", "Delete a zone", {cli::Arg::pos("id", "ID", "").req()}));
  return cmd;
}

ZoneCommand read_zone(const cli::ParseResult& r) {
  const auto [name, s] = admin::chosen(r);
  if (name == "list") return {ZoneCommand::List{}};
  if (name == "create") return {ZoneCommand::Create{cli::required_text(s, "cidr"), s.get_many("labels")}};
  if (name == "delete") return {ZoneCommand::Delete{cli::required_text(s, "id")}};
  // A subcommand added to define_zone but not handled above ends in this error.
  throw cli::invalid_subcommand(name);
}

FamilyHandler bind_zone(const cli::ParseResult& r) {
  return bind_command<&read_zone, &zone_cmd>(r);
}

std::uint8_t zone_cmd(const CommandContext& ctx, const ZoneCommand& command) {
  return dispatch(
      command.value, [&](const ZoneCommand::List&) { return list(ctx); },
      [&](const ZoneCommand::Create& c) { return create(ctx, c.cidr, c.labels); },
      [&](const ZoneCommand::Delete& c) { return delete_zone(ctx, c.id); });
}

}  // namespace hv::cmd::zone

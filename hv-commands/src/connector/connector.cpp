/*
 * Defines the `connector` subcommands, reads the parsed arguments into a ConnectorCommand and
 * carries it out against the server. bind_connector joins the reading and the running step into
 * one handler. Show and forget first turn the typed reference into an id with resolve_connector,
 * then address that connector by its path; the two listings fetch their pages and pass them to a
 * printer. The subcommand names in define_connector and read_connector must agree.
 */
#include "connector/connector.hpp"

#include "admin/lookup.hpp"

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/errors.hpp"
#include "hv/cmd/output/print.hpp"

namespace hv::cmd::connector {

using hv::core::Json;

namespace {

constexpr std::string_view kConnectors = "/api/v1/connectors";

std::string connector_path(std::string_view id) {
  std::string path(kConnectors);
  path += '/';
  // Encoded, so that a character such as "/" in an id stays within its own path segment.
  path += encode_path_segment(id);
  return path;
}

cli::Command with_reference(std::string name, std::string about) {
  cli::Command cmd(std::move(name));
  cmd.set_about(std::move(about));
  // read_connector fetches the argument by this same name, "connector".
  cmd.arg(cli::Arg::pos("connector", "CONNECTOR", "").req());
  return cmd;
}

}  // namespace

cli::Command& define_connector(cli::Command& cmd) {
  cmd.subcommand(cli::Command("list").set_about("Connectors with their state"));
  cmd.subcommand(with_reference(
      "show", "A connector (`<cluster>/<namespace>` or id): workloads, pods, conditions, instances"));
  cmd.subcommand(with_reference("forget", "Forget a connector with the instances it enrolled"));
  cmd.subcommand(cli::Command("workloads").set_about("Workload objects and what their connectors applied"));
  return cmd;
}

std::string resolve_connector(const CommandContext& ctx, std::string_view reference) {
  // No lookup is made for an id, so a mistyped one passes here and comes to light when its path is
  // requested.
  if (reference.find('/') == std::string_view::npos) return std::string(reference);
  // Every page: a name that a later page also carries must not resolve to the first one.
  std::optional<std::string> id = admin::find_id_where(
      ctx, kConnectors, "name", reference, "several connectors named " + std::string(reference) + "; give the id");
  if (!id) throw no_connector(reference);
  return std::move(*id);
}

ConnectorCommand read_connector(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& sub = *r.subcommand_result();
  if (*name == "list") return {ConnectorCommand::List{}};
  if (*name == "show") return {ConnectorCommand::Show{cli::required_text(sub, "connector")}};
  if (*name == "forget") return {ConnectorCommand::Forget{cli::required_text(sub, "connector")}};
  if (*name == "workloads") return {ConnectorCommand::Workloads{}};
  // Reached when a subcommand is defined above but has no case here.
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_connector(const cli::ParseResult& r) {
  return bind_command<&read_connector, &connector_cmd>(r);
}

std::uint8_t connector_cmd(const CommandContext& ctx, const ConnectorCommand& command) {
  using C = ConnectorCommand;
  return dispatch(
      command.value, [&](const C::List&) { print_connector_list(ctx, all_pages(client_of(ctx), kConnectors)); },
      [&](const C::Show& show) {
        const std::string id = resolve_connector(ctx, show.connector);
        print_connector_detail(ctx, api_get_object(client_of(ctx), connector_path(id)));
      },
      [&](const C::Forget& forget) {
        const std::string id = resolve_connector(ctx, forget.connector);
        api_delete(client_of(ctx), connector_path(id));
        // The line repeats the reference as typed, not the id it resolved to.
        print_ack(ctx, nullptr, "forgot " + forget.connector);
      },
      [&](const C::Workloads&) {
        print_connector_workloads(ctx, all_pages(client_of(ctx), "/api/v1/workloads"));
      });
}

}  // namespace hv::cmd::connector

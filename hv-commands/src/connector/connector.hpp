// `connector`: the Kubernetes connectors, the Workloads they run, and forgetting a connector
// with the instances it enrolled.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::connector {

struct ConnectorCommand {
  struct List {};
  struct Show {
    std::string connector;  // an id or a `<cluster>/<namespace>` name
  };
  struct Forget {
    std::string connector;
  };
  struct Workloads {};
  std::variant<List, Show, Forget, Workloads> value;
};

// The subcommands list, show, forget and workloads.
cli::Command& define_connector(cli::Command& cmd);
ConnectorCommand read_connector(const cli::ParseResult& r);
// The handler of the chosen subcommand, its arguments bound.
FamilyHandler bind_connector(const cli::ParseResult& r);
std::uint8_t connector_cmd(const CommandContext& ctx, const ConnectorCommand& command);

// The id of a connector reference: a text without "/" is an id and is used as typed; a
// `<cluster>/<namespace>` name is looked up among every page of the connector list. Throws
// "no connector {}" when no connector (with a string id) carries the name, and
// "several connectors named {}; give the id" when more than one does.
std::string resolve_connector(const CommandContext& ctx, std::string_view reference);

// Printers: JSON mode prints the answer unchanged; text mode the tables and views.
void print_connector_list(const CommandContext& ctx, const ListSource& list);
void print_connector_detail(const CommandContext& ctx, const hv::core::Json& answer);
void print_connector_workloads(const CommandContext& ctx, const ListSource& list);

}  // namespace hv::cmd::connector

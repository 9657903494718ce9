// `connection`: connections to outside systems that write labels, their runs, and the steps
// of a connection linked to a Grafana Cloud stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::connection {

struct ConnectionCommand {
  struct List {};
  struct Show {
    std::string connection;
  };
  struct Create {
    std::string file;  // the connection as a JSON document
  };
  struct Update {
    std::string connection;
    std::string file;
  };
  struct Delete {
    std::string connection;
  };
  struct Runs {
    std::string connection;
  };
  struct Run {
    std::string connection;
  };
  struct Apply {
    std::string connection;
    std::string run;
  };
  struct Discard {
    std::string connection;
    std::string run;
  };
  struct CloudSetup {
    std::string connection;
  };
  struct CloudDiscover {
    std::string file;  // "-": standard input
  };
  struct CloudManage {
    std::string connection;
    std::string action;  // check, renew or disconnect
  };
  struct CloudExport {
    std::string connection;
    std::string layer_path;
    std::string signal;
    std::optional<std::string> change_set;
    std::vector<std::string> measurements;
    std::vector<std::string> inputs;
    std::vector<std::string> labels;
    std::string min_assurance;
  };
  std::variant<List, Show, Create, Update, Delete, Runs, Run, Apply, Discard, CloudSetup, CloudDiscover, CloudManage,
               CloudExport>
      value;
};

// The thirteen subcommands, from list to cloud-export.
cli::Command& define_connection(cli::Command& cmd);
ConnectionCommand read_connection(const cli::ParseResult& r);
// The handler of the chosen subcommand, its arguments bound.
FamilyHandler bind_connection(const cli::ParseResult& r);
std::uint8_t connection_cmd(const CommandContext& ctx, const ConnectionCommand& command);

// The value of an answer as it may be shown: every `credential` member, at any depth (a
// connection, the elements of a list, a cloud stack's document), replaced by "(redacted)" when
// it holds anything but null. Every answer of the family is shown through it.
hv::core::Json without_credentials(hv::core::Json answer);

// Printers: JSON mode prints the answer unchanged (credentials redacted); text mode the
// tables and views.
void print_connection_document(const CommandContext& ctx, const hv::core::Json& answer);
void print_connection_list(const CommandContext& ctx, const ListSource& list);
void print_connection_detail(const CommandContext& ctx, const hv::core::Json& answer);
void print_connection_runs(const CommandContext& ctx, const ListSource& list);

}  // namespace hv::cmd::connection

// `connection`: connections to outside systems that write labels, their runs, and the steps
// of a connection linked to a Grafana Cloud stack.
#pragma once

#include <string>
#include <string_view>

#include "hv/cmd/cli_def.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::connection {

// The thirteen subcommands, from list to cloud-export.
cli::Command& define_connection(cli::Command& cmd);
// The handler of the chosen subcommand, its arguments bound.
FamilyHandler bind_connection(const cli::ParseResult& r);

// The value of an answer as it may be shown: every `credential` member, at any depth (a
// connection, the elements of a list, a cloud stack's document), replaced by "(redacted)" when
// it holds anything but null. Every answer of the family is shown through it.
hv::core::Json without_credentials(hv::core::Json answer);

// Printers: JSON mode prints the answer unchanged (credentials redacted); text mode the
// tables and views.
void print_connection_document(const CommandContext& ctx, const hv::core::Json& answer);
void print_connection_list(const CommandContext& ctx, const hv::core::Json& answer);
void print_connection_detail(const CommandContext& ctx, const hv::core::Json& answer);
void print_connection_runs(const CommandContext& ctx, const hv::core::Json& answer);

}  // namespace hv::cmd::connection

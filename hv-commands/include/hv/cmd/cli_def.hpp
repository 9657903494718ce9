// The command-line definition of halvornctl: the root, the global options and the 51
// top-level commands, with the conversion of a parse result into the Cli record.
//
// Each command family lives in its own folder of hv-commands (src/<family>/) with its
// argument records, handlers and printers, and registers in the command table of
// cli_def.cpp with one `bound(name, about, shape, &define, &bind)` line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hv/cmd/value_enums.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

namespace cli = hv::core::cli;

struct Global {
  OutputFormat output = OutputFormat::Table;
  bool no_wait = false;
  std::optional<std::string> context;

  static cli::Command& define_args(cli::Command& cmd);
  static Global from_parse_result(const cli::ParseResult& r);
};

struct CommandContext;

// What runs a command once its arguments are read.
using FamilyHandler = std::function<std::uint8_t(const CommandContext&)>;

// The bind of a command whose arguments are one record: read from the parse result here,
// handed to `Run` with the context when the command runs.
template <class Args, std::uint8_t (*Run)(const CommandContext&, const Args&)>
FamilyHandler bind_args(const cli::ParseResult& r) {
  return [args = Args::from_parse_result(r)](const CommandContext& ctx) { return Run(ctx, args); };
}

// The chosen top-level command: its name and its handler, arguments bound.
struct Commands {
  std::string name;
  FamilyHandler run;

  static cli::Command& define_subcommands(cli::Command& root);
  static Commands from_parse_result(const cli::ParseResult& root);
};

struct Cli {
  Global global;
  Commands command;

  // The root definition named "halvornctl", passed through define_args, complete.
  static cli::Command definition();
  // The same root with each top-level command's own table deferred until the parser enters
  // it (name, about text and shape are there at once): what one run parses with, so that it
  // builds the table of the one command it runs.
  static cli::Command deferred_definition();
  // Top-level commands are added with their own tables deferred.
  static cli::Command& define_args(cli::Command& cmd);
  static Cli from_parse_result(const cli::ParseResult& r);
};

// The version text without the build revision.
inline constexpr const char* kVersion = "1.0.0-rc.10";

}  // namespace hv::cmd

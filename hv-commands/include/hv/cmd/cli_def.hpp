// The command-line definition of halvornctl: the root, the global options and the 51
// top-level commands, with the conversion of a parse result into the Cli record. Only the
// program and the root table (cli_def.cpp) use it; the families include hv/cmd/family.hpp.
#pragma once

#include <optional>
#include <string>

#include "hv/cmd/family.hpp"

namespace hv::cmd {

struct Global {
  OutputFormat output = OutputFormat::Table;
  bool no_wait = false;
  std::optional<std::string> context;

  static cli::Command& define_args(cli::Command& cmd);
  static Global from_parse_result(const cli::ParseResult& r);
};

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

}  // namespace hv::cmd

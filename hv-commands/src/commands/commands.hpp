// `commands`: the catalogue of every command with its arguments and effects.
#pragma once

#include <cstdint>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

struct CommandsArgs {
  bool json = false;
  bool assistant = false;

  static cli::Command& define_args(cli::Command& cmd);
  static CommandsArgs from_parse_result(const cli::ParseResult& r);
};

cli::Command& define_commands(cli::Command& cmd);
FamilyHandler bind_commands(const cli::ParseResult& r);

// The catalogue as a table, or as JSON with --json; --assistant keeps the commands the
// assistant's shell offers.
std::uint8_t commands_cmd(const CommandContext& ctx, const CommandsArgs& args);

}  // namespace hv::cmd

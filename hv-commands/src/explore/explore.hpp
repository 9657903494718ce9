// `test explore`: exploration sessions on a runner, the exploration runners and their pairing.
#pragma once

#include "hv/cmd/cli_def.hpp"

namespace hv::cmd::explore {

// Adds the subcommands of `test explore` to the command `test` created for it.
hv::core::cli::Command& define_explore(hv::core::cli::Command& explore);
// Reads the parse result of `test explore` into the handler of the chosen subcommand.
hv::cmd::FamilyHandler bind_explore(const hv::core::cli::ParseResult& explore_match);

}  // namespace hv::cmd::explore

// The dispatch of every command other than `login` and `context`: the configuration is read,
// the context resolved, the transport built and the command context filled; then the
// command's handler runs and its failure is printed.
#pragma once

#include <cstdint>
#include <functional>

#include "hv/cli/config.hpp"
#include "hv/cmd/cli_def.hpp"
#include "hv/cmd/context.hpp"
#include "hv/core/error.hpp"

namespace hv::cli {

struct ProcessStreams;

// A command's handler: prints its result through the context and returns the exit code of
// its success; a failure is thrown, never printed.
using CommandHandler = std::function<std::uint8_t(const hv::cmd::CommandContext&)>;

// Prints a failed command's error (an API error with its body in JSON mode and its
// diagnostics) and returns its exit code.
std::uint8_t report_command_failure(const hv::cmd::CommandContext& ctx, const hv::Error& error);

// The dispatch with a given handler: setup, the handler, the report. Never throws.
std::uint8_t run_command_with(ProcessStreams streams, const hv::cmd::Cli& cli, const EnvDefaults& env,
                              const CommandHandler& handler);

}  // namespace hv::cli

// `log` and `restore`: the platform's revision history seen from the working copy.
#pragma once

#include <cstdint>

#include "spec_repo/cli_spec.hpp"
#include "hv/cmd/context.hpp"

namespace hv::cmd {

std::uint8_t log_cmd(const CommandContext& ctx, const LogArgs& args);
std::uint8_t restore_cmd(const CommandContext& ctx, const RestoreArgs& args);

}  // namespace hv::cmd

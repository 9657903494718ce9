// Stand-in until the exploration commands land: `test explore` is accepted by the command
// line and fails when run.
#include "explore/explore.hpp"

#include "hv/core/error.hpp"

namespace hv::cmd::explore {

// Registered by name only, so the catalogue leaves it out until its subcommands exist.
hv::core::cli::Command& define_explore(hv::core::cli::Command& explore) { return explore.set_unavailable(); }

hv::cmd::FamilyHandler bind_explore(const hv::core::cli::ParseResult& /*explore_match*/) {
  return [](const CommandContext&) -> std::uint8_t {
    throw hv::Error("the `test explore` command is not available in this build");
  };
}

}  // namespace hv::cmd::explore

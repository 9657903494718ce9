// `rollout`: list, show, start and steer rollouts, and wait until one ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd::rollout {

struct List {
  std::optional<std::string> state;
};
struct Show {
  std::string ro;
};
struct Start {
  hv::core::AgentKind kind = hv::core::AgentKind::Telegraf;
  std::optional<std::int64_t> to;
  std::optional<std::string> policy;
};
// A steering action: its path word ("pause", "resume", "advance", "abort", "approve",
// "start-stage"), the rollout as typed and the optional reason.
struct Act {
  std::string action;
  std::string ro;
  std::optional<std::string> reason;
};
struct Wait {
  std::string ro;
};
using RolloutCommand = std::variant<List, Show, Start, Act, Wait>;

cli::Command& define_rollout(cli::Command& cmd);
RolloutCommand read_rollout(const cli::ParseResult& r);
FamilyHandler bind_rollout(const cli::ParseResult& r);

// Runs one subcommand: 0, or 3 when a waited rollout halted or was aborted.
std::uint8_t rollout_cmd(const CommandContext& ctx, const RolloutCommand& command);

// The progress line of a waited rollout: "RO-{n} {state}: stage {name} {state} {a}/{t}" when
// current_stage indexes its stages, else "RO-{n} {state}".
std::string wait_progress_line(const hv::core::Json& rollout);

}  // namespace hv::cmd::rollout

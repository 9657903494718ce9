// `pin`: pins that hold agents at a revision; `releases`: the release pointer per agent kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd::pin {

struct List {};
struct Create {
  std::int64_t revision = 0;
  std::optional<std::string> selector;
  std::vector<hv::core::AgentKind> kinds;  // command-line order, repeats kept
  std::optional<std::string> agent;         // a host name
  std::string reason;
  std::optional<std::string> from;
  std::optional<std::string> until;
};
struct Delete {
  std::string id;
};
using PinCommand = std::variant<List, Create, Delete>;

cli::Command& define_pin(cli::Command& cmd);
PinCommand read_pin(const cli::ParseResult& r);
FamilyHandler bind_pin(const cli::ParseResult& r);
std::uint8_t pin_cmd(const CommandContext& ctx, const PinCommand& command);

// `releases` takes no arguments.
cli::Command& define_releases(cli::Command& cmd);
FamilyHandler bind_releases(const cli::ParseResult& r);
std::uint8_t release_cmd(const CommandContext& ctx);

}  // namespace hv::cmd::pin

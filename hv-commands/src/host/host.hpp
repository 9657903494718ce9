// The host commands: `hosts` (the host list, also the way to test a selector), `host` (one
// host: show, label, forget, owner, set-availability) and `placements`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::fleet {

cli::Command& define_hosts(cli::Command& cmd);
FamilyHandler bind_hosts(const cli::ParseResult& r);

struct HostCommand {
  struct Show {
    std::string host;
  };
  struct Label {
    std::string host;
    std::vector<std::string> labels;  // KEY=VALUE sets, KEY- removes
  };
  struct Forget {
    std::string host;
  };
  struct Owner {
    std::string selector;
    std::optional<std::string> team;  // a team slug, or none with `none`
    bool none = false;
  };
  struct SetAvailability {
    std::string host;
    std::string availability;  // always_on or intermittent
  };
  std::variant<Show, Label, Forget, Owner, SetAvailability> value;
};

cli::Command& define_host(cli::Command& cmd);
HostCommand read_host(const cli::ParseResult& r);
FamilyHandler bind_host(const cli::ParseResult& r);
std::uint8_t host_cmd(const CommandContext& ctx, const HostCommand& command);

cli::Command& define_placements(cli::Command& cmd);
FamilyHandler bind_placements(const cli::ParseResult& r);

// The manual-label changes of `host label`: KEY=VALUE sets (split at the first "="), KEY-
// removes (null); a later argument for a key replaces an earlier one. Anything else is the
// usage error "expected KEY=VALUE or KEY-, got {quoted}".
hv::core::Json label_changes(const std::vector<std::string>& args);

}  // namespace hv::cmd::fleet

// The host commands: `hosts` (the host list, also the way to test a selector), `host` (one
// host: show, label, forget, owner, set-availability) and `placements`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::fleet {

cli::Command& define_hosts(cli::Command& cmd);
FamilyHandler bind_hosts(const cli::ParseResult& r);

cli::Command& define_host(cli::Command& cmd);
FamilyHandler bind_host(const cli::ParseResult& r);

cli::Command& define_placements(cli::Command& cmd);
FamilyHandler bind_placements(const cli::ParseResult& r);

// The manual-label changes of `host label`: KEY=VALUE sets (split at the first "="), KEY-
// removes (null); a later argument for a key replaces an earlier one. Anything else is the
// usage error "expected KEY=VALUE or KEY-, got {quoted}".
hv::core::Json label_changes(const std::vector<std::string>& args);

}  // namespace hv::cmd::fleet

// `audit`: the tenant's audit events, and the sinks that export them.
#pragma once

#include "hv/cmd/cli_def.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::audit {

hv::core::cli::Command& define_audit(hv::core::cli::Command& cmd);
FamilyHandler bind_audit(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd::audit

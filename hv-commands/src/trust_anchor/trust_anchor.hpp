// `trust-anchor`: the CA certificates the platform trusts for the tenant.
#pragma once

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::trust_anchor {

hv::core::cli::Command& define_trust_anchor(hv::core::cli::Command& cmd);
FamilyHandler bind_trust_anchor(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd::trust_anchor

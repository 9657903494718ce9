// `zone`: the tenant's network zones, address ranges with labels.
#pragma once

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::zone {

hv::core::cli::Command& define_zone(hv::core::cli::Command& cmd);
FamilyHandler bind_zone(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd::zone

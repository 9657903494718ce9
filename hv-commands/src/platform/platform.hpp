// `platform`: administration of the whole platform (tenants, catalog bundles, audit), for
// platform administrators.
#pragma once

#include <string>
#include <string_view>

#include "hv/cmd/cli_def.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::platform {

hv::core::cli::Command& define_platform(hv::core::cli::Command& cmd);
FamilyHandler bind_platform(const hv::core::cli::ParseResult& r);

// The id of the tenant named by its id (a UUID text, taken as typed without a request) or by
// its slug, compared byte for byte among every page of /api/v1/platform/tenants?q={arg}.
// Throws hv::Error "no tenant {arg quoted}" (also for a match without a string id), UsageError
// "{arg quoted} matches several tenants; give the id", and the list's errors.
std::string resolve_platform_tenant(const CommandContext& ctx, std::string_view arg);

}  // namespace hv::cmd::platform

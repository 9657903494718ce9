// `platform`: administration of the whole platform (tenants, catalog bundles, audit), for
// platform administrators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::platform {

struct PlatformTenantCommand {
  struct List {};
  struct Show {
    std::string tenant;  // an id or a slug
  };
  struct Update {
    std::string tenant;
    std::string file;  // the JSON patch body
  };
  struct Delete {
    std::string tenant;
  };
  std::variant<List, Show, Update, Delete> value;
};

struct PlatformCommand {
  struct Tenant {
    PlatformTenantCommand command;
  };
  struct CatalogImport {
    std::string file;  // a signed catalog bundle
  };
  struct Audit {
    std::optional<std::string> tenant, action;
  };
  std::variant<Tenant, CatalogImport, Audit> value;
};

hv::core::cli::Command& define_platform(hv::core::cli::Command& cmd);
PlatformCommand read_platform(const hv::core::cli::ParseResult& r);
FamilyHandler bind_platform(const hv::core::cli::ParseResult& r);
std::uint8_t platform_cmd(const CommandContext& ctx, const PlatformCommand& command);

// The id of the tenant named by its id (a UUID text, taken as typed without a request) or by
// its slug, compared byte for byte among every page of /api/v1/platform/tenants?q={arg}.
// Throws hv::Error "no tenant {arg quoted}" (also for a match without a string id), UsageError
// "{arg quoted} matches several tenants; give the id", and the list's errors.
std::string resolve_platform_tenant(const CommandContext& ctx, std::string_view arg);

}  // namespace hv::cmd::platform

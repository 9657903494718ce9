// `catalog`: the plugins the platform's catalogue knows for one agent kind and version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {
struct CommandContext;
}

namespace hv::cmd::catalog {

struct CatalogCommand {
  struct Search {
    std::string query;
    hv::core::AgentKind kind = hv::core::AgentKind::Telegraf;
    std::optional<std::string> version;  // absent: the newest bundle's
  };
  struct Show {
    hv::core::AgentKind kind = hv::core::AgentKind::Telegraf;
    std::string plugin;  // SECTION.PLUGIN
    std::optional<std::string> version;
  };
  std::variant<Search, Show> value;
};

hv::core::cli::Command& define_catalog(hv::core::cli::Command& cmd);
CatalogCommand read_catalog(const hv::core::cli::ParseResult& r);
FamilyHandler bind_catalog(const hv::core::cli::ParseResult& r);
std::uint8_t catalog_cmd(const CommandContext& ctx, const CatalogCommand& command);

// True when `a` comes before `b`: by semantic-version order when both texts are semantic
// versions, else byte by byte. Mixing the two rules is not transitive, so this is never
// handed to a sort; newest_version takes a linear maximum with it.
bool version_before(std::string_view a, std::string_view b);

// The greatest of `versions` by version_before, the first of equal ones; none when empty.
std::optional<std::string> newest_version(const std::vector<std::string>& versions);

// The string versions of the bundle list's items whose "agent_kind" is `kind_text`, in
// answer order.
std::vector<std::string> bundle_versions(const ListSource& list, std::string_view kind_text);

// The newest bundle version the platform holds for `kind`. Throws "no catalog bundle for {}".
std::string latest_catalog_bundle_version(const CommandContext& ctx, hv::core::AgentKind kind);

}  // namespace hv::cmd::catalog

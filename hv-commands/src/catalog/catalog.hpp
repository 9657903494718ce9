// `catalog`: the plugins the platform's catalogue knows for one agent kind and version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/cli_def.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {
struct CommandContext;
}

namespace hv::cmd::catalog {

hv::core::cli::Command& define_catalog(hv::core::cli::Command& cmd);
FamilyHandler bind_catalog(const hv::core::cli::ParseResult& r);

// True when `a` comes before `b`: by semantic-version order when both texts are semantic
// versions, else byte by byte. Mixing the two rules is not transitive, so this is never
// handed to a sort; newest_version takes a linear maximum with it.
bool version_before(std::string_view a, std::string_view b);

// The greatest of `versions` by version_before, the first of equal ones; none when empty.
std::optional<std::string> newest_version(const std::vector<std::string>& versions);

// The string versions of the bundle list's items whose "agent_kind" is `kind_text`, in
// answer order.
std::vector<std::string> bundle_versions(const hv::core::Json& answer, std::string_view kind_text);

// The newest bundle version the platform holds for `kind`. Throws "no catalog bundle for {}".
std::string latest_catalog_bundle_version(const CommandContext& ctx, hv::core::AgentKind kind);

}  // namespace hv::cmd::catalog

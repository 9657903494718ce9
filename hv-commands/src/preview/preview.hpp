// The preview commands: the working copy's overlay sent to the platform for validation,
// rendering, provenance and impact, without submitting anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "preview/cli_preview.hpp"
#include "hv/cmd/context.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// {} outside a working copy; else {"base_revision", "changes": [{"path", "content"}...]},
// "changes" empty when `base_only` is set.
hv::core::Json overlay_json(const CommandContext& ctx, bool base_only);

// The agent a render or explain preview is for, from GET /api/v1/hosts/{host}: without
// `kind` the host's one agent kind (a UsageError when it has none or several). The one agent
// of that kind gives {"agent_id"}; a version, or no or several agents of the kind, give
// {"host", "agent_kind", "agent_version"}.
hv::core::Json resolve_preview_agent(const CommandContext& ctx, std::string_view host,
                                     const std::optional<std::string>& version,
                                     std::optional<hv::core::AgentKind> kind);

std::uint8_t validate_cmd(const CommandContext& ctx, const ValidateArgs& args);
std::uint8_t render_cmd(const CommandContext& ctx, const RenderArgs& args);
std::uint8_t explain_cmd(const CommandContext& ctx, const ExplainArgs& args);
std::uint8_t impact_cmd(const CommandContext& ctx, const ImpactArgs& args);

}  // namespace hv::cmd

// `rebase`: the working copy moved to the latest revision, its overlay merged three-way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/workcopy/store.hpp"

namespace hv::cmd {

struct RebaseUpdates {
  // Working-copy path to its new text; no text: the file is removed.
  std::map<std::string, std::optional<std::string>> updates;
  // Paths whose new text holds conflict markers, in path order.
  std::vector<std::string> conflicts;
};

// base: the old base tree; working: the working tree; latest: the tree of revision `latest_revision`.
RebaseUpdates rebase_overlay_files(const SpecTree& base, const SpecTree& working, const SpecTree& latest,
                                   std::int64_t latest_revision);

// 0, or 3 when a file was left with conflict markers.
std::uint8_t rebase_cmd(const CommandContext& ctx);

}  // namespace hv::cmd

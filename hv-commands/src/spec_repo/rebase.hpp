// `rebase`: the working copy moved to the latest revision, its overlay merged three-way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/workcopy/walk.hpp"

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

// The base each working file is merged from after a pull was stopped part way from `base` to
// `interrupted` (the revision it was writing): a file that holds the interrupted revision's
// text, byte for byte, was written by that pull and has it for its base; a missing file the
// interrupted revision lacks was removed by the pull (or not yet), so it has no base (it takes
// the latest revision's text, or stays absent); a missing file both revisions hold was deleted by
// the user (a pull replaces such a file, never removes it), recorded by the pull (`deleted`) or
// not, and keeps its base text as any file deleted before the pull; every other file keeps its
// base text. So only a file the user changed (or deleted) since can conflict.
SpecTree base_after_interrupted_pull(const SpecTree& base, const SpecTree& interrupted, const SpecTree& working,
                                     const std::vector<std::string>& deleted = {});

// The base each working file is merged from after a rebase to `target` (the tree of the
// revision it was moving to) was stopped part way: a file in `written` (one the stopped rebase
// left as it meant to: rebase_written_paths) has the target's text for its base (none when
// the target lacks it), so its merged text, conflict markers included, is taken as written and
// never merged again; every other file keeps its base text.
SpecTree base_after_stopped_rebase(SpecTree base, const SpecTree& target, const std::vector<std::string>& written);

// 0, or 3 when a file was left with conflict markers.
std::uint8_t rebase_cmd(const CommandContext& ctx);

}  // namespace hv::cmd

// The working-copy commands that need no platform: `status` and `diff` show the overlay (what
// the user changed against the base revision).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spec_repo/cli_spec.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/walk.hpp"

namespace hv::cmd {

// The base revision and change set, then one line per changed file ("A", "D" or "M" and the
// path; a file that does not load shows how many diagnostics it has). JSON: base_revision,
// change_set, files, root.
std::uint8_t status_cmd(const CommandContext& ctx);

// Unified diffs of the changed files (the working side in canonical form), or with --stat a
// per-file summary that groups a replacement made in several files. JSON: files and from.
std::uint8_t diff_cmd(const CommandContext& ctx, const DiffArgs& args);

// "added" when the base has no file at the path, else "deleted" without a new text, else
// "modified".
std::string_view file_change_kind(const SpecTree& base, std::string_view path, const std::optional<std::string>& text);

// The --stat summary: " {path} | +{added} -{removed}{suffix}" per file, " {n} file(s) changed",
// then the replacements found in two or more files under "repeated replacements:".
std::string print_overlay_diff(const SpecTree& base, const FileChanges& changes);

}  // namespace hv::cmd

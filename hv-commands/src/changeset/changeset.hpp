// `changeset`: submit, validate, revert, list, show, review, merge and close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "changeset/cli_changeset.hpp"
#include "hv/cmd/context.hpp"

namespace hv::cmd {

// Runs the chosen subcommand: 0, or 3 when a validation did not pass.
std::uint8_t changeset_cmd(const CommandContext& ctx, const ChangesetCommand& command);

// Creates or updates the change set from the overlay, waits for its validation and submits it.
std::uint8_t changeset_submit(const CommandContext& ctx, const std::string& message,
                              const std::optional<std::string>& external_ref);

// The `list` and `show` arms.
std::uint8_t changeset_list(const CommandContext& ctx, const ChangesetCommand::List& args);
std::uint8_t changeset_show(const CommandContext& ctx, const ChangesetCommand::Show& args);

}  // namespace hv::cmd

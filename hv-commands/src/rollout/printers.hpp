// Printers of the delivery commands: rollouts, pins and releases. JSON mode prints the
// answer unchanged; text mode prints one text. Each printer throws hv::IoError when standard
// output fails.
#pragma once

#include <string>
#include <string_view>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// How the rollout list shows: a row per rollout, of the members it shows only.
ListView rollout_list_view();
void print_rollout_list(const CommandContext& ctx, const ListSource& list);
// "started RO-{} ({}) r{} → r{}".
void print_rollout_started(const CommandContext& ctx, const hv::core::Json& answer);
// "RO-{}: {}" with the state after an action.
void print_rollout_state(const CommandContext& ctx, const hv::core::Json& answer);
// render_rollout_detail in text mode.
void print_rollout_detail(const CommandContext& ctx, const hv::core::Json& answer);
// Six key/value lines and, when the rollout has stages, an empty line and the stages table. A
// rollout, revision or change-set number that is missing (or no integer) shows "-".
std::string render_rollout_detail(const hv::core::Json& rollout);

// How the pin list shows: a row per pin, of the members it shows only.
ListView pin_list_view();
void print_pin_list(const CommandContext& ctx, const ListSource& list);
// "pin {} to r{}: {} agent(s)".
void print_pin_created(const CommandContext& ctx, const hv::core::Json& answer);
void print_release_list(const CommandContext& ctx, const ListSource& list);

// A pin's selector: "(all hosts)" for the empty selector, its compact JSON otherwise, and
// its cell text when it is no valid selector.
std::string selector_cell_text(const hv::core::Json& selector);

// "/api/v1/rollouts/{}" with the identifier as one encoded path segment.
std::string rollout_path(std::string_view id);

}  // namespace hv::cmd

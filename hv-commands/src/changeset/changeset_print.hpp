// The printers of the change-set commands and of the revision log. In JSON mode each prints
// the answer it was given unchanged; in text mode it builds one text and prints it.
#pragma once

#include <cstdint>
#include <string>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// A revision listing: REVISION, CREATED, AUTHOR, CHANGE SET, [CHANGE,] MESSAGE.
void print_revision_log(const CommandContext& ctx, const hv::core::Json& answer, bool with_path);

// The record's validation diagnostics, then "CS-{}: validation passed|failed".
std::string render_change_set_validation(const hv::core::Json& record, bool passed);
void print_change_set_validation(const CommandContext& ctx, const hv::core::Json& record, bool passed);
void print_change_set_submitted(const CommandContext& ctx, const hv::core::Json& record,
                                const std::string& web_link);
// How the change-set list shows: a row per change set, of the members it shows only.
ListView change_set_list_view();
void print_change_set_list(const CommandContext& ctx, const ListSource& list);
std::string render_change_set_detail(const hv::core::Json& record, const hv::core::Json& reviews,
                                     const std::string& web_link);
void print_change_set_review(const CommandContext& ctx, const hv::core::Json& answer,
                             const hv::core::Json& change_set);
void print_change_set_merge(const CommandContext& ctx, const hv::core::Json& answer,
                            const hv::core::Json& change_set);
void print_change_set_revert(const CommandContext& ctx, const hv::core::Json& record, std::uint64_t revision,
                             const std::string& web_link);

}  // namespace hv::cmd

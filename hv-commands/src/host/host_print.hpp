// Printers of the host and placement commands. JSON mode prints the answer handed over, as
// it is; text mode builds one text and writes it once.
#pragma once

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// The host list: NAME, KIND, OWNER, LAST SEEN, LABELS over its items.
void print_host_list(const CommandContext& ctx, const ListSource& list);

// One host: its key/value lines, then its label sources, agents and the matching spec files,
// each table indented by two spaces. JSON mode prints the host alone.
void print_host_detail(const CommandContext& ctx, const hv::core::Json& host, const hv::core::Json& files);

// "{name}: {labels}".
void print_host_labels(const CommandContext& ctx, const hv::core::Json& host);

// "{name}: {availability}".
void print_host_availability(const CommandContext& ctx, const hv::core::Json& host);

// "owner changed on {n} host(s)" and one indented line per host name of the answer.
void print_owner_changed(const CommandContext& ctx, const hv::core::Json& answer);

// One row per group of each placement: PLACEMENT, OWNER, LABEL, SPREAD, PICKED, SHORTFALL,
// HOSTS.
void print_placement_list(const CommandContext& ctx, const ListSource& list);

}  // namespace hv::cmd

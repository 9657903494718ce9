// Printers of the secret, usage and catalog commands. JSON mode prints the value handed over
// unchanged; text mode prints one table or view. Each throws hv::IoError when standard
// output fails.
#pragma once

#include <string_view>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {

void print_secret_list(const CommandContext& ctx, const ListSource& list);
// Eight key/value lines, an empty line, and the versions table.
void print_secret_detail(const CommandContext& ctx, const hv::core::Json& secret);
// "{name}: version {} written".
void print_secret_version_written(const CommandContext& ctx, const hv::core::Json& answer,
                                  std::string_view name);
// "{name}: value staged in {change set}; its merge writes it".
void print_secret_staged(const CommandContext& ctx, const hv::core::Json& answer,
                         std::string_view name, std::string_view change_set);
void print_secret_deliveries(const CommandContext& ctx, const ListSource& list);

// The items of an agent list answer whose runner.usage is present and not null, as a JSON
// array, in order.
hv::core::Json usage_items(const hv::core::Json& answer);
// The runners of usage_items as a table, then "hosts collecting: {}".
void print_usage_list(const CommandContext& ctx, const hv::core::Json& runners);
// What one runner collects (host, health, collects) and what it has seen.
void print_usage_detail(const CommandContext& ctx, const hv::core::Json& usage);

void print_catalog_plugin_list(const CommandContext& ctx, const ListSource& list);
// One plugin of the catalogue read for `kind` at `version`: its lines, options and sample.
void print_catalog_plugin_detail(const CommandContext& ctx, const hv::core::Json& plugin,
                                 hv::core::AgentKind kind, std::string_view version);

}  // namespace hv::cmd

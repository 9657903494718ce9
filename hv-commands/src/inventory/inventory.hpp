// `inventory`: the records of an inventory connection, and the upload of a records file that
// `targets push` shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::inventory {

struct InventoryCommand {
  struct Push {
    std::string connection;
    std::string file;  // a CSV or JSON records file
    bool dry_run = false;
  };
  struct Records {
    std::string connection;
    bool missing = false;  // only records whose host never reported
  };
  std::variant<Push, Records> value;
};

// The subcommands push and records.
cli::Command& define_inventory(cli::Command& cmd);
InventoryCommand read_inventory(const cli::ParseResult& r);
// The handler of the chosen subcommand, its arguments bound.
FamilyHandler bind_inventory(const cli::ParseResult& r);
std::uint8_t inventory_cmd(const CommandContext& ctx, const InventoryCommand& command);

// The text mode of a run that a push started.
using RunText = std::function<std::string(const hv::core::Json& run)>;

// "text/csv" when the last component of the path has the extension csv in any ASCII case,
// else "application/json" (a name such as ".csv" has no extension).
std::string_view records_content_type(const std::filesystem::path& path);

// Replaces the records (or targets) of the object at `base_path` with the file: reads it as
// UTF-8 text (at most 64 MiB), posts it unchanged to "{base_path}/push" (with
// "?dry_run=true" for a dry run) and prints the answer: a dry run's effect, or the run in
// JSON or by `run_text`. Returns 3 when the run is held or a dry run would be held, else 0.
std::uint8_t push_records_file(const CommandContext& ctx, std::string_view base_path, const std::string& file,
                               bool dry_run, const RunText& run_text);

// A dry run's effect, then "would be held: exceeds {} (decided by {})" when `would_be_held`.
void print_dry_run_effect(const CommandContext& ctx, const hv::core::Json& answer, bool would_be_held);
// KEY, HOST, LABELS, AGENTS, LAST SEEN over the records.
void print_connection_records(const CommandContext& ctx, const ListSource& list);

}  // namespace hv::cmd::inventory

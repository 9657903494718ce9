// `targets`: target sets, their kept versions, runs and pushes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::targets {

struct TargetsCommand {
  struct List {};
  struct Show {
    std::string name;
    std::optional<std::int32_t> version;  // a kept version instead of the current one
    std::optional<std::string> q;         // the current version's filter
  };
  struct Versions {
    std::string name;
  };
  struct Diff {
    std::string name;
    std::int32_t version = 0;
    std::optional<std::int32_t> against;
  };
  struct Runs {
    std::string name;
  };
  struct Push {
    std::string name;
    std::string file;
    bool dry_run = false;
  };
  std::variant<List, Show, Versions, Diff, Runs, Push> value;
};

// The subcommands list, show, versions, diff, runs and push.
cli::Command& define_targets(cli::Command& cmd);
TargetsCommand read_targets(const cli::ParseResult& r);
// The handler of the chosen subcommand, its arguments bound.
FamilyHandler bind_targets(const cli::ParseResult& r);
std::uint8_t targets_cmd(const CommandContext& ctx, const TargetsCommand& command);

// "/api/v1/targets/" and the name as one encoded path segment.
std::string target_path(std::string_view name);

// KEY, ADDRESS, NAME, then one column per attribute name found in any target's `attrs`
// (byte order, upper-cased headers); anything but an array gives the header alone.
std::string render_target_records_table(const hv::core::Json& targets);

// Printers: JSON mode prints the answer unchanged; text mode the tables and views.
void print_target_list(const CommandContext& ctx, const ListSource& list);
void print_target_detail(const CommandContext& ctx, const hv::core::Json& answer, bool kept_version);
void print_target_versions(const CommandContext& ctx, const ListSource& list);
void print_target_diff(const CommandContext& ctx, const hv::core::Json& answer);
void print_target_runs(const CommandContext& ctx, const ListSource& list);
void print_target_run(const CommandContext& ctx, const hv::core::Json& answer);

}  // namespace hv::cmd::targets

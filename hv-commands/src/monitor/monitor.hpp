// `monitor`: the monitors of the tenant with their latest results, one monitor with its
// result per runner, and a run now on all its runners or one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::monitor {

struct List {
  std::optional<std::string> status;
  std::optional<std::string> test;
};
struct Show {
  std::string name;
};
struct Run {
  std::string name;
  std::optional<std::string> runner;
};
using MonitorCommand = std::variant<List, Show, Run>;

cli::Command& define_monitor(cli::Command& monitor);
MonitorCommand read_monitor(const cli::ParseResult& r);
FamilyHandler bind_monitor(const cli::ParseResult& r);
// 0, or 3 when a run's results are not all "passed".
std::uint8_t monitor_cmd(const CommandContext& ctx, const MonitorCommand& command);

// 0 when "items" is an array whose every element has the result "passed", else 3.
std::uint8_t monitor_run_exit_code(const hv::core::Json& answer);

// Printers: JSON mode prints the answer unchanged, text mode one table or view.
void print_monitor_list(const CommandContext& ctx, const ListSource& list);
void print_monitor_runs(const CommandContext& ctx, const hv::core::Json& answer);
void print_monitor_detail(const CommandContext& ctx, const hv::core::Json& monitor);
std::string render_monitor_detail(const hv::core::Json& monitor);

}  // namespace hv::cmd::monitor

// `runner`: the test runners (the agents of kind halvorn-agent) with their engines, load,
// desktop, trust and drain; one runner; draining and resuming one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::runner {

struct List {
  std::optional<std::string> selector;
  std::optional<std::string> group;
};
struct Show {
  std::string host;
};
struct Drain {
  std::string host;
  std::optional<std::string> reason;
};
struct Resume {
  std::string host;
};
using RunnerCommand = std::variant<List, Show, Drain, Resume>;

cli::Command& define_runner(cli::Command& runner);
RunnerCommand read_runner(const cli::ParseResult& r);
FamilyHandler bind_runner(const cli::ParseResult& r);
std::uint8_t runner_cmd(const CommandContext& ctx, const RunnerCommand& command);

// The runner record of a host: its one halvorn-agent agent, fetched by the agent's id. An id
// that is missing, empty or could name another resource is refused before any request.
hv::core::Json fetch_runner_agent(const CommandContext& ctx, std::string_view host);

// Printers. JSON mode prints the answer unchanged; text mode one table, view or line.
void print_runner_list(const CommandContext& ctx, const ListSource& list, const std::optional<std::string>& group);
std::string render_runner_table(const ListSource& list, const std::optional<std::string>& group);
std::string render_runner_status(const hv::core::Json& runner);
void print_runner_drain_result(const CommandContext& ctx, const hv::core::Json& answer, std::string_view host);

}  // namespace hv::cmd::runner

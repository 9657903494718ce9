// The agent commands: `agents` (the fleet's agent instances, with `summary` and `pipelines`)
// and `agent` (one agent instance: inspection, taps, logs, lifecycle actions and Elastic
// Agent diagnostics bundles).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "enroll/enroll.hpp"
#include "hv/cmd/family.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {
struct CommandContext;
}

namespace hv::cmd::agent {

namespace cli = hv::core::cli;
using hv::core::AgentKind;
using hv::core::Json;

// ---- `agents`

struct AgentFilter {
  std::optional<std::string> selector;
  std::vector<AgentKind> kind;
  std::optional<std::string> health;
  std::optional<std::string> sync;
  std::optional<std::string> sync_reason;
  std::optional<std::string> version;
};

struct AgentsCommand {
  struct Summary {
    std::vector<std::string> by;
    std::optional<std::string> selector;
    std::optional<AgentKind> kind;
  };
  struct Pipelines {
    std::string measure;
    std::uint32_t minutes = 60;
    std::optional<std::string> kind;
    std::optional<std::string> selector;
    std::uint32_t limit = 20;
  };
  std::variant<Summary, Pipelines> value;
};

struct AgentsArgs {
  AgentFilter filter;
  std::optional<std::string> sort;
  std::optional<AgentsCommand> command;

  static cli::Command& define_args(cli::Command& cmd);
  static AgentsArgs from_parse_result(const cli::ParseResult& r);
};

// ---- `agent`

struct AgentRef {
  std::string host;
  std::optional<AgentKind> kind;
};

struct DiagnosticsCommand {
  struct Request {
    std::string host;
    bool cpu = false;
  };
  struct List {
    std::string host;
  };
  struct Download {
    std::string host;
    std::string action;
    std::optional<std::filesystem::path> out;
  };
  std::variant<Request, List, Download> value;
};

struct AgentCommand {
  struct Show { AgentRef agent; };
  struct Config { AgentRef agent; bool desired = false, served = false, applied = false; };
  struct Pipeline { AgentRef agent; std::string which = "applied"; std::string measure = "received"; std::uint32_t minutes = 15; };
  struct Live { AgentRef agent; };
  struct Tap {
    AgentRef agent;
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    std::uint32_t limit = 5;
    std::uint32_t interval_ms = 500;
    std::uint32_t seconds = 10;
    std::optional<std::uint32_t> max_events;
  };
  struct Restart { AgentRef agent; };
  struct Logs { AgentRef agent; std::optional<std::string> level; };
  struct Events { AgentRef agent; };
  struct Approve { AgentRef agent; std::vector<std::string> labels; };
  struct Quarantine { AgentRef agent; std::string reason; };
  struct Release { AgentRef agent; };
  struct Action { AgentRef agent; std::string action; std::vector<std::string> data; };
  struct Diagnostics { DiagnosticsCommand command; };
  struct RevokeCredential { AgentRef agent; };
  struct Forget { AgentRef agent; };
  struct Enroll { enroll::EnrollArgs args; };
  std::variant<Show, Config, Pipeline, Live, Tap, Restart, Logs, Events, Approve, Quarantine, Release, Action,
               Diagnostics, RevokeCredential, Forget, Enroll>
      value;

  static cli::Command& define_subcommands(cli::Command& cmd);
  static AgentCommand from_parse_result(const cli::ParseResult& r);
};

// Registration in the command table.
cli::Command& define_agents(cli::Command& cmd);
FamilyHandler bind_agents(const cli::ParseResult& r);
cli::Command& define_agent(cli::Command& cmd);
FamilyHandler bind_agent(const cli::ParseResult& r);

// ---- Handlers: each returns the exit code or throws.

std::uint8_t agent_list_cmd(const CommandContext& ctx, const AgentsArgs& args);
std::uint8_t agent_action_cmd(const CommandContext& ctx, const AgentCommand& command);

// The request path of `agents` before paging, of `agents summary` and of `agents pipelines`.
std::string agent_list_path(const AgentsArgs& args);
std::string agent_summary_path(const AgentsCommand::Summary& s);
std::string agent_pipelines_path(const AgentsCommand::Pipelines& p);

// The resource path of a resolved agent. The platform's id goes in as one path segment; an
// id that is missing, empty, "." or "..", or holds "/", "?" or "#" is refused with hv::Error.
std::string checked_agent_path(const Json& agent);
// The id of a tap from the answer that created it, refused like an agent id.
std::string checked_tap_id(const Json& answer);

// ---- Printers: JSON mode prints the answer unchanged; text mode one text in one write.

void print_agent_list(const CommandContext& ctx, const ListSource& list);
void print_agent_summary(const CommandContext& ctx, const Json& answer, const std::vector<std::string>& keys);
void print_agent_pipelines(const CommandContext& ctx, const Json& answer);
void print_agent_status(const CommandContext& ctx, const Json& agent);
void print_agent_config_content(const CommandContext& ctx, const Json& answer);
void print_agent_topology(const CommandContext& ctx, const Json& answer);
void print_agent_live(const CommandContext& ctx, const Json& answer);
void print_agent_logs(const CommandContext& ctx, const ListSource& list);
void print_agent_components(const CommandContext& ctx, const ListSource& list);
void print_agent_events(const CommandContext& ctx, const ListSource& list);
void print_restart_requested(const CommandContext& ctx, const Json& answer);
void print_action_queued(const CommandContext& ctx, const Json& answer);
void print_diagnostics_requested(const CommandContext& ctx, const Json& answer, std::string_view host);
void print_diagnostics_actions(const CommandContext& ctx, const ListSource& list);
void print_file_written(const CommandContext& ctx, const Json& record);

}  // namespace hv::cmd::agent

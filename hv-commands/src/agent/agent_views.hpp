// Agent views and agent-host helpers shared by the fleet, enrollment and administration
// commands: the API path of an agent, the agent table and status view, the escaping of text
// for a launchd property list, and the agent listener URL derived from the server URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/agent_host.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table_writer.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// "/api/v1/agents/{}" with the agent's "id" when it is a string (encoded as one path
// segment), else "/api/v1/agents/".
std::string agent_path(const hv::core::Json& agent);

// The eight cells of an agent's table row: HOST, KIND, VERSION, HEALTH, SYNC (with
// " (reason)"), DESIRED and APPLIED ("r{}" or "-"), FLAGS.
std::vector<std::string> agent_table_row(const hv::core::Json& agent);

// How the agent list shows: the agent table's headers and a row per agent.
ListView agent_list_view();
// The agent table of an array of agent items (the header line alone for anything else), and
// its text.
Table agent_table(const hv::core::Json& agents);
std::string render_agent_table(const hv::core::Json& agents);

// The key/value view of one agent.
std::string render_agent_status(const hv::core::Json& agent);

}  // namespace hv::cmd

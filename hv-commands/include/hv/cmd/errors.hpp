// The error values with which command handlers report input mistakes and failures. Each
// holds exactly its message; usage errors end the run with exit code 2, plain ones with 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::cmd {

// "{path}: {I/O error}" (plain). The path is the one tried: the working directory joined
// with the path given on the command line.
hv::Error error_with_path(const std::filesystem::path& path, const hv::Error& io_error);

// "HTTP {status}" (plain): an answer with a status the command does not accept.
hv::Error http_status_error(std::uint16_t status);

// "expected Cloud discovery JSON on stdin" (plain).
hv::Error cloud_discovery_stdin_error();
// "--label {value}: expected KEY=VALUE" (usage).
hv::UsageError label_expected_key_value(std::string_view value);
// "{path}: {messages joined by "; "}" (plain): an Environment file that does not load.
hv::Error environment_load_error(std::string_view path, const std::vector<std::string>& messages);
// "--env {name}: no Environment of that name in the working copy or the head revision" (usage).
hv::UsageError environment_not_found(std::string_view name);
// "{file}: {JSON reader's message}" (plain): a recording that is not JSON.
hv::Error recording_not_json(std::string_view file, std::string_view message);
// "no agent URL: give --agent-url or log in" (usage).
hv::UsageError agent_url_missing();
// "--table {value}: expected NAME=FILE" (usage).
hv::UsageError table_expected_name_file(std::string_view value);
// "--table {value}: {message}" (usage).
hv::UsageError table_unreadable(std::string_view value, std::string_view message);
// "{path}:{line}: {message}" (usage): a JSON-lines events file with a broken line.
hv::UsageError events_line_error(std::string_view path, std::size_t line, std::string_view message);
// "--fact {value}: expected VAR=LABEL" (usage).
hv::UsageError fact_expected_var_label(std::string_view value);
// "no {kind} agents to take the version from; give --version" (usage).
hv::UsageError no_agents_for_version(std::string_view kind);
// "expected SECTION.PLUGIN, e.g. inputs.cpu" (usage).
hv::UsageError plugin_expected_section();
// "--group {key}: not a label key" (usage).
hv::UsageError group_not_label_key(std::string_view key);
// "no connector {argument}" (usage).
hv::UsageError no_connector(std::string_view argument);

}  // namespace hv::cmd

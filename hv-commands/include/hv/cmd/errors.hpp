// The errors that several commands, or a command and its tests, build alike. Usage errors end
// the run with exit code 2, plain ones with 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "hv/core/error.hpp"

namespace hv::cmd {

// "{path}: {error}" (plain): a file named on the command line cannot be read (or read as
// what it must hold). The path is the one tried: the working directory joined with the path
// given. The error stays the cause, an I/O error with its error number.
hv::Error error_with_path(const std::filesystem::path& path, const hv::Error& io_error);

// "HTTP {status}" (plain): an answer with a status the command does not accept.
hv::Error http_status_error(std::uint16_t status);

// "expected Cloud discovery JSON on stdin" (plain).
hv::Error cloud_discovery_stdin_error();
// "--label {value}: expected KEY=VALUE" (usage).
hv::UsageError label_expected_key_value(std::string_view value);
// "expected SECTION.PLUGIN, e.g. inputs.cpu" (usage).
hv::UsageError plugin_expected_section();
// "no connector {argument}" (usage).
hv::UsageError no_connector(std::string_view argument);

}  // namespace hv::cmd

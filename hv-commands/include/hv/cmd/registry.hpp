// The command catalogue: every command of the command-line definition with its effect, its
// usage line and its arguments, as the `commands` command prints it.
//
// The catalogue is computed from the definition itself (Cli::definition), so it never lists
// a command the parser does not know. Commands that are registered by name only (their
// family has not landed in this build) are left out: the program cannot run them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/registry_types.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// The effect of the command at `path` ("agent diagnostics request"), or nothing when the
// effect table has no row for it.
std::optional<CommandEffect> find_command_effect(std::string_view path);

// Every path of the effect table, in table order.
std::vector<std::string_view> effect_table_paths();

// Appends (path, command) for each command below `command`, depth first, in declaration
// order. A group that requires a subcommand has no entry of its own; `help` and commands
// registered by name only are skipped.
void walk_commands(const std::string& prefix, const hv::core::cli::Command& command,
                   std::vector<std::pair<std::string, const hv::core::cli::Command*>>& out);

// The catalogue argument of one definition argument; nothing for a hidden argument.
std::optional<RegistryArg> registry_arg_for(const hv::core::cli::Arg& arg);

// The entry of the command at `path` of `root`. Throws hv::Error
// "command {path} has no effect in EFFECTS" when the effect table lacks the path: a defect of
// the program's own tables.
RegistryEntry registry_entry_for(const hv::core::cli::Command& root, const std::string& path,
                                 const hv::core::cli::Command& command);

// Every command of the definition, in walk order.
std::vector<RegistryEntry> collect_registry_entries();
// The entries offered by the assistant's shell, in walk order.
std::vector<RegistryEntry> registry_table_rows();
inline std::vector<RegistryEntry> assistant_registry_entries() { return registry_table_rows(); }

// The catalogue document: "program" ("halvornctl", or "hv" for the assistant), "version",
// "global_args" and "commands" (only the assistant's commands when `assistant`).
hv::core::Json build_command_registry(bool assistant);

// One row per entry: name, effect word, about text.
std::vector<std::vector<std::string>> registry_rows(const std::vector<RegistryEntry>& entries);

}  // namespace hv::cmd

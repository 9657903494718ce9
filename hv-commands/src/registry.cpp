/*
 * Builds the catalogue of the program's commands from its command-line definition, joined with a
 * fixed table that says what running each command does. The definition is walked depth first into
 * paths such as "team member add", and each path is looked up in the table and turned into an
 * entry with usage, arguments and effect. A path without a row throws, so no catalogue comes out
 * until the two agree. The assistant's catalogue is the same list cut down to the commands offered
 * to it. Global arguments are listed once for the whole document and left out of the entries.
 */
#include "hv/cmd/registry.hpp"

#include <array>

#include "hv/cmd/cli_def.hpp"
#include "hv/cmd/items.hpp"
#include "hv/cmd/json_forms.hpp"
#include "hv/core/error.hpp"

namespace hv::cmd {

namespace cli = hv::core::cli;
using hv::core::Json;

namespace {

// The path is the subcommand names joined by single spaces, without the program name, exactly as
// walk_commands builds it. A row spelled otherwise is never found. The views point at string
// literals, so they stay valid for the whole run.
struct EffectRow {
  std::string_view path;
  CommandEffect effect;
};

constexpr CommandEffect LR = CommandEffect::LocalRead;
constexpr CommandEffect LS = CommandEffect::LocalStage;
constexpr CommandEffect RR = CommandEffect::RemoteRead;
constexpr CommandEffect RS = CommandEffect::RemoteStage;
constexpr CommandEffect RX = CommandEffect::RemoteRun;
constexpr CommandEffect RW = CommandEffect::RemoteWrite;

// What running each command does. Every command path of the definition needs its row; a
// command added to the definition without one stops the catalogue.
constexpr std::array<EffectRow, 183> kEffects{{
    // Local files and the working copy only.
    {"context list", LR}, {"commands", LR}, {"status", LR}, {"diff", LR}, {"telegraf-parse", LR},
    {"vector-vrl", LR}, {"mib", LR},
    // Writes local files.
    {"context use", LS}, {"restore", LS}, {"rebase", LS}, {"test import-chrome", LS}, {"import telegraf", LS},
    {"import vector", LS}, {"import logstash", LS}, {"import alloy", LS}, {"import hiera", LS},
    {"import filebeat", LS}, {"import winlogbeat", LS},
    // Reads from the platform.
    {"login", RR}, {"spec pull", RR}, {"log", RR}, {"validate", RR}, {"render", RR}, {"explain", RR},
    {"impact", RR}, {"changeset list", RR}, {"changeset show", RR}, {"hosts", RR}, {"host show", RR},
    {"agents", RR}, {"agents summary", RR}, {"agents pipelines", RR}, {"agent show", RR}, {"agent config", RR},
    {"agent pipeline", RR}, {"agent live", RR}, {"agent logs", RR}, {"agent events", RR},
    {"agent diagnostics list", RR}, {"connector list", RR}, {"connector show", RR}, {"connector workloads", RR},
    {"placements", RR}, {"releases", RR}, {"rollout list", RR}, {"rollout show", RR}, {"rollout wait", RR},
    {"pin list", RR}, {"secret list", RR}, {"secret show", RR}, {"secret deliveries", RR}, {"test list", RR},
    {"test show", RR}, {"test runs", RR}, {"test run-show", RR}, {"test history", RR}, {"test explore list", RR},
    {"test explore runners", RR}, {"suite list", RR}, {"suite show", RR}, {"suite runs", RR},
    {"suite run-show", RR}, {"monitor list", RR}, {"monitor show", RR}, {"environment list", RR},
    {"environment show", RR}, {"runner list", RR}, {"runner show", RR}, {"usage list", RR}, {"usage show", RR},
    {"catalog search", RR}, {"catalog show", RR}, {"user list", RR}, {"team list", RR}, {"team show", RR},
    {"connection list", RR}, {"connection show", RR}, {"connection runs", RR}, {"connection cloud-setup", RR},
    {"inventory records", RR}, {"targets list", RR}, {"targets show", RR}, {"targets versions", RR},
    {"targets diff", RR}, {"targets runs", RR}, {"role-binding list", RR}, {"service-account list", RR},
    {"token list", RR}, {"mcp-grant list", RR}, {"enrollment-token list", RR}, {"trust-anchor list", RR},
    {"zone list", RR}, {"audit events", RR}, {"audit sink list", RR}, {"assistant providers get", RR},
    {"tenant show", RR}, {"platform tenant list", RR}, {"platform tenant show", RR}, {"platform audit", RR},
    // Stages or checks a change without applying it.
    {"changeset submit", RS}, {"changeset validate", RS}, {"changeset revert", RS},
    // Starts or steers a run on the platform.
    {"agent tap", RX}, {"test try", RX}, {"test explore start", RX}, {"test explore do", RX},
    {"test explore snapshot", RX}, {"test explore stop", RX}, {"suite run", RX}, {"suite cancel", RX},
    {"monitor run", RX},
    // Changes platform state.
    {"changeset review", RW}, {"changeset merge", RW}, {"changeset close", RW}, {"host label", RW},
    {"host owner", RW}, {"host set-availability", RW}, {"host forget", RW}, {"agent restart", RW},
    {"agent approve", RW}, {"agent quarantine", RW}, {"agent release", RW}, {"agent action", RW},
    {"agent diagnostics request", RW}, {"agent diagnostics download", RW}, {"agent revoke-credential", RW},
    {"agent forget", RW}, {"connector forget", RW}, {"agent enroll", RW}, {"rollout start", RW},
    {"rollout pause", RW}, {"rollout resume", RW}, {"rollout advance", RW}, {"rollout abort", RW},
    {"rollout approve", RW}, {"rollout start-stage", RW}, {"pin create", RW}, {"pin delete", RW},
    {"secret set", RW}, {"secret disable", RW}, {"test explore pair", RW}, {"runner drain", RW},
    {"runner resume", RW}, {"user add", RW}, {"user disable", RW}, {"user enable", RW}, {"team create", RW},
    {"team update", RW}, {"team delete", RW}, {"team member add", RW}, {"team member remove", RW},
    {"connection create", RW}, {"connection update", RW}, {"connection delete", RW}, {"connection run", RW},
    {"connection apply", RW}, {"connection discard", RW}, {"connection cloud-discover", RW},
    {"connection cloud-manage", RW}, {"connection cloud-export", RW}, {"inventory push", RW},
    {"targets push", RW}, {"role-binding create", RW}, {"role-binding review", RW}, {"role-binding delete", RW},
    {"service-account create", RW}, {"service-account delete", RW}, {"token create", RW}, {"token revoke", RW},
    {"mcp-grant revoke", RW}, {"enrollment-token create", RW}, {"enrollment-token revoke", RW},
    {"trust-anchor create", RW}, {"trust-anchor delete", RW}, {"zone create", RW}, {"zone delete", RW},
    {"audit sink create", RW}, {"audit sink update", RW}, {"audit sink delete", RW},
    {"assistant providers set", RW}, {"platform tenant update", RW}, {"platform tenant delete", RW},
    {"platform catalog import", RW},
}};

// Commands the assistant's shell leaves out although they change nothing on the platform:
// they act on the local configuration or on the catalogue itself.
bool offered_by_assistant(std::string_view path, CommandEffect effect) {
  // Only remote writes are shut out by effect, so commands that stage a change or start a run,
  // such as "changeset submit" and "test try", are still offered. The names in the next line go by
  // path because their effects are shared with offered commands: "context use" and "restore" are
  // both LocalStage.
  if (effect == CommandEffect::RemoteWrite) return false;
  return path != "login" && path != "commands" && path != "context use" && path != "context list";
}

// Turns a table path back into the list of names that render_usage takes. Names are separated by
// one space; a doubled or trailing space would give an empty name, and an empty path gives one
// empty name.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t space = path.find(' ', start);
    // The last name has no space after it, so the end of the text stands in. For "host show" the
    // first round cuts at 4 and goes on at 5, the second cuts at 9 and sets start to 10, past the
    // size, which ends the loop.
    if (space == std::string::npos) space = path.size();
    names.push_back(path.substr(start, space - start));
    start = space + 1;
  }
  return names;
}

std::vector<RegistryArg> global_args(const cli::Command& root) {
  std::vector<RegistryArg> out;
  for (const cli::Arg& arg : root.args) {
    // Only arguments the root marks as global are taken; registry_entry_for skips the global ones
    // of a command, so the two lists don't overlap. Hidden ones fall out through registry_arg_for.
    if (!arg.global) continue;
    if (auto r = registry_arg_for(arg)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

// Compares the full path, so a group never answers for its subcommands. No match gives nullopt,
// and registry_entry_for turns that into an error.
std::optional<CommandEffect> find_command_effect(std::string_view path) {
  for (const EffectRow& row : kEffects) {
    if (row.path == path) return row.effect;
  }
  return std::nullopt;
}

std::vector<std::string_view> effect_table_paths() {
  std::vector<std::string_view> out;
  out.reserve(kEffects.size());
  for (const EffectRow& row : kEffects) out.push_back(row.path);
  return out;
}

// Adds to `out` in definition order, a parent before its subcommands, and does not clear it first.
// The pointers refer to nodes inside `command`, which must outlive `out` and stay unmodified.
void walk_commands(const std::string& prefix, const cli::Command& command,
                   std::vector<std::pair<std::string, const cli::Command*>>& out) {
  for (const cli::Command& sub : command.subcommands) {
    // The parser's own `help`, and commands this build registers by name only.
    if (sub.name == "help" || sub.unavailable) continue;
    std::string path = prefix.empty() ? sub.name : prefix + " " + sub.name;
    bool has_real_subcommands = false;
    // A generated `help` does not make a command a group, so a command with nothing else below it
    // still counts as one that runs by itself.
    for (const cli::Command& c : sub.subcommands) has_real_subcommands |= c.name != "help";
    // A group that can't run without a subcommand, the parent of "team member add" for example,
    // gets no path and so needs no row in the table. A parent that also runs alone is listed next
    // to its subcommands, as the rows "agents" and "agents summary" show.
    if (!(has_real_subcommands && sub.subcommand_required)) out.emplace_back(path, &sub);
    walk_commands(path, sub, out);
  }
}

std::optional<RegistryArg> registry_arg_for(const cli::Arg& arg) {
  // Help and version flags are added by the parser and never stored in the tables.
  if (arg.hidden) return std::nullopt;
  RegistryArg out;
  out.name = arg.id;
  out.long_ = arg.long_name;
  out.short_ = arg.short_name;
  // An argument with neither a long nor a short name can only be given by its place.
  out.positional = !arg.long_name && !arg.short_name;
  out.required = arg.required;
  out.takes_value = arg.takes_value;
  // A flag that may be repeated is still reported as not multiple, because it has no values to
  // collect.
  out.multiple = arg.takes_value && arg.multiple;
  if (arg.takes_value) out.values = arg.possible_values;
  // A default from the definition wins. An option that takes a value and has no default leaves
  // default_ unset, which tells it apart from a flag and its "false".
  if (arg.default_value) {
    out.default_ = arg.default_value;
  } else if (!arg.takes_value) {
    // A flag that is not given reads as false.
    out.default_ = "false";
  }
  out.help = arg.help;
  return out;
}

RegistryEntry registry_entry_for(const cli::Command& root, const std::string& path, const cli::Command& command) {
  std::optional<CommandEffect> effect = find_command_effect(path);
  // Stops instead of guessing an effect: a guess could offer a command that changes the platform
  // to the assistant. The message names the path that lacks a row.
  if (!effect) throw hv::Error("command " + path + " has no effect in EFFECTS");
  RegistryEntry entry;
  entry.name = path;
  entry.effect = *effect;
  // Rendered from the root and not from the command itself, since the usage line is found by
  // following the whole path down.
  std::string usage = cli::render_usage(root, split_path(path));
  // A view into `usage`, which therefore has to live until the remaining text is copied into the
  // entry. The loop takes off the 7 characters of "Usage: " as often as they lead the text, so a
  // doubled heading goes too.
  std::string_view rest = usage;
  while (rest.starts_with("Usage: ")) rest.remove_prefix(7);
  entry.usage = std::string(rest);
  entry.about = command.about;
  for (const cli::Arg& arg : command.args) {
    if (arg.global) continue;
    if (auto r = registry_arg_for(arg)) entry.args.push_back(std::move(*r));
  }
  entry.assistant = offered_by_assistant(path, *effect);
  return entry;
}

std::vector<RegistryEntry> collect_registry_entries() {
  // Must stay alive and unchanged to the end of the function, because `walked` holds pointers into
  // it.
  const cli::Command root = Cli::definition();
  std::vector<std::pair<std::string, const cli::Command*>> walked;
  walk_commands("", root, walked);
  std::vector<RegistryEntry> entries;
  entries.reserve(walked.size());
  for (const auto& [path, command] : walked) entries.push_back(registry_entry_for(root, path, *command));
  return entries;
}

// Keeps the order of the full list. Filtering comes after collecting, so a missing row stops the
// assistant's list too, even when the command would not have been offered.
std::vector<RegistryEntry> registry_table_rows() {
  std::vector<RegistryEntry> out;
  for (RegistryEntry& e : collect_registry_entries()) {
    if (e.assistant) out.push_back(std::move(e));
  }
  return out;
}

Json build_command_registry(bool assistant) {
  std::vector<RegistryEntry> entries = assistant ? registry_table_rows() : collect_registry_entries();
  // Built a second time for its global arguments, since the entries carry neither the root nor
  // those arguments.
  const cli::Command root = Cli::definition();
  std::vector<RegistryArg> globals = global_args(root);
  Json doc = Json::object();
  doc["program"] = assistant ? "hv" : "halvornctl";
  doc["version"] = kVersion;
  // Not filtered for the assistant: both catalogues list the same global arguments, and only the
  // program name and the commands differ.
  doc["global_args"] = registry_args_to_json(globals);
  doc["commands"] = registry_entries_to_json(entries);
  return doc;
}

// Converts just the entries it is given, so the caller chooses between the full list and the
// assistant's.
std::vector<std::vector<std::string>> registry_rows(const std::vector<RegistryEntry>& entries) {
  return collect_registry_table_rows(entries);
}

}  // namespace hv::cmd

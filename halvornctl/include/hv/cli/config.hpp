// The configuration file with its contexts, the environment defaults of a run, and the
// `context` command.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/cli_context.hpp"

namespace hv::cli {

struct ProcessStreams;

// Read once per run, before the command line is parsed.
struct EnvDefaults {
  std::filesystem::path config_path;  // empty when no location can be found
  std::filesystem::path cache_dir;    // empty when no location can be found; not created here
  std::optional<std::string> server;  // HALVORNCTL_SERVER
  std::optional<std::string> token;   // HALVORNCTL_TOKEN
  std::optional<std::filesystem::path> ca_cert;  // HALVORNCTL_CA_CERT
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(2);
};

// The environment as load_env_defaults sees it: a variable's value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The current user's home directory from the password database, or nothing.
using HomeLookup = std::function<std::optional<std::string>()>;

// Reads the process environment. Never fails.
EnvDefaults load_env_defaults();
// The same over a given environment and password-database lookup.
EnvDefaults env_defaults_from(const EnvLookup& env, const HomeLookup& passwd_home);
// The home directory of the current user in the password database (getpwuid_r).
std::optional<std::string> passwd_home_dir();

struct Ctx {
  std::string server;
  std::string token;
  std::optional<std::filesystem::path> ca_cert;
  bool operator==(const Ctx&) const = default;
};

struct Config {
  std::optional<std::string> current;
  std::map<std::string, Ctx> contexts;  // byte order of the names
  bool operator==(const Config&) const = default;
};

// A missing file is an empty configuration. Throws hv::Error "reading {path}" with the
// I/O or TOML error as its cause.
Config read_config(const std::filesystem::path& path);
// The written form: `current` (when set), then one [contexts.NAME] table per context.
// Throws hv::Error when a value cannot be written.
std::string config_to_toml(const Config& config);
// Writes the configuration as a private file (owner only) through hv-core's writer: replaced
// as a whole; a link at the path (or a chain of them) is followed and its target replaced,
// the link kept; every error "{path}: {error}".
void write_config(const Config& config, const std::filesystem::path& path);

// Old name to new name of each context renamed because its name held a user name or password
// (a whole server URL, as an earlier release named contexts).
using ContextRenames = std::map<std::string, std::string>;

// Renames each context whose name holds a user name or password to its name without them
// (hv::core::context_renames: "{name}-2", ... when that is taken), `current` with it; returns
// the renames.
ContextRenames rename_userinfo_contexts(Config& config);
// The name `name` selects once `renames` are made: the new name of a renamed context, else
// `name` itself.
std::string selected_name(const ContextRenames& renames, const std::string& name);
// The line on standard error for one rename: "note: a context's name held a user name or
// password: it is now {new}", with " ({shown} is taken)" when the name without them was taken.
std::string rename_note(const std::string& old_name, const std::string& new_name);

// Reads the configuration, lets `change` change it and writes it back, all under the
// configuration file's lock (flock): `{file}.lock` beside the file the write replaces, which is
// the file a symbolic link at `path` leads to (hv::core::written_file), so that a link and its
// target share one lock; its folders are made as the write would make them. Two commands that
// change the file at once both keep their change. A second one waits (up to 10 seconds, or
// HALVORNCTL_LOCK_WAIT_MS), then stops with "another halvornctl command (pid N) is changing the
// configuration file {path}; run this one again once it has ended". Readers take no lock.
// Before `change` runs, the contexts whose names hold a user name or password are renamed
// (rename_userinfo_contexts; `change` is given the renames), and after it once more for a name
// the change brought; returns the notes of the renames (rename_note), for standard error.
std::vector<std::string> change_config(const std::filesystem::path& path,
                                       const std::function<void(Config&, const ContextRenames&)>& change);

// Puts `ctx` under `name` (replacing one of that name) and makes it current.
void set_context(Config& config, const std::string& name, Ctx ctx);

// The CA bundle of the run: HALVORNCTL_CA_CERT, else the selected context's. Never fails.
std::optional<std::filesystem::path> resolve_ca_cert(const Config& config, const std::optional<std::string>& selected,
                                                     const EnvDefaults& env);
// Server and token of the run; the environment overrides each value on its own.
// Throws hv::Error "no context {}" when the selected name is not in the file.
std::pair<std::optional<std::string>, std::optional<std::string>> resolve_server_and_token(
    const Config& config, const std::optional<std::string>& selected, const EnvDefaults& env);

// Reads one line of input, e.g. an API token (see the login flow). Throws hv::IoError.
std::string prompt_line(ProcessStreams& streams, std::string_view prompt);

// The `context` command: `list` (table, or JSON when `json`) and `use NAME`.
void context_cmd(const hv::cmd::ContextCommand& command, ProcessStreams& streams, const EnvDefaults& env,
                 bool json);

}  // namespace hv::cli

#include "hv/cli/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <variant>
#include <vector>

#include "hv/cli/run.hpp"
#include "hv/cmd/api/shown_url.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/context_names.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/folders.hpp"
#include "hv/core/json.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/terminal.hpp"
#include "hv/core/test_hold.hpp"
#include "hv/core/text.hpp"
#include "hv/core/toml.hpp"
#include "hv/core/toml_guard.hpp"
#include "hv/spec/load.hpp"

namespace hv::cli {

namespace fs = std::filesystem;

// ---- Environment defaults ----

std::optional<std::string> passwd_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') return std::nullopt;
    return std::string(pw.pw_dir);
  }
}

EnvDefaults env_defaults_from(const EnvLookup& env, const HomeLookup& passwd_home) {
  // An empty variable counts as unset everywhere.
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  // XDG base directories must be absolute; a relative one is ignored, as that standard asks.
  auto xdg = [&](const char* name) -> std::optional<fs::path> {
    auto v = get(name);
    if (v && fs::path(*v).is_absolute()) return fs::path(*v);
    return std::nullopt;
  };
  // The home directory: HOME, else the password database. Never the working directory,
  // so the configuration with its tokens does not land wherever the command was started.
  std::optional<fs::path> home;
  auto home_dir = [&]() -> const std::optional<fs::path>& {
    if (!home) {
      if (auto h = get("HOME")) {
        home = fs::path(*h);
      } else if (auto p = passwd_home()) {
        home = fs::path(*p);
      }
    }
    return home;
  };

  EnvDefaults out;
  if (auto c = get("HALVORNCTL_CONFIG")) {
    out.config_path = fs::path(*c);
  } else if (auto base = xdg("XDG_CONFIG_HOME")) {
    out.config_path = *base / "halvornctl" / "config.toml";
  } else if (const auto& h = home_dir()) {
    out.config_path = *h / ".config" / "halvornctl" / "config.toml";
  }
  if (auto base = xdg("XDG_CACHE_HOME")) {
    out.cache_dir = *base / "halvornctl";
  } else if (const auto& h = home_dir()) {
    out.cache_dir = *h / ".cache" / "halvornctl";
  }
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto v = get(name);
    if (v && !hv::core::is_valid_utf8(*v)) return std::nullopt;
    return v;
  };
  out.server = text("HALVORNCTL_SERVER");
  out.token = text("HALVORNCTL_TOKEN");
  if (auto ca = get("HALVORNCTL_CA_CERT")) out.ca_cert = fs::path(*ca);
  out.poll_interval = std::chrono::seconds(2);
  return out;
}

EnvDefaults load_env_defaults() {
  return env_defaults_from(
      [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      passwd_home_dir);
}

// ---- Reading ----

namespace {

Error no_location() {
  return Error("cannot locate the configuration file: set HOME or HALVORNCTL_CONFIG");
}

// A configuration holds a few contexts; anything near this size is not one.
constexpr std::size_t kConfigMaxBytes = 1 << 20;

// The whole file, or nothing when it does not exist. Only a regular file is read, so a FIFO
// or a device at the path fails at once. Throws hv::Error.
std::optional<std::string> read_file(const fs::path& path) {
  return hv::core::read_regular_file_if_present(path, kConfigMaxBytes);
}

std::string at(const toml::source_position& p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// What a value is, for type errors. The value itself is never shown: it may be a token.
const char* type_word(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "value";
  }
}

Error invalid_type(const toml::node& n, const char* expected) {
  return Error(std::string("invalid type: ") + type_word(n) + ", expected " + expected + at(n.source().begin));
}

std::string string_value(const toml::node& n) {
  if (auto s = n.as_string()) return s->get();
  throw invalid_type(n, "a string");
}

Ctx read_ctx(const toml::node& n) {
  const toml::table* t = n.as_table();
  if (t == nullptr) throw invalid_type(n, "struct Ctx");
  Ctx ctx;
  const toml::node* server = t->get("server");
  const toml::node* token = t->get("token");
  if (server == nullptr) throw Error("missing field `server`" + at(t->source().begin));
  if (token == nullptr) throw Error("missing field `token`" + at(t->source().begin));
  ctx.server = string_value(*server);
  ctx.token = string_value(*token);
  if (const toml::node* ca = t->get("ca_cert")) ctx.ca_cert = fs::path(string_value(*ca));
  return ctx;
}

Config read_config_text(const std::string& text) {
  // The limits of a spec file hold here too: the reader must not be handed a flood.
  switch (hv::core::scan_toml_limits(text, hv::spec::kSpecMaxDepth, hv::spec::kSpecMaxKeys)) {
    case hv::core::TomlScan::TooDeep:
      throw Error("nesting deeper than " + std::to_string(hv::spec::kSpecMaxDepth));
    case hv::core::TomlScan::TooManyKeys:
      throw Error("more than " + std::to_string(hv::spec::kSpecMaxKeys) + " keys");
    case hv::core::TomlScan::Fine:
      break;
  }
  toml::table doc;
  try {
    doc = hv::core::parse_toml(text);
  } catch (const hv::core::TomlCharacterError& e) {
    throw Error(e.message() + " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column()));
  } catch (const toml::parse_error& e) {
    throw Error(std::string(e.description()) + at(e.source().begin));
  }
  Config config;
  if (const toml::node* cur = doc.get("current")) config.current = string_value(*cur);
  if (const toml::node* ctxs = doc.get("contexts")) {
    const toml::table* t = ctxs->as_table();
    if (t == nullptr) throw invalid_type(*ctxs, "a map");
    for (const auto& [key, value] : *t) config.contexts.emplace(std::string(key.str()), read_ctx(value));
  }
  return config;
}

}  // namespace

Config read_config(const fs::path& path) {
  if (path.empty()) throw no_location();
  const std::string where = "reading " + path.string();
  std::optional<std::string> text;
  try {
    text = read_file(path);
  } catch (const Error& e) {
    throw with_context(where, e);
  }
  if (!text) return Config{};
  if (!hv::core::is_valid_utf8(*text)) throw with_context(where, Error("stream did not contain valid UTF-8"));
  try {
    return read_config_text(*text);
  } catch (const Error& e) {
    throw with_context(where, e);
  }
}

// ---- Writing ----

namespace {

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A TOML basic string. The text must be well-formed UTF-8.
std::string toml_string(std::string_view text) {
  std::string out;
  hv::core::append_toml_basic_string(out, text);
  return out;
}

std::string toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_string(key); }

void require_utf8(std::string_view text, const char* what) {
  if (!hv::core::is_valid_utf8(text)) throw Error(std::string(what) + " contains invalid UTF-8 characters");
}

}  // namespace

std::string config_to_toml(const Config& config) {
  std::string out;
  if (config.current) {
    require_utf8(*config.current, "text");
    out += "current = " + toml_string(*config.current) + "\n";
  }
  if (config.contexts.empty()) {
    if (!out.empty()) out += "\n";
    out += "[contexts]\n";
  }
  for (const auto& [name, ctx] : config.contexts) {
    require_utf8(name, "text");
    require_utf8(ctx.server, "text");
    require_utf8(ctx.token, "text");
    if (!out.empty()) out += "\n";
    out += "[contexts." + toml_key(name) + "]\n";
    out += "server = " + toml_string(ctx.server) + "\n";
    out += "token = " + toml_string(ctx.token) + "\n";
    if (ctx.ca_cert) {
      std::string ca = ctx.ca_cert->string();
      require_utf8(ca, "path");
      out += "ca_cert = " + toml_string(ca) + "\n";
    }
  }
  return out;
}

void write_config(const Config& config, const fs::path& path) {
  if (path.empty()) throw no_location();
  std::string text = config_to_toml(config);
  // The user's own file, at the path the user set: kept as a link (into a folder of dotfiles,
  // say), it is written through, its target replaced and the link kept. Run by root on a
  // user's file (through sudo), the file stays the user's, and a new one is made the user's.
  hv::core::write_file(path, text, hv::core::WriteOptions::configuration());
}

ContextRenames rename_userinfo_contexts(Config& config) {
  std::vector<std::string> names;
  names.reserve(config.contexts.size());
  for (const auto& [name, ctx] : config.contexts) names.push_back(name);
  ContextRenames renames = hv::core::context_renames(names);
  for (const auto& [old_name, new_name] : renames) {
    auto node = config.contexts.extract(old_name);
    node.key() = new_name;
    config.contexts.insert(std::move(node));
  }
  // A current name that names no context (a file edited by hand) is cut all the same.
  if (config.current) {
    if (auto it = renames.find(*config.current); it != renames.end()) {
      config.current = it->second;
    } else {
      config.current = hv::core::shown_context_name(*config.current);
    }
  }
  return renames;
}

std::string selected_name(const ContextRenames& renames, const std::string& name) {
  auto it = renames.find(name);
  return it == renames.end() ? name : it->second;
}

std::string rename_note(const std::string& old_name, const std::string& new_name) {
  const std::string shown = hv::core::shown_context_name(old_name);
  return "note: a context's name held a user name or password: it is now " + new_name +
         (shown == new_name ? "" : " (" + shown + " is taken)");
}

std::vector<std::string> change_config(const fs::path& path,
                                       const std::function<void(Config&, const ContextRenames&)>& change) {
  if (path.empty()) throw no_location();
  // The lock is the file's that is written: a configuration reached by two names (a link and
  // its target) has one lock.
  const hv::core::WriteOptions how = hv::core::WriteOptions::configuration();
  fs::path lock_path = hv::core::written_file(path, how);
  lock_path += ".lock";
  // The configuration's folder is made for the lock 0700, whatever the umask, those on the
  // way to it (~/.config) as any program makes them, and, made by root in a user's home, all
  // of them the user's, the lock too. One that cannot be made is named with the error of
  // making it.
  const std::optional<hv::core::OwnerIds> ids =
      hv::core::make_home_folders(lock_path.parent_path(), hv::core::FolderMode::Private);
  hv::core::LockWait wait;
  // Each holder keeps it for one read and one write: a longer wait than a working copy's.
  wait.limit = hv::core::LockWait::limit_or(std::chrono::seconds(10));
  const hv::core::FileLock lock = hv::core::lock_file(lock_path, 0600, wait, [&](pid_t holder) {
    const std::string who = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
    throw Error("another halvornctl command" + who + " is changing the configuration file " +
                hv::core::path_text(path) + "; run this one again once it has ended");
  }, ids);
  hv::core::test_hold_point("config-locked");
  Config config = read_config(path);
  // Names an earlier release took from a whole server URL lose its user name and password at
  // this write, and so does one the change brings.
  std::vector<std::string> notes;
  const ContextRenames renames = rename_userinfo_contexts(config);
  for (const auto& [old_name, new_name] : renames) notes.push_back(rename_note(old_name, new_name));
  change(config, renames);
  for (const auto& [old_name, new_name] : rename_userinfo_contexts(config)) notes.push_back(rename_note(old_name, new_name));
  write_config(config, path);
  return notes;
}

void set_context(Config& config, const std::string& name, Ctx ctx) {
  config.contexts.insert_or_assign(name, std::move(ctx));
  config.current = name;
}

// ---- Resolution ----

namespace {
const Ctx* selected_ctx(const Config& config, const std::optional<std::string>& selected) {
  const std::optional<std::string>& name = selected ? selected : config.current;
  if (!name) return nullptr;
  auto it = config.contexts.find(*name);
  return it == config.contexts.end() ? nullptr : &it->second;
}
}  // namespace

std::optional<fs::path> resolve_ca_cert(const Config& config, const std::optional<std::string>& selected,
                                        const EnvDefaults& env) {
  if (env.ca_cert) return env.ca_cert;
  if (const Ctx* ctx = selected_ctx(config, selected)) return ctx->ca_cert;
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::optional<std::string>> resolve_server_and_token(
    const Config& config, const std::optional<std::string>& selected, const EnvDefaults& env) {
  if (selected && config.contexts.find(*selected) == config.contexts.end()) {
    throw Error("no context " + hv::core::shown_context_name(*selected));
  }
  const Ctx* ctx = selected_ctx(config, selected);
  std::optional<std::string> server = env.server;
  std::optional<std::string> token = env.token;
  if (!server && ctx != nullptr) server = ctx->server;
  if (!token && ctx != nullptr) token = ctx->token;
  return {server, token};
}

// ---- Prompt ----


std::string prompt_line(ProcessStreams& streams, std::string_view prompt) {
  if (streams.stdin_is_terminal) {
    std::string line;
    {
      // The line is a secret (an API token): it is not echoed. Echo goes off before the
      // prompt appears, so nothing typed after the prompt can be echoed or discarded.
      hv::core::EchoOff echo_off;
      streams.stderr_->write_all(prompt);
      streams.stderr_->flush();
      streams.stdin_->read_line(line);
    }
    if (!hv::core::is_valid_utf8(line)) throw IoError("stream did not contain valid UTF-8", EILSEQ);
    streams.stderr_->write_all("\n");
    return std::string(hv::core::trim_white_space(line));
  }
  std::string all = streams.stdin_->read_to_end();
  if (!hv::core::is_valid_utf8(all)) throw IoError("stream did not contain valid UTF-8", EILSEQ);
  std::string_view line = all;
  if (auto nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return std::string(hv::core::trim_white_space(line));
}

// ---- The context command ----

namespace {

void print(ProcessStreams& streams, std::string_view text) {
  streams.stdout_->write_all(text);
  streams.stdout_->flush();
}

void print_json(ProcessStreams& streams, const hv::core::Json& value) {
  streams.stdout_->write_raw(hv::core::to_pretty_json(value) + "\n");
  streams.stdout_->flush();
}

}  // namespace

void context_cmd(const hv::cmd::ContextCommand& command, ProcessStreams& streams, const EnvDefaults& env,
                 bool json) {
  hv::cmd::dispatch(
      command.value,
      [&](const hv::cmd::ContextCommand::Use& use) {
        // The name as given, or, for a context renamed at this write, its old name.
        std::string name;
        const std::vector<std::string> notes = change_config(env.config_path, [&](Config& config, const ContextRenames& renames) {
          name = selected_name(renames, use.name);
          if (config.contexts.find(name) == config.contexts.end()) {
            throw Error("no context " + hv::core::shown_context_name(use.name));
          }
          config.current = name;
        });
        for (const std::string& note : notes) {
          streams.stderr_->write_all(note + "\n");
          streams.stderr_->flush();
        }
        print(streams, "using context " + name + "\n");
      },
      [&](const hv::cmd::ContextCommand::List&) {
        // Listed under the names the next write gives them: a name that holds a password in a
        // server URL (an earlier release's) is shown without it.
        Config config = read_config(env.config_path);
        rename_userinfo_contexts(config);
        // Tokens and CA paths are never shown, nor a password in a server URL.
        if (json) {
          hv::core::Json items = hv::core::Json::array();
          for (const auto& [name, ctx] : config.contexts) {
            items.push_back({{"current", config.current == name}, {"name", name}, {"server", hv::cmd::shown_url(ctx.server)}});
          }
          print_json(streams, items);
          return;
        }
        std::vector<std::vector<std::string>> rows;
        for (const auto& [name, ctx] : config.contexts) {
          rows.push_back({config.current == name ? "*" : "", name, hv::cmd::shown_url(ctx.server)});
        }
        print(streams, hv::cmd::render_table({"CURRENT", "NAME", "SERVER"}, rows));
      });
}

}  // namespace hv::cli

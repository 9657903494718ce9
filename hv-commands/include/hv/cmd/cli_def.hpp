// The command-line definition of halvornctl: the root, the global options and the 51
// top-level commands, with the conversion of a parse result into the typed Cli record.
//
// Each command family adds its own argument records (define_args / define_subcommands /
// from_parse_result) and a case to Commands as it lands; until then its command is
// registered by name and about text only (Pending) and fails as "not available".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/cli_changeset.hpp"
#include "hv/cmd/cli_preview.hpp"
#include "hv/cmd/value_enums.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

namespace cli = hv::core::cli;

struct Global {
  OutputFormat output = OutputFormat::Table;
  bool no_wait = false;
  std::optional<std::string> context;

  static cli::Command& define_args(cli::Command& cmd);
  static Global from_parse_result(const cli::ParseResult& r);
};

struct LoginArgs {
  std::string server;
  std::optional<std::string> name;
  std::optional<std::string> ca_cert;

  static cli::Command& define_args(cli::Command& cmd);
  static LoginArgs from_parse_result(const cli::ParseResult& r);
};

struct ContextCommand {
  struct List {};
  struct Use {
    std::string name;
  };
  std::variant<List, Use> value;

  static cli::Command& define_subcommands(cli::Command& cmd);
  static ContextCommand from_parse_result(const cli::ParseResult& r);
};

struct CommandsArgs {
  bool json = false;
  bool assistant = false;

  static cli::Command& define_args(cli::Command& cmd);
  static CommandsArgs from_parse_result(const cli::ParseResult& r);
};

// ---- Working copy: `spec pull`, `diff`, `log`, `restore` (`status` and `rebase` take no
// arguments of their own)

struct PullArgs {
  std::optional<std::filesystem::path> dir;  // absent: the current directory
  std::optional<std::uint64_t> revision;     // absent: the latest revision

  static cli::Command& define_args(cli::Command& cmd);
  static PullArgs from_parse_result(const cli::ParseResult& r);
};

// The subcommands of `spec`: its one subcommand `pull`.
struct SpecCommand {
  struct Pull {
    PullArgs args;
  };
  std::variant<Pull> value;

  static cli::Command& define_subcommands(cli::Command& cmd);
  static SpecCommand from_parse_result(const cli::ParseResult& r);
};

struct DiffArgs {
  std::vector<std::string> paths;  // empty: every changed file
  bool stat = false;

  static cli::Command& define_args(cli::Command& cmd);
  static DiffArgs from_parse_result(const cli::ParseResult& r);
};

struct LogArgs {
  std::optional<std::string> path;  // absent: the revisions of the whole spec
  std::uint64_t limit = 20;

  static cli::Command& define_args(cli::Command& cmd);
  static LogArgs from_parse_result(const cli::ParseResult& r);
};

struct RestoreArgs {
  std::uint64_t revision = 0;
  std::vector<std::string> paths;  // at least one

  static cli::Command& define_args(cli::Command& cmd);
  static RestoreArgs from_parse_result(const cli::ParseResult& r);
};

struct ValidateArgs {
  std::vector<std::string> paths;
  static cli::Command& define_args(cli::Command& cmd);
};

// The subcommands of `tenant`: its one subcommand `show`.
struct TenantCommand {
  struct Show {};
  std::variant<Show> value;

  static cli::Command& define_subcommands(cli::Command& cmd);
  static TenantCommand from_parse_result(const cli::ParseResult& r);
};

// A top-level command without arguments.
struct NoArgs {};

// A command whose family has not landed yet: its name, and nothing else.
struct Pending {
  std::string name;
};

struct CommandContext;

// What runs a command once its arguments are read.
using FamilyHandler = std::function<std::uint8_t(const CommandContext&)>;

// A command of a family that lives in its own folder: the family reads its parse result
// itself and hands back the handler, arguments bound. A family registers with one line in the
// command table of cli_def.cpp: `bound(name, about, shape, &define, &bind)`.
struct Bound {
  FamilyHandler run;
};

// The chosen top-level command. `name` is the command's name; `args` its typed arguments.
//
// A command family plugs in by replacing its `pending` line in the command table of
// cli_def.cpp by `bound(...)` with its define and bind functions (or, for the older
// families, by adding its record to `Args` and using `family<Record>(...)`).
struct Commands {
  using Args = std::variant<NoArgs, Pending, LoginArgs, ContextCommand, CommandsArgs, ValidateArgs, TenantCommand,
                            SpecCommand, DiffArgs, LogArgs, RestoreArgs, RenderArgs, ExplainArgs, ImpactArgs,
                            ChangesetCommand, Bound>;
  std::string name;
  Args args;

  static cli::Command& define_subcommands(cli::Command& root);
  static Commands from_parse_result(const cli::ParseResult& root);
};

struct Cli {
  Global global;
  Commands command;

  // The root definition named "halvornctl", passed through define_args, complete.
  static cli::Command definition();
  // The same root with each top-level command's own table deferred until the parser enters
  // it (name, about text and shape are there at once): what one run parses with, so that it
  // builds the table of the one command it runs.
  static cli::Command deferred_definition();
  // Top-level commands are added with their own tables deferred.
  static cli::Command& define_args(cli::Command& cmd);
  static Cli from_parse_result(const cli::ParseResult& r);
};

// The version text without the build revision.
inline constexpr const char* kVersion = "1.0.0-rc.10";

}  // namespace hv::cmd

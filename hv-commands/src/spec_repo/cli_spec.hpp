// The command lines of the working-copy commands: `spec pull`, `status`, `diff`, `log`,
// `restore` and `rebase` (`status` and `rebase` take no arguments of their own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd {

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

cli::Command& define_spec(cli::Command& cmd);
FamilyHandler bind_spec(const cli::ParseResult& r);
FamilyHandler bind_status(const cli::ParseResult& r);
cli::Command& define_diff(cli::Command& cmd);
FamilyHandler bind_diff(const cli::ParseResult& r);
cli::Command& define_log(cli::Command& cmd);
FamilyHandler bind_log(const cli::ParseResult& r);
cli::Command& define_restore(cli::Command& cmd);
FamilyHandler bind_restore(const cli::ParseResult& r);
FamilyHandler bind_rebase(const cli::ParseResult& r);

}  // namespace hv::cmd

// `suite`: the suites of the head revision with the tests they resolve to, suite runs started
// and followed to their end, their result files, and the list, detail and cancel of runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"

namespace hv::cmd::suite {

// The arguments of `suite run`, in the order of the command line's help.
struct SuiteRunArgs {
  std::optional<std::string> name;
  std::vector<std::string> tests;
  std::optional<std::uint64_t> revision;
  std::optional<std::string> change_set;
  bool files = false;
  std::optional<std::string> runner;
  std::optional<std::string> label;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> queue_timeout;
  std::optional<std::string> timeout;
  bool cancel_on_timeout = false;
  std::optional<std::filesystem::path> junit;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> out;
  std::optional<std::string> environment;
  std::vector<std::string> params;
  std::optional<std::uint8_t> retries;
  std::optional<std::uint32_t> max_parallel;
  bool fail_fast = false;
  bool no_fail_fast = false;
  std::optional<std::string> evidence;

  // Adds the group and the 21 arguments to `run`.
  static cli::Command& define_args(cli::Command& cmd);
  // Reads the parse result of `run`, refusing what the relations between the arguments forbid
  // (a suite and tests together, neither, two sources, --cancel-on-timeout without --timeout,
  // --fail-fast with --no-fail-fast, --retries above 2, --max-parallel 0) as command-line
  // errors.
  static SuiteRunArgs from_parse_result(const cli::ParseResult& r);
};

struct List {};
struct Show {
  std::string name;
};
struct Run {
  SuiteRunArgs args;
};
struct Runs {
  std::optional<std::string> suite;
  std::optional<std::string> state;
  std::optional<std::string> result;
  std::optional<std::string> label;
  std::optional<std::string> environment;
};
struct RunShow {
  std::string id;
  std::optional<std::filesystem::path> junit;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> evidence;
};
struct Cancel {
  std::string id;
};
using SuiteCommand = std::variant<List, Show, Run, Runs, RunShow, Cancel>;

cli::Command& define_suite(cli::Command& cmd);
SuiteCommand read_suite(const cli::ParseResult& r);
FamilyHandler bind_suite(const cli::ParseResult& r);

// Runs one subcommand and returns its exit code (`suite run`: 0 passed, 4 failed, 5 another
// result, 6 cancelled, 7 timed out or ended without a result, 130 interrupted).
std::uint8_t suite_cmd(const CommandContext& ctx, const SuiteCommand& command);

}  // namespace hv::cmd::suite

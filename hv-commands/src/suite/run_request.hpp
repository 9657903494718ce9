// The start of a suite run: the request body built from the arguments, the working copy's
// changed test files laid over the head revision (--files), and the POST that starts the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hv/cmd/context.hpp"
#include "hv/core/duration.hpp"
#include "hv/core/json.hpp"
#include "suite/suite.hpp"

namespace hv::cmd::suite {

using hv::core::Json;

// The most files one run takes from the working copy.
inline constexpr std::size_t kMaxRunFiles = 100;

// parse_duration of an option's text; the error "{option} {text}: {reason}".
hv::core::Duration parse_duration_option(std::string_view option, std::string_view text);

// The changed Test, TestModule, Suite and Environment files of the working copy, and the
// changed Secrets they name.
struct SuiteRunFiles {
  std::int64_t base_revision = 0;
  Json files = Json::array();  // [{"content", "path"}...] in path order
};

// Throws "not in a working copy (...)", "--files: no Test, TestModule, Suite or Environment
// file changed in the working copy (halvornctl status)" and "--files: {n} changed files; a run
// takes at most 100"; writes a note per deleted test file to standard error.
SuiteRunFiles collect_suite_run_files(const CommandContext& ctx);

// The start body without its source: suite or tests, the texts given, params, retries,
// max_parallel and fail_fast. Throws "expected KEY=VALUE, got {}" for a bad --param.
Json suite_run_body(const SuiteRunArgs& args);

// The change set text without every leading "CS-".
std::string change_set_text(std::string_view given);

// The started run.
struct StartedRun {
  Json run;
  std::string id;  // the answer's `id` as it came (never shown unescaped, sent as a path segment)
};

// Builds the body (with its source; --files collects the working copy and compares it with
// the head revision) and POSTs it. A 200 answer means the idempotency key found an earlier
// run, which is said on standard error.
StartedRun start_suite_run(const CommandContext& ctx, const SuiteRunArgs& args);

}  // namespace hv::cmd::suite

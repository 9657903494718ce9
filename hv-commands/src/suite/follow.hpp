// Following a started suite run to its end, a timeout or Ctrl-C: the live table of finished
// cases, the lines about waiting cases, the final report and the exit code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/core/duration.hpp"
#include "hv/core/json.hpp"
#include "suite/result_files.hpp"
#include "suite/run_request.hpp"
#include "suite/suite.hpp"

namespace hv::core {
class Clock;
class Interrupt;
}  // namespace hv::core

namespace hv::cmd::suite {

using hv::core::Json;

// The wait asked of the platform per request: 5 s with the live table, 60 s otherwise.
inline constexpr std::chrono::seconds kLiveWait{5};
inline constexpr std::chrono::seconds kQuietWait{60};
// The least time between two wait requests, whatever the platform does with the wait.
inline constexpr std::chrono::seconds kMinPollGap{1};
// Answers in a row that are not a run object before the wait gives up.
inline constexpr int kMaxNonObjectAnswers = 5;

// Column widths of the live table, from the start answer.
std::vector<std::size_t> live_table_widths(const Json& run);
// One line: each cell but the last padded to its width plus two spaces, trailing white space
// removed, "\n".
std::string render_live_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);
// The header line the first time, then "".
std::string live_table_header(const Json& run, std::set<std::string>& shown, const std::vector<std::size_t>& widths);
// The "retrying" lines and table rows not shown yet.
std::string suite_live_rows(const Json& run, std::set<std::string>& shown, const std::vector<std::size_t>& widths);

// "{runner name}={state}" for each waiting runner.
std::vector<std::string> runner_state_pairs(const Json& runners);
// One line per waiting situation not reported yet.
std::vector<std::string> suite_waiting_lines(const Json& run, std::set<std::string>& reported);

// The final report of a followed run (JSON mode: the run with the written files on standard
// output, its summary on standard error). Throws hv::IoError for standard output.
void print_followed_suite_run(const CommandContext& ctx, const Json& run, bool live, const SuiteRunDownloads& downloads);

// 0 passed, 4 failed, 6 cancelled, 5 any other result text, 7 no result text.
std::uint8_t suite_run_exit_code(const Json& run);

// One wait request raced against the interrupt (when there is one): the answer, or none when
// the interrupt came first or together with the answer. Then the request is given up and its
// thread has ended when this returns.
std::optional<Json> suite_wait_or_interrupt(const CommandContext& ctx, const std::string& path,
                                            hv::core::Interrupt* interrupt);

// The second half of `suite run`: --no-wait prints the started run; otherwise the run is
// followed with long-poll requests (at least kMinPollGap apart) until it finishes, the
// timeout passes or Ctrl-C, and the exit code tells which. Throws the errors of requests,
// downloads and standard output, and "suite run {id}: 5 answers in a row were not a run"
// when the platform keeps answering with something else.
std::uint8_t follow_suite_run(const CommandContext& ctx, const SuiteRunArgs& args, const StartedRun& started,
                              const std::optional<hv::core::Duration>& timeout, const hv::core::Clock& clock);

// `suite run`: checks --timeout, starts the run and follows it.
std::uint8_t suite_run_cmd(const CommandContext& ctx, const SuiteRunArgs& args, const hv::core::Clock& clock);

}  // namespace hv::cmd::suite

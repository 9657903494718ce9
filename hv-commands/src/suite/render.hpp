// The text forms of suite runs: the runs table, the one-line summary, the cases tables, the
// run-show detail and the comparison with the previous run, and the printers of a started,
// shown or cancelled run. Every renderer takes the platform's JSON as it comes: a missing or
// mistyped member shows "-" or a fixed word, and nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd::suite {

using hv::core::Json;

// `result` when it is a string, else `state` when it is one, else "-".
std::string suite_run_status_text(const Json& object);
// "/requested_by/display_name", else "schedule" for a scheduled run, else "-".
std::string suite_run_requester_text(const Json& run);

// The eleven cells of a run for RUN, SUITE, RESULT, ENV, SOURCE, REVISION, REF, CASES, FLAKY,
// BY, CREATED.
std::vector<std::string> suite_run_row(const Json& run);
// How a list of runs shows: a row of suite_run_row per run.
ListView suite_runs_view();
// The table of the list answer's `items`.
std::string suite_runs_table(const Json& list);

// "{status} suite run {id} ({parts}): {counts}" as one line (display_text), without a line end.
std::string suite_run_header_rows(const Json& run);

// The run's `retries` plus one as a count of tries: 1 when `retries` is missing or no signed
// 64-bit integer; never overflows.
std::int64_t tries_per_case(const Json& run);
// Whether the run retries failed cases (`retries` an integer of at least 1): the cases tables
// then have a TRY column.
bool shows_try_column(const Json& run);

// TEST, RESULT, (TRY,) RUNNER, DURATION, MESSAGE.
std::vector<std::string> cases_table_header(const Json& run);
// The test with " [variant]" and a "[setup] " or "[teardown] " prefix.
std::string suite_case_label(const Json& object);
// The status text, with "(flaky, quarantined)" as they apply.
std::string suite_case_status_text(const Json& case_);
// "{try} of {tries per case}".
std::string suite_case_try_text(const Json& object, const Json& run);
// One row of the cases table for a case or one of its tries.
std::vector<std::string> suite_case_row(const std::string& label, const Json& object, const std::string& status,
                                        const Json& run);
// The rows of one case: its earlier tries, then the case itself.
std::vector<std::vector<std::string>> suite_case_rows(const Json& case_, const Json& run);
std::string render_cases_table(const Json& run);

// The string elements of the array `object[name]` joined with ", "; "-" when there are none.
std::string json_string_list_text(const Json& object, std::string_view name);
// "compared with suite run {}: new failures: {}; fixed: {}; still failing: {}", or none
// without `compared_with`.
std::optional<std::string> suite_run_comparison_line(const Json& run);
// "excluded: {test} ({reason})\n" for each element of `excluded`.
std::string excluded_lines(const Json& run);

// The text of `suite run-show`: key/value lines, changed files, the case table with every try,
// the excluded tests and the comparison line.
std::string suite_run_detail_text(const Json& run);

// The cases table, an empty line and the summary (JSON mode: the run). Throws hv::IoError.
void print_suite_run_detail(const CommandContext& ctx, const Json& run);
// The run, its state and case count and how to show it with `run_id` (as the platform gave it;
// JSON mode: the answer). Throws hv::IoError.
void print_suite_run_result(const CommandContext& ctx, const Json& answer, const std::string& run_id);

// (try number, test run) of each try whose result is "failed", "error" or "unknown" and that
// names its test run, in order.
std::vector<std::pair<std::int64_t, std::string>> failed_try_runs(const std::vector<Json>& tries);

}  // namespace hv::cmd::suite

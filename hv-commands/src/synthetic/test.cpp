// The `test` handler: its dispatch and the read branches (list, show, runs, run-show and
// history), with the texts of a stored run and of a history.
#include "synthetic/test.hpp"

#include <cstdio>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/items.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/result_target.hpp"
#include "hv/core/text.hpp"
#include "synthetic/internal.hpp"

namespace hv::cmd::test {

using hv::core::Json;
using hv::core::json_int64;
using hv::core::json_member;

namespace {

// The name is encoded before test_cmd appends "/runs" or "/history", so those suffixes stay path
// segments of their own.
std::string test_path(std::string_view name) { return "/api/v1/tests/" + encode_path_segment(name); }

// The pointer borrows from `value` and is valid only while that document lives unchanged; a member
// that is not a string gives null, which callers use to fall through to another key.
const std::string* text_of(const Json& value, std::string_view key) {
  const Json& member = json_member(value, key);
  return member.is_string() ? &member.get_ref<const std::string&>() : nullptr;
}

// A signed count, 0 when missing, not an integer or beyond the signed range.
std::int64_t count_of(const Json& item, std::string_view key) { return json_int64(json_member(item, key)).value_or(0); }

// The line of one step, as one line whatever the step's texts hold.
std::string step_line(const Json& step) {
  // "result" wins over "outcome", and "-" stands when neither is a string. A step with result
  // "passed", name "open" and duration_ms 120 reads "  passed open (120 ms)".
  std::string status = "-";
  if (const std::string* result = text_of(step, "result")) {
    status = *result;
  } else if (const std::string* outcome = text_of(step, "outcome")) {
    status = *outcome;
  }
  std::string line = "  " + status + " ";
  if (const std::string* name = text_of(step, "name")) line += *name;
  if (auto ms = json_int64(json_member(step, "duration_ms"))) line += " (" + std::to_string(*ms) + " ms)";
  // An error hides the step's message, so at most one of the two texts follows the colon.
  if (const std::string* error = text_of(step, "error")) {
    line += ": " + *error;
  } else if (const std::string* message = text_of(step, "message")) {
    line += ": " + *message;
  }
  std::string out;
  append_line(out, line);
  return out;
}

// Fetches the run, downloads its evidence if a folder was given, and prints last, because both
// output forms list the written paths. A download that throws therefore leaves the run unprinted.
std::vector<std::filesystem::path> run_show(const CommandContext& ctx, const RunShow& show) {
  const ApiClient& client = client_of(ctx);
  if (show.evidence) {
    // The target folder is checked before the first request, so a refused folder costs no
    // download.
    hv::core::check_result_targets(ctx.cwd, {hv::core::ResultTarget::folder("--evidence", *show.evidence)});
  }
  Json run = api_get_object(client, "/api/v1/test-runs/" + encode_path_segment(show.run));
  std::vector<std::filesystem::path> written;
  // Joining with ctx.cwd makes a relative folder start at the command's directory, while an
  // absolute one replaces it.
  if (show.evidence) written = download_run_evidence(client, show.run, run, ctx.cwd / *show.evidence);
  if (ctx.json) {
    // The key is added only when evidence was asked for, as an empty array if nothing was written.
    // Assigning a string key on a JSON value such as an array would throw, hence the object test.
    if (show.evidence && run.is_object()) {
      Json files = Json::array();
      for (const auto& path : written) files.push_back(hv::core::path_text(path));
      run["evidence_files"] = std::move(files);
    }
    ctx.print_json(run);
  } else {
    ctx.print(render_test_run(run));
    for (const auto& path : written) print_line(ctx, "wrote " + hv::core::path_text(path));
  }
  return written;
}

}  // namespace

std::string render_test_run(const Json& run) {
  // The message is joined to the result cell, as in "failed: no answer", so it needs no row of its
  // own.
  std::string result = cell_from_item(run, "result");
  if (const std::string* message = text_of(run, "message")) result += ": " + *message;
  std::string params = "-";
  const Json& param_values = json_member(run, "params");
  // A missing, empty or non-object "params" keeps the "-" set above.
  if (param_values.is_object() && !param_values.empty()) params = join(param_value_texts(param_values), ",");
  std::string duration = "-";
  if (auto ms = json_int64(json_member(run, "duration_ms"))) duration = std::to_string(*ms) + " ms";

  std::string out = render_key_value_lines({{"run", cell_from_item(run, "id")},
                                            {"test", cell_from_item(run, "test")},
                                            {"monitor", cell_from_item(run, "monitor")},
                                            {"suite run", cell_from_item(run, "suite_run")},
                                            {"runner", cell_from_item(run, "runner")},
                                            {"result", result},
                                            {"environment", cell_from_item(run, "environment")},
                                            {"params", params},
                                            {"revision", cell_from_item(run, "revision")},
                                            {"started", time_cell_from_item(run, "started_at")},
                                            {"duration", duration}});
  const Json& steps = json_member(run, "steps");
  // The steps heading appears only with at least one step below it; the evidence section follows
  // the same rule.
  if (is_non_empty_array(steps)) {
    out += "\nsteps:\n";
    for (const Json& step : steps) out += step_line(step);
  }
  const Json& evidence = json_member(run, "evidence");
  if (is_non_empty_array(evidence)) {
    static constexpr ColumnSpec kColumns[] = {
        {"IDX", "idx"}, {"STEP", "step"}, {"KIND", "kind"}, {"TYPE", "media_type"}, {"SIZE", "size"}};
    out += "\nevidence:\n";
    out += indent_lines(render_items_table(evidence, kColumns));
  }
  return out;
}

std::string render_test_history(const std::string& name, const Json& answer, std::uint16_t days) {
  const Json& items = json_member(answer, "items");
  // A missing or non-array "items" is treated like an empty one: the text is a single line naming
  // the test and the period, without the closing note.
  if (!is_non_empty_array(items)) {
    std::string out;
    append_line(out, name + ": no kept runs in the last " + std::to_string(days) + " days");
    return out;
  }
  std::string out;
  // Each item becomes one block: a summary line, an indented table of its days and a blank line.
  for (const Json& item : items) {
    const std::string* environment = text_of(item, "environment");
    const std::string label = environment != nullptr ? "environment " + *environment : "no environment";
    std::string flaky;
    const std::int64_t final_cases = count_of(item, "final_cases");
    // Besides leaving out a pointless note, this test keeps the share below from dividing by zero.
    if (final_cases != 0) {
      const std::int64_t flaky_cases = count_of(item, "flaky_cases");
      // Converting to double first avoids integer division: 1 flaky case of 4 gives 25.0 and
      // prints as "flaky 1 of 4 suite run case(s) (25%)".
      const double share = static_cast<double>(flaky_cases) * 100.0 / static_cast<double>(final_cases);
      flaky = "; flaky " + std::to_string(flaky_cases) + " of " + std::to_string(final_cases) +
              " suite run case(s) (" + fixed_decimals(share, 0) + "%)";
    }
    append_line(out, label + ": " + std::to_string(count_of(item, "runs")) + " run(s), " +
                         std::to_string(count_of(item, "passed")) + " passed, " +
                         std::to_string(count_of(item, "failed")) + " failed, " + std::to_string(count_of(item, "error")) +
                         " error" + flaky);
    std::vector<std::vector<std::string>> rows;
    const Json& day_items = json_member(item, "days");
    // Without a "days" array the rows stay empty, and the table is still rendered from its
    // headings.
    if (day_items.is_array()) {
      for (const Json& day : day_items) rows.push_back(history_day_row(day));
    }
    out += indent_lines(render_table({"DAY", "PASSED", "FAILED", "ERROR", "P50", "P95"}, rows));
    out += "\n";
  }
  out += "kept runs of the last " + std::to_string(days) + " days only (durations of passed runs)\n";
  return out;
}

// Picks the branch by the record type held in the variant. Try and Explore return the exit code of
// their own handlers, while the other branches return no value.
std::uint8_t test_cmd(const CommandContext& ctx, const TestCommand& command) {
  return dispatch(
      command, [&](const List&) { print_test_list(ctx, all_pages(client_of(ctx), "/api/v1/tests")); },
      [&](const Show& show) { print_test_detail(ctx, api_get_object(client_of(ctx), test_path(show.name))); },
      [&](const Runs& runs) {
        // The request carries no result condition; passed runs are dropped here from the listed
        // pages unless `all` is set.
        const ListSource all = all_pages(client_of(ctx), test_path(runs.name) + "/runs");
        print_test_runs(ctx, runs.all ? all : all.filtered([](const Json& run) { return !is_passed(run); }));
      },
      [&](const RunShow& run) { run_show(ctx, run); },
      [&](const History& history) {
        // An unset option stays an empty optional instead of becoming a number, so the query does
        // not name a period the user never gave.
        std::optional<std::string> days;
        if (history.days) days = std::to_string(*history.days);
        const Json answer = api_get(client_of(ctx), with_query(test_path(history.name) + "/history",
                                                               {{"environment", history.environment}, {"days", days}}));
        // The 30 goes only to the printer and is not sent, so it has to agree with the period the
        // platform picks when none is requested.
        print_test_history(ctx, answer, history.name, history.days.value_or(30));
      },
      [&](const Try& trial) { return try_cmd(ctx, trial); },
      [&](const ImportChrome& import) { import_chrome_cmd(ctx, import); },
      [&](const Explore& explore) { return explore::test_explore_cmd(ctx, explore.command); });
}

}  // namespace hv::cmd::test

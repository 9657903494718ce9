/*
 * Reads suite-run JSON through tolerant lookups and builds it up into cells, rows and finally
 * whole texts. Runs and their cases share suite_run_status_text, so an outcome reads the same in
 * each view. Header and row builders both ask shows_try_column about the same run, which keeps the
 * column counts equal. The detail text takes its counts out of the summary line and so depends on
 * that line's punctuation. The functions keep no state between calls; printing is left to
 * print_answer.
 */
#include "suite/render.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"
#include "suite/saturating.hpp"

namespace hv::cmd::suite {

using namespace output_detail;

namespace {

// The type is checked before get, which would throw on another type. A string "true" or a number 1
// does not count as true.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Returns a reference into `item`, or to one static null when nothing is found. The caller can
// test the type without a null check, but must keep `item` alive while it uses the result.
const Json& at_pointer(const Json& item, std::string_view pointer) {
  static const Json kNull;
  const Json* found = json_pointer_find(item, pointer);
  return found != nullptr ? *found : kNull;
}

// `duration_ms` in seconds with one decimal: "1.5s"; "-" when it is no signed 64-bit integer.
std::string duration_cell(const Json& object) {
  const std::optional<std::int64_t> ms = integer_of(object, "duration_ms");
  if (!ms) return "-";
  // 64 bytes are ample: the largest 64-bit count of milliseconds, divided by 1000, has 16 digits
  // before the point. 1500 gives "1.5s".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(*ms) / 1000.0);
  return buf;
}

// The case's `message`, else its waiting message, else "-".
std::string message_cell(const Json& object) {
  const Json& message = member(object, "message");
  if (message.is_string()) return message.get<std::string>();
  const Json& waiting = member(member(object, "waiting"), "message");
  if (waiting.is_string()) return waiting.get<std::string>();
  return "-";
}

// The order here is the order in the summary line. The total, `cases`, is not in the list because
// it is shown first and even when it is 0.
constexpr std::array<const char*, 7> kCountNames = {"passed", "flaky", "failed", "error",
                                                    "cancelled", "unknown", "quarantined"};

}  // namespace

std::string suite_run_status_text(const Json& object) {
  const Json& result = member(object, "result");
  if (result.is_string()) return result.get<std::string>();
  const Json& state = member(object, "state");
  if (state.is_string()) return state.get<std::string>();
  return "-";
}

std::string suite_run_requester_text(const Json& run) {
  const Json& name = at_pointer(run, "/requested_by/display_name");
  if (name.is_string()) return name.get<std::string>();
  if (is_text(member(run, "trigger"), "schedule")) return "schedule";
  return "-";
}

// The cells are positional and must stay in step with the headings in suite_runs_view.
std::vector<std::string> suite_run_row(const Json& run) {
  return {cell_from_item(run, "id"),
          cell_from_item(run, "suite"),
          suite_run_status_text(run),
          cell_from_item(run, "environment"),
          cell_from_item(run, "/source/kind"),
          "r" + cell_from_item(run, "/source/revision"),
          cell_from_item(run, "ref"),
          cell_from_item(run, "/counts/cases"),
          cell_from_item(run, "/counts/flaky"),
          suite_run_requester_text(run),
          time_cell_from_item(run, "created_at")};
}

// The last list holds the top-level members that suite_run_row reads. `state` and `trigger` are in
// it because they are fallbacks for RESULT and BY, and a pointer such as /counts/flaky is covered
// by its first part, `counts`. A new cell that reads another member needs it added here.
ListView suite_runs_view() {
  return ListView::of_rows({"RUN", "SUITE", "RESULT", "ENV", "SOURCE", "REVISION", "REF", "CASES", "FLAKY", "BY", "CREATED"},
                          suite_run_row,
                          {"counts", "created_at", "environment", "id", "ref", "requested_by", "result", "source", "state",
                           "suite", "trigger"});
}

std::string suite_runs_table(const Json& list) { return list_table(list, suite_runs_view()).text(); }

// Collects two lists, the facts in parentheses and the counts after them, and joins them at the
// end. A scheduled run r1 of suite nightly at revision 17 with two cases passed reads "passed
// suite run r1 (suite nightly, r17, scheduled): 2 case(s), 2 passed". A run without a suite name
// says "tests" instead.
std::string suite_run_header_rows(const Json& run) {
  std::vector<std::string> parts;
  const Json& suite = member(run, "suite");
  parts.push_back(suite.is_string() ? "suite " + suite.get<std::string>() : "tests");
  parts.push_back("r" + cell_from_item(run, "/source/revision"));
  if (is_text(member(run, "trigger"), "schedule")) parts.emplace_back("scheduled");
  // Anything but the exact kind "revision" gets the mark, a missing kind included, so an unknown
  // source is not shown as a reviewed one.
  if (!is_text(at_pointer(run, "/source/kind"), "revision")) {
    parts.push_back(cell_from_item(run, "/source/kind") + " (unreviewed)");
  }
  if (const Json& env = member(run, "environment"); env.is_string()) parts.push_back("environment " + env.get<std::string>());
  if (const Json& ref = member(run, "ref"); ref.is_string()) parts.push_back("ref " + ref.get<std::string>());

  const Json& counts = member(run, "counts");
  // Without a usable total the line still starts with "0 case(s)", whereas the named counts below
  // are left out when missing or under 1.
  const std::int64_t cases = integer_of(counts, "cases").value_or(0);
  std::vector<std::string> shown{std::to_string(cases) + " case(s)"};
  for (const char* name : kCountNames) {
    const std::optional<std::int64_t> n = integer_of(counts, name);
    if (n && *n >= 1) shown.push_back(std::to_string(*n) + " " + name);
  }
  const Json& case_list = member(run, "cases");
  // Only a run still under way gets this count, and only when the answer carries its cases. The
  // total is counts.cases rather than the length of the array, so the two can disagree; the
  // difference is left to not_ended_count.
  if (!is_text(member(run, "state"), "finished") && case_list.is_array()) {
    std::uint64_t finished = 0;
    for (const Json& c : case_list) {
      if (is_text(member(c, "state"), "finished")) ++finished;
    }
    shown.push_back(std::to_string(not_ended_count(cases, finished)) + " not ended");
  }
  const Json& excluded = member(run, "excluded");
  if (excluded.is_array() && !excluded.empty()) shown.push_back(std::to_string(excluded.size()) + " excluded");

  std::string parts_text;
  // The first element gets no separator, so a list of one has no stray comma.
  for (std::size_t i = 0; i < parts.size(); ++i) parts_text += (i == 0 ? "" : ", ") + parts[i];
  std::string counts_text;
  for (std::size_t i = 0; i < shown.size(); ++i) counts_text += (i == 0 ? "" : ", ") + shown[i];
  // One line, whatever the suite, environment, ref or state hold.
  return display_text(suite_run_status_text(run) + " suite run " + answer_text_excerpt(cell_from_item(run, "id")) + " (" + parts_text +
                      "): " + counts_text);
}

std::int64_t tries_per_case(const Json& run) {
  const std::optional<std::int64_t> retries = integer_of(run, "retries");
  return retries ? saturating_add_one(*retries) : 1;
}

// 0 retries means a single try, for which "1 of 1" in each row would tell nothing.
bool shows_try_column(const Json& run) {
  const std::optional<std::int64_t> retries = integer_of(run, "retries");
  return retries && *retries >= 1;
}

std::vector<std::string> cases_table_header(const Json& run) {
  if (shows_try_column(run)) return {"TEST", "RESULT", "TRY", "RUNNER", "DURATION", "MESSAGE"};
  return {"TEST", "RESULT", "RUNNER", "DURATION", "MESSAGE"};
}

// A test "login" with variant "chrome" in the setup phase gives "[setup] login [chrome]". An empty
// variant adds no brackets, and a missing test leaves the name part empty rather than "-".
std::string suite_case_label(const Json& object) {
  const Json& test = member(object, "test");
  std::string base = test.is_string() ? test.get<std::string>() : std::string();
  const Json& variant = member(object, "variant");
  if (variant.is_string() && !variant.get_ref<const std::string&>().empty()) {
    base += " [" + variant.get<std::string>() + "]";
  }
  const Json& phase = member(object, "phase");
  if (is_text(phase, "setup")) return "[setup] " + base;
  if (is_text(phase, "teardown")) return "[teardown] " + base;
  return base;
}

// The flags follow the status in a fixed order: a passed case with both set reads "passed (flaky,
// quarantined)". With neither set there are no parentheses.
std::string suite_case_status_text(const Json& case_) {
  std::string flags;
  if (is_true(member(case_, "flaky"))) flags = "flaky";
  if (is_true(member(case_, "quarantined"))) flags += flags.empty() ? "quarantined" : ", quarantined";
  const std::string status = suite_run_status_text(case_);
  return flags.empty() ? status : status + " (" + flags + ")";
}

// A missing try number counts as the first try, so with 2 retries the text is "1 of 3".
std::string suite_case_try_text(const Json& object, const Json& run) {
  return std::to_string(integer_of(object, "try").value_or(1)) + " of " + std::to_string(tries_per_case(run));
}

// Label and status come from the caller because a try is shown under its case's label, and its
// status is worded differently from the case's. `run` decides whether the TRY cell is there, so it
// must be the run given to cases_table_header.
std::vector<std::string> suite_case_row(const std::string& label, const Json& object, const std::string& status,
                                        const Json& run) {
  std::vector<std::string> row{label, status};
  if (shows_try_column(run)) row.push_back(suite_case_try_text(object, run));
  row.push_back(cell_from_item(object, "/runner/name"));
  row.push_back(duration_cell(object));
  row.push_back(message_cell(object));
  return row;
}

// Two entries in `tries` give three rows with the same label. The flaky and quarantined flags
// stand only in the last row, since they are read from the case and not from a try.
std::vector<std::vector<std::string>> suite_case_rows(const Json& case_, const Json& run) {
  const std::string label = suite_case_label(case_);
  std::vector<std::vector<std::string>> rows;
  const Json& tries = member(case_, "tries");
  if (tries.is_array()) {
    for (const Json& t : tries) rows.push_back(suite_case_row(label, t, suite_run_status_text(t), run));
  }
  rows.push_back(suite_case_row(label, case_, suite_case_status_text(case_), run));
  return rows;
}

std::string render_cases_table(const Json& run) {
  std::vector<std::vector<std::string>> rows;
  const Json& cases = member(run, "cases");
  if (cases.is_array()) {
    for (const Json& c : cases) {
      // The loop keeps the returned vector alive until it ends, so its rows can be moved out
      // instead of copied.
      for (auto& row : suite_case_rows(c, run)) rows.push_back(std::move(row));
    }
  }
  return render_table(cases_table_header(run), rows);
}

// Elements that are not strings are skipped without a gap: ["a", 3, "b"] gives "a, b".
std::string json_string_list_text(const Json& object, std::string_view name) {
  const Json& list = member(object, name);
  if (!list.is_array()) return "-";
  std::string out;
  bool any = false;  // an empty string element still counts
  for (const Json& e : list) {
    if (!e.is_string()) continue;
    if (any) out += ", ";
    out += e.get<std::string>();
    any = true;
  }
  return any ? out : "-";
}

// A `compared_with` that is not an object counts as no comparison. Inside an object, a missing run
// id or list shows "-", so the line keeps its shape.
std::optional<std::string> suite_run_comparison_line(const Json& run) {
  const Json& compared = member(run, "compared_with");
  if (!compared.is_object()) return std::nullopt;
  const Json& previous = member(compared, "run");
  // One line: the run id and test names of the answer cannot add one.
  return display_text("compared with suite run " +
                      (previous.is_string() ? previous.get<std::string>() : std::string("-")) +
                      ": new failures: " + json_string_list_text(compared, "new_failures") +
                      "; fixed: " + json_string_list_text(compared, "fixed") +
                      "; still failing: " + json_string_list_text(compared, "still_failing"));
}

// Each line brings its own line end, so callers can append the result as it is; with nothing
// excluded it is empty and leaves no blank line.
std::string excluded_lines(const Json& run) {
  std::string out;
  const Json& excluded = member(run, "excluded");
  if (!excluded.is_array()) return out;
  for (const Json& e : excluded) {
    out += "excluded: " + cell_from_item(e, "test") + " (" + cell_from_item(e, "reason") + ")\n";
  }
  return out;
}

namespace {

// Nine cells in the order of the table headings in suite_run_detail_text. State and result are
// passed in because a try and its case derive them differently. TRY is filled here even for a run
// without retries, and the duration stays in raw milliseconds.
std::vector<std::string> detail_case_row(const std::string& label, const Json& run, const Json& object,
                                         const std::string& state, const std::string& result) {
  return {label,
          state,
          result,
          suite_case_try_text(object, run),
          cell_from_item(object, "/runner/name"),
          cell_from_item(object, "attempt"),
          cell_from_item(object, "duration_ms"),
          cell_from_item(object, "test_run"),
          message_cell(object)};
}

}  // namespace

std::string suite_run_detail_text(const Json& run) {
  const std::optional<std::int64_t> max_parallel = integer_of(run, "max_parallel");
  const Json& trigger = member(run, "trigger");
  const std::string summary = suite_run_header_rows(run);
  // Finds where the parenthesized facts end and the counts begin. A source mark does not mislead
  // it: in "(unreviewed)): 2 case(s)" the first ")" is followed by another ")", so the match is
  // the outer one. If suite_run_header_rows changes this punctuation, the counts value below
  // becomes empty.
  const std::size_t split = summary.find("): ");
  std::string out = render_key_value_lines({
      {"run", cell_from_item(run, "id")},
      {"suite", cell_from_item(run, "suite")},
      {"state", cell_from_item(run, "state")},
      {"result", cell_from_item(run, "result")},
      {"environment", cell_from_item(run, "environment")},
      {"params", cell_from_item(run, "params")},
      {"retries", cell_from_item(run, "retries")},
      {"max parallel", max_parallel ? std::to_string(*max_parallel) : std::string("no limit")},
      {"fail fast", cell_from_item(run, "fail_fast")},
      {"evidence", cell_from_item(run, "evidence")},
      {"source", cell_from_item(run, "/source/kind")},
      {"revision", cell_from_item(run, "/source/revision")},
      {"ref", cell_from_item(run, "ref")},
      {"trigger", trigger.is_string() ? trigger.get<std::string>() : std::string("manual")},
      {"by", suite_run_requester_text(run)},
      {"created", time_cell_from_item(run, "created_at")},
      {"finished", time_cell_from_item(run, "finished_at")},
      {"counts", split == std::string::npos ? std::string() : summary.substr(split + 3)},
  });
  // The changed files get a line only when there are some; the blank line after it separates the
  // block from the table in either case.
  const Json& files = at_pointer(run, "/source/files");
  if (files.is_array() && !files.empty()) out += "files: " + cell_text(files) + "\n";
  out += "\n";

  std::vector<std::vector<std::string>> rows;
  const Json& cases = member(run, "cases");
  if (cases.is_array()) {
    for (const Json& c : cases) {
      const std::string label = suite_case_label(c);
      const Json& tries = member(c, "tries");
      if (tries.is_array()) {
        // A listed try is shown as "finished" whatever `state` it holds itself.
        for (const Json& t : tries) rows.push_back(detail_case_row(label, run, t, "finished", suite_run_status_text(t)));
      }
      // A case without a result shows "-" here. Its status text would fall back to `state` and
      // repeat the STATE column.
      const Json& result = member(c, "result");
      rows.push_back(detail_case_row(label, run, c, cell_from_item(c, "state"),
                                     result.is_null() ? std::string("-") : suite_case_status_text(c)));
    }
  }
  out += render_table({"TEST", "STATE", "RESULT", "TRY", "RUNNER", "ATTEMPT", "MS", "RUN", "MESSAGE"}, rows);
  out += excluded_lines(run);
  if (auto line = suite_run_comparison_line(run)) out += *line + "\n";
  return out;
}

// The text is built in the callback handed to print_answer, with the table first and the summary
// last, where it stays in view after a long list.
void print_suite_run_detail(const CommandContext& ctx, const Json& run) {
  print_answer(ctx, run, [&] { return render_cases_table(run) + "\n" + suite_run_header_rows(run) + "\n"; });
}

// The table shows the id found in the answer, but the command in the last line is built from
// `run_id`, so it names the run even when the answer has no id.
void print_suite_run_result(const CommandContext& ctx, const Json& answer, const std::string& run_id) {
  print_answer(ctx, answer, [&] {
    return render_key_value_lines({{"run", cell_from_item(answer, "id")},
                                   {"state", cell_from_item(answer, "state")},
                                   {"cases", cell_from_item(answer, "/counts/cases")}}) +
           "\nhalvornctl suite run-show " + answer_text_excerpt(run_id) + "\n";
  });
}

// Only `result` is looked at, without the fallback to `state`. Tries 1 "failed", 2 "cancelled" and
// 3 "error", each with a test run, give entries for 1 and 3.
std::vector<std::pair<std::int64_t, std::string>> failed_try_runs(const std::vector<Json>& tries) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const Json& t : tries) {
    const Json& result = member(t, "result");
    const bool failed = is_text(result, "failed") || is_text(result, "error") || is_text(result, "unknown");
    const Json& test_run = member(t, "test_run");
    if (!failed || !test_run.is_string()) continue;
    // The number is the try's own `try` member, not its position in the list; without one it is 1,
    // so numbers can repeat.
    out.emplace_back(integer_of(t, "try").value_or(1), test_run.get<std::string>());
  }
  return out;
}

}  // namespace hv::cmd::suite

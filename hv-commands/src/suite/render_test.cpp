/*
 * Feeds hand-built JSON answers to the suite text functions and compares the text that comes back,
 * so a changed space or column shows up. The objects are often incomplete or hold values of the
 * wrong type, because the functions are expected to print a dash or a default for these and not to
 * throw. Single texts come first, then the summary line, the tables and the detail view, where the
 * same readings turn up again. Expected tables with rows go through render_table, so these tests
 * fix the cells and leave column widths to that function. Printing is checked through a Capture,
 * which collects the output.
 */
#include "suite/render.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "hv/cmd/output/table.hpp"
#include "hv/test/capture.hpp"
#include "suite/result_files.hpp"

namespace hv::cmd::suite {
namespace {

using testing::Capture;

// The bounds are for arithmetic on counts: adding one to kMax or taking one from kMin would
// overflow a signed integer, which is undefined behaviour in C++.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The status is `result` when that is a string, even an empty one, then `state`, then a dash. The
// requester is the display name inside `requested_by`, then the trigger `schedule` in exactly that
// spelling, then a dash.
TEST(SuiteRunTexts, StatusAndRequester) {
  struct Case {
    Json object;
    std::string status;
    std::string requester;
  };
  // In the fourth row three fields are present and none is usable: the state is a number,
  // `Schedule` has a capital and `requested_by` is a text instead of an object, so both answers
  // are a dash.
  const std::vector<Case> cases = {
      {{{"result", "failed"}, {"state", "finished"}, {"requested_by", {{"display_name", "Ada"}}}}, "failed", "Ada"},
      {{{"result", ""}, {"state", "finished"}}, "", "-"},
      {{{"result", nullptr}, {"state", "queued"}, {"trigger", "schedule"}}, "queued", "schedule"},
      {{{"state", 3}, {"trigger", "Schedule"}, {"requested_by", "Ada"}}, "-", "-"},
      {"not an object", "-", "-"},
  };
  for (const Case& c : cases) {
    // The JSON streamed after the check is printed on a failure and tells which row it was.
    EXPECT_EQ(suite_run_status_text(c.object), c.status) << c.object;
    EXPECT_EQ(suite_run_requester_text(c.object), c.requester) << c.object;
  }
}

TEST(SuiteRunTexts, SummaryLine) {
  struct Case {
    Json run;
    std::string line;
  };
  // In the first row `failed` is 0 and so has no place in the line. In the fourth, 1.5, -1 and the
  // text "2" are not usable counts and are left out too, while the 2 excluded come from the length
  // of their list. The "not ended" figure is `counts.cases` less the finished entries of `cases`:
  // 5 - 2 = 3 in the third row, and 0 at the lower bound, where 1 is taken from kMin.
  const std::vector<Case> cases = {
      {{{"id", 42},
        {"suite", "checkout"},
        {"state", "finished"},
        {"result", "passed"},
        {"source", {{"kind", "revision"}, {"revision", 17}}},
        {"counts", {{"cases", 10}, {"passed", 9}, {"flaky", 1}, {"failed", 0}}}},
       "passed suite run 42 (suite checkout, r17): 10 case(s), 9 passed, 1 flaky"},
      {{{"id", "7"}, {"state", "finished"}, {"source", {{"kind", "revision"}, {"revision", 3}}}},
       "finished suite run 7 (tests, r3): 0 case(s)"},
      // Not finished: the cases without a finished state are counted; no source is unreviewed.
      {{{"id", "8"},
        {"suite", "s"},
        {"state", "running"},
        {"counts", {{"cases", 5}}},
        {"cases", {{{"state", "finished"}}, {{"state", "finished"}}, {{"state", "running"}}}}},
       "running suite run 8 (suite s, r-, - (unreviewed)): 5 case(s), 3 not ended"},
      {{{"id", "9"},
        {"suite", "s"},
        {"state", "finished"},
        {"result", "failed"},
        {"trigger", "schedule"},
        {"environment", "prod"},
        {"ref", "v1"},
        {"source", {{"kind", "files"}, {"revision", 5}}},
        {"counts", {{"cases", 3}, {"failed", 1}, {"flaky", 1.5}, {"error", -1}, {"passed", "2"}}},
        {"cases", Json::array()},
        {"excluded", {{{"test", "a"}}, {{"test", "b"}}}}},
       "failed suite run 9 (suite s, r5, scheduled, files (unreviewed), environment prod, ref v1): 3 case(s), 1 "
       "failed, 2 excluded"},
      // Counts at the 64-bit bounds neither wrap nor go below zero.
      {{{"id", "m"}, {"state", "running"}, {"counts", {{"cases", kMax}}}, {"cases", Json::array()}},
       "running suite run m (tests, r-, - (unreviewed)): 9223372036854775807 case(s), 9223372036854775807 not ended"},
      {{{"id", "n"}, {"state", "running"}, {"counts", {{"cases", kMin}}}, {"cases", {{{"state", "finished"}}}}},
       "running suite run n (tests, r-, - (unreviewed)): -9223372036854775808 case(s), 0 not ended"},
      {{{"id", "o"}, {"state", "running"}, {"counts", {{"cases", 1}}}, {"cases", {{{"state", "finished"}}}}},
       "running suite run o (tests, r-, - (unreviewed)): 1 case(s), 0 not ended"},
      {Json::object(), "- suite run - (tests, r-, - (unreviewed)): 0 case(s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(suite_run_header_rows(c.run), c.line) << c.run;
}

TEST(SuiteRunTexts, ALongRunIdIsQuotedInTwoHundredCharacters) {
  // A platform's id of 5,000 characters, a line feed among them: the summary, the follow-up
  // command and a result file's failure quote its first 200, on one line.
  const std::string id = std::string(150, 'r') + "\n" + std::string(4'849, 's');
  // Here the id is cut first and escaped afterwards: 150 + 1 line feed + 49 = 200 characters of
  // the id. The summary below escapes first, so the line feed takes two places and one `s` fewer
  // fits: 150 + 2 + 48 = 200.
  const std::string shown = std::string(150, 'r') + "\\n" + std::string(49, 's') + "\u2026";
  // (The summary cuts the id's cell, its line feed escaped already.)
  EXPECT_EQ(suite_run_header_rows(Json{{"id", id}, {"state", "finished"}, {"result", "passed"}}),
            "passed suite run " + std::string(150, 'r') + "\\n" + std::string(48, 's') +
                "\u2026 (tests, r-, - (unreviewed)): 0 case(s)");
  // The object's own id is `r`, yet the command must quote the id passed as the last argument.
  Capture text;
  print_suite_run_result(text.ctx, Json{{"id", "r"}}, id);
  EXPECT_TRUE(text.text().ends_with("\nhalvornctl suite run-show " + shown + "\n")) << text.text();
  // With a JUnit path asked for and nothing recorded as written, the JUnit file is taken as the
  // one that failed.
  const ErrorWithHint failed = result_file_not_written(text.ctx, std::filesystem::path("j.xml"), std::nullopt,
                                                       std::nullopt, SuiteRunDownloads{}, id, hv::Error("gone"));
  EXPECT_EQ(failed.full(), "the JUnit file " + (text.ctx.cwd / "j.xml").string() + " of suite run " + shown +
                               " was not written: gone");
  EXPECT_EQ(failed.hint(), "get it again with `halvornctl suite run-show " + shown + " --junit FILE`");
}

TEST(SuiteRunTexts, CasesTableWithTriesAndWithout) {
  // This case gives two rows: its entry in `tries` first, then the case itself as try 2. The flaky
  // and quarantined marks belong to the case and so stand on its last row alone. 1234 ms is shown
  // as 1.2s.
  const Json a{{"test", "tests/a.toml"},
               {"variant", "eu"},
               {"state", "finished"},
               {"result", "passed"},
               {"flaky", true},
               {"quarantined", true},
               {"try", 2},
               {"runner", {{"name", "r1"}}},
               {"duration_ms", 1500},
               {"tries", {{{"try", 1}, {"result", "failed"}, {"runner", {{"name", "r2"}}}, {"duration_ms", 1234},
                           {"message", "boom"}}}}};
  // An empty variant adds no brackets, and 1.5 is not a whole number of milliseconds, so the
  // duration is a dash. Without a `message` of its own the row takes the one inside `waiting`.
  const Json b{{"test", "tests/b.toml"}, {"variant", ""}, {"phase", "setup"}, {"state", "waiting"},
               {"duration_ms", 1.5}, {"waiting", {{"message", "no runner"}}}};
  // An empty `message` still counts as present: the cell stays empty and the text inside `waiting`
  // is not used. The missing test leaves just the phase and its space.
  const Json c{{"phase", "teardown"}, {"message", ""}, {"waiting", {{"message", "x"}}}};
  // Two retries allow three tries, hence "of 3" in each row, even where the case has no `try` and
  // counts as its first.
  Json run{{"retries", 2}, {"cases", {a, b, c}}};
  EXPECT_EQ(render_cases_table(run),
            render_table({"TEST", "RESULT", "TRY", "RUNNER", "DURATION", "MESSAGE"},
                         {{"tests/a.toml [eu]", "failed", "1 of 3", "r2", "1.2s", "boom"},
                          {"tests/a.toml [eu]", "passed (flaky, quarantined)", "2 of 3", "r1", "1.5s", "-"},
                          {"[setup] tests/b.toml", "waiting", "1 of 3", "-", "-", "no runner"},
                          {"[teardown] ", "-", "1 of 3", "-", "-", ""}}));
  // Without retries the TRY column goes away, but the row of the earlier try stays.
  run["retries"] = 0;
  EXPECT_EQ(render_cases_table(run),
            render_table({"TEST", "RESULT", "RUNNER", "DURATION", "MESSAGE"},
                         {{"tests/a.toml [eu]", "failed", "r2", "1.2s", "boom"},
                          {"tests/a.toml [eu]", "passed (flaky, quarantined)", "r1", "1.5s", "-"},
                          {"[setup] tests/b.toml", "waiting", "-", "-", "no runner"},
                          {"[teardown] ", "-", "-", "-", ""}}));
  // A `cases` that is not a list gives the header alone, and the missing `retries` is read as
  // none.
  EXPECT_EQ(render_cases_table(Json{{"cases", "none"}}), "TEST  RESULT  RUNNER  DURATION  MESSAGE\n");
  // A retries count at the top of the range does not wrap when one is added.
  EXPECT_EQ(suite_case_try_text(Json{{"try", 2}}, Json{{"retries", kMax}}), "2 of 9223372036854775807");
  // A text and a floating-point number are both passed over, even though 1.0 is whole: the try
  // falls back to 1 and the retries to 0.
  EXPECT_EQ(suite_case_try_text(Json{{"try", "2"}}, Json{{"retries", 1.0}}), "1 of 1");
}

// "label:" padded so that the values start one space after the longest label.
std::string kv(const std::string& label, const std::string& value) {
  // The label may have at most 13 characters, since the subtraction is unsigned and would wrap
  // beyond that. "max parallel" has 12 and gets one space; "run" has 3 and gets ten.
  return label + ":" + std::string(13 - label.size(), ' ') + value + "\n";
}

TEST(SuiteRunTexts, RunShowDetail) {
  // The time carries a fraction and an offset on purpose: 03:04:05.678 at +01:00 has to come out
  // as 02:04:05Z. `counts.cases` is 2 while one case is listed and none is finished, so 2 are not
  // ended.
  const Json run{{"id", "7"},
                 {"suite", "smoke"},
                 {"state", "running"},
                 {"result", nullptr},
                 {"params", {{"region", "eu"}}},
                 {"retries", 1},
                 {"fail_fast", false},
                 {"source", {{"kind", "files"}, {"revision", 12}, {"files", {"tests/a.toml", "suites/s.toml"}}}},
                 {"created_at", "2026-01-02T03:04:05.678+01:00"},
                 {"counts", {{"cases", 2}, {"failed", 1}}},
                 {"cases",
                  {{{"test", "tests/a.toml"},
                    {"state", "running"},
                    {"result", nullptr},
                    {"try", 2},
                    {"attempt", 3},
                    {"duration_ms", 1234},
                    {"test_run", "tr-2"},
                    {"tries", {{{"try", 1}, {"result", "failed"}, {"test_run", "tr-1"}, {"message", "boom"}}}}}}},
                 {"excluded", {{{"test", "tests/b.toml"}, {"reason", "quarantined"}}}},
                 {"compared_with", {{"run", "6"}, {"new_failures", Json::array()}, {"fixed", {1}},
                                    {"still_failing", {"a", 2, "b"}}}}};
  // The earlier try has no `state`, yet its row says finished. This table shows plain milliseconds
  // in MS, unlike the cases table with its seconds. In the comparison the numbers 1 and 2 are
  // dropped from their lists, which leaves "fixed" with a dash and "still failing" with a, b.
  const std::string expected =
      kv("run", "7") + kv("suite", "smoke") + kv("state", "running") + kv("result", "-") +
      kv("environment", "-") + kv("params", "region=eu") + kv("retries", "1") + kv("max parallel", "no limit") +
      kv("fail fast", "no") + kv("evidence", "-") + kv("source", "files") + kv("revision", "12") + kv("ref", "-") +
      kv("trigger", "manual") + kv("by", "-") + kv("created", "2026-01-02T02:04:05Z") + kv("finished", "-") +
      kv("counts", "2 case(s), 1 failed, 2 not ended, 1 excluded") + "files: tests/a.toml,suites/s.toml\n\n" +
      render_table({"TEST", "STATE", "RESULT", "TRY", "RUNNER", "ATTEMPT", "MS", "RUN", "MESSAGE"},
                   {{"tests/a.toml", "finished", "failed", "1 of 2", "-", "-", "-", "tr-1", "boom"},
                    {"tests/a.toml", "running", "-", "2 of 2", "-", "3", "1234", "tr-2", "-"}}) +
      "excluded: tests/b.toml (quarantined)\n"
      "compared with suite run 6: new failures: -; fixed: -; still failing: a, b\n";
  EXPECT_EQ(suite_run_detail_text(run), expected);
  // A `compared_with` that is not an object gives no line at all.
  EXPECT_FALSE(suite_run_comparison_line(Json{{"compared_with", "6"}}));
  // The answer's texts stay on the one line.
  EXPECT_EQ(suite_run_comparison_line(
                Json{{"compared_with", {{"run", "6\nerror: x"}, {"fixed", {"a\rb"}}, {"still_failing", {"c\td"}}}}}),
            "compared with suite run 6\\nerror: x: new failures: -; fixed: a\\rb; still failing: c\\td");
}

TEST(SuiteRunTexts, RunsTableAndStartedRun) {
  // The second run has almost nothing set. Its missing counts show as dashes, whereas the first
  // run's flaky count of 0 is a known value and shows as 0.
  const Json list{{"items",
                   {{{"id", "r1"},
                     {"suite", "smoke"},
                     {"result", "passed"},
                     {"environment", "prod"},
                     {"source", {{"kind", "revision"}, {"revision", 4}}},
                     {"ref", "v1"},
                     {"counts", {{"cases", 3}, {"flaky", 0}}},
                     {"trigger", "schedule"},
                     {"created_at", "2026-01-02T03:04:05Z"}},
                    {{"id", "r2"}, {"state", "queued"}}}}};
  EXPECT_EQ(suite_runs_table(list),
            render_table({"RUN", "SUITE", "RESULT", "ENV", "SOURCE", "REVISION", "REF", "CASES", "FLAKY", "BY", "CREATED"},
                         {{"r1", "smoke", "passed", "prod", "revision", "r4", "v1", "3", "0", "schedule",
                           "2026-01-02T03:04:05Z"},
                          {"r2", "-", "queued", "-", "-", "r-", "-", "-", "-", "-", "-"}}));
  EXPECT_EQ(suite_runs_table(Json{{"items", Json::array()}}),
            "RUN  SUITE  RESULT  ENV  SOURCE  REVISION  REF  CASES  FLAKY  BY  CREATED\n");

  Capture text;
  // The id is a number here, and the text form must print it without quotes.
  const Json started{{"id", 42}, {"state", "queued"}, {"counts", {{"cases", 3}}}};
  print_suite_run_result(text.ctx, started, "42");
  EXPECT_EQ(text.text(), "run:   42\nstate: queued\ncases: 3\n\nhalvornctl suite run-show 42\n");
  // With `true` the capture is in JSON mode: the output must parse back to the same object, so no
  // follow-up command may be mixed into it.
  Capture json(true);
  print_suite_run_result(json.ctx, started, "42");
  EXPECT_EQ(hv::core::parse_json(json.text()), started);

  // An empty list still prints the table's header, then a blank line and the summary. A run being
  // cancelled has not finished, so "0 not ended" is shown even though it is zero.
  Capture detail;
  print_suite_run_detail(detail.ctx, Json{{"id", "5"}, {"state", "cancelling"}, {"cases", Json::array()}});
  EXPECT_EQ(detail.text(),
            "TEST  RESULT  RUNNER  DURATION  MESSAGE\n\ncancelling suite run 5 (tests, r-, - (unreviewed)): 0 "
            "case(s), 0 not ended\n");
}

TEST(SuiteRunTexts, FailedTryRuns) {
  // The passed and cancelled tries do not count as failed, and the second entry names no test run.
  // That leaves t2 and t3; the try number 3.0 is not an integer, so t3 falls back to try 1.
  const std::vector<Json> tries = {{{"result", "passed"}, {"test_run", "t0"}},
                                   {{"result", "failed"}},
                                   {{"result", "error"}, {"test_run", "t2"}, {"try", 2}},
                                   {{"result", "unknown"}, {"test_run", "t3"}, {"try", 3.0}},
                                   {{"result", "cancelled"}, {"test_run", "t4"}}};
  EXPECT_EQ(failed_try_runs(tries),
            (std::vector<std::pair<std::int64_t, std::string>>{{2, "t2"}, {1, "t3"}}));
}

}  // namespace
}  // namespace hv::cmd::suite

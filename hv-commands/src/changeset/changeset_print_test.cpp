/*
 * Compares the output of the change-set and revision printers with exact text, padding and line
 * ends included. Printers that take a context write into a Capture, in text mode through text_of
 * or in JSON mode directly, while the render functions are checked by their return value. Many
 * cases feed incomplete or mistyped answers, since the placeholders printed for gaps are part of
 * the expected output.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hv/test/capture.hpp"
#include "changeset/changeset_print.hpp"

namespace {

using hv::cmd::CommandContext;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;
using hv::core::Json;

using Print = std::function<void(const CommandContext&)>;

// Runs one printer in text mode. The Capture is made anew per call, so output from an earlier call
// cannot leak into the next comparison.
std::string text_of(const Print& print) {
  Capture cap;
  print(cap.ctx);
  return cap.text();
}

// Two diagnostics that read and one element that does not.
constexpr const char* kDiagnostics = R"([
    {"level": "schema", "severity": "error", "code": "spec.schema", "message": "bad key",
     "file": "layers/web.toml", "line": 3},
    {"level": "spec", "severity": "warning"},
    {"level": "spec", "severity": "warning", "code": "layer.unused", "message": "unused"}])";

// Adds a failed validation to the record given, which has to be a JSON object. Any `validation` it
// already holds is replaced.
Json with_diagnostics(const char* record) {
  Json r = json(record);
  r["validation"] = Json{{"ok", false}, {"diagnostics", json(kDiagnostics)}};
  return r;
}

TEST(RevisionLogPrinter, ColumnsWithAndWithoutPath) {
  // The first time has an offset and a fraction: 10:20:30.25+02:00 prints as 08:20:30Z, in UTC and
  // whole seconds. The second item has no time and a null change set, and both become "-".
  const Json answer = json(R"({"items": [
      {"revision": 12, "created_at": "2024-05-01T10:20:30.25+02:00", "created_by": "ana",
       "change_set": 42, "change": "modified", "message": "tune cpu"},
      {"revision": 11, "created_by": "bo", "change_set": null, "message": "first"}]})");
  EXPECT_EQ(text_of([&](auto& ctx) { hv::cmd::print_revision_log(ctx, answer, false); }),
            "REVISION  CREATED               AUTHOR  CHANGE SET  MESSAGE\n"
            "r12       2024-05-01T08:20:30Z  ana     CS-42       tune cpu\n"
            "r11       -                     bo      -           first\n");
  // The same answer with the extra column; the item without a `change` gets "-" there, which keeps
  // its message under MESSAGE.
  EXPECT_EQ(text_of([&](auto& ctx) { hv::cmd::print_revision_log(ctx, answer, true); }),
            "REVISION  CREATED               AUTHOR  CHANGE SET  CHANGE    MESSAGE\n"
            "r12       2024-05-01T08:20:30Z  ana     CS-42       modified  tune cpu\n"
            "r11       -                     bo      -           -         first\n");
  // An empty list, no list, a list of the wrong type and an answer that is no object all end in
  // the headings alone, at their own widths.
  for (const char* empty : {R"({"items": []})", "{}", R"({"items": "x"})", "[]"}) {
    EXPECT_EQ(text_of([&](auto& ctx) { hv::cmd::print_revision_log(ctx, json(empty), false); }),
              "REVISION  CREATED  AUTHOR  CHANGE SET  MESSAGE\n")
        << empty;
  }
}

TEST(RevisionLogPrinter, ChangeSetCellOnlyForSigned64BitIntegers) {
  // The two long numbers sit on either side of the signed 64-bit limit: 9223372036854775807 is the
  // largest value that fits, and one more turns into "-". 42.0 is equal in value but is not an
  // integer in JSON.
  const std::pair<const char*, const char*> cases[] = {
      {"42", "CS-42"},
      {"-3", "CS--3"},
      {"9223372036854775807", "CS-9223372036854775807"},
      {"9223372036854775808", "-"},
      {"42.0", "-"},
      {R"("42")", "-"},
      {"null", "-"},
      {"true", "-"},
  };
  for (const auto& [value, cell] : cases) {
    // The value is spliced in as raw JSON text, so 42, "42" and 42.0 keep their different types.
    const Json answer = json(std::string(R"({"items": [{"revision": 1, "change_set": )") + value + "}]}");
    const std::string text = text_of([&](auto& ctx) { hv::cmd::print_revision_log(ctx, answer, false); });
    // The cells of the one row; no cell holds two spaces in a row.
    std::vector<std::string> cells;
    // Skips the heading line; the next line drops the final "\n", which would otherwise stick to
    // the last cell.
    std::string row = text.substr(text.find('\n') + 1);
    row.pop_back();
    for (std::size_t pos = 0; pos < row.size();) {
      // Two spaces mark the end of a cell, and further padding is skipped below. At the last cell
      // `gap` is npos, so substr takes the rest of the row.
      const std::size_t gap = row.find("  ", pos);
      cells.push_back(row.substr(pos, gap - pos));
      if (gap == std::string::npos) break;
      pos = row.find_first_not_of(' ', gap);
    }
    // Comparing whole rows shows that the neighbouring cells stay in place as well.
    EXPECT_EQ(cells, (std::vector<std::string>{"r1", "-", "-", cell, "-"})) << value;
  }
}

TEST(ChangeSetListPrinter, Table) {
  EXPECT_EQ(text_of([](auto& ctx) {
              // The second change set has just a number and a title. Its "rnull" is five
              // characters wide and so widens the BASE column for both rows, unlike the empty
              // table further down.
              hv::cmd::print_change_set_list(ctx, json(R"({"items": [
                  {"number": 12, "state": "open", "approved": true, "validated": false, "author": "ana",
                   "base_revision": 40, "title": "tune cpu"},
                  {"number": 13, "title": "no base"}], "next_cursor": null})"));
            }),
            "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE   TITLE\n"
            "CS-12       open   yes       no         ana     r40    tune cpu\n"
            "CS-13       -      -         -          -       rnull  no base\n");
  // Without items the columns shrink to their headings.
  EXPECT_EQ(text_of([](auto& ctx) { hv::cmd::print_change_set_list(ctx, json("{}")); }),
            "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE  TITLE\n");
}

TEST(ChangeSetValidationText, DiagnosticsThenSummary) {
  // Three elements go in and two lines come out: the middle one has no code or message and is left
  // out. The second diagnostic has no file, so no location is printed.
  EXPECT_EQ(hv::cmd::render_change_set_validation(with_diagnostics(R"({"number": 7})"), false),
            "error [schema] layers/web.toml:3: bad key (spec.schema)\n"
            "warning [spec] unused (layer.unused)\n"
            "CS-7: validation failed\n");
  // The validation has no diagnostics member here, which gives the summary line alone.
  EXPECT_EQ(hv::cmd::render_change_set_validation(json(R"({"number": 7, "validation": {"ok": true}})"), true),
            "CS-7: validation passed\n");
  // A null record does not throw; the number prints as "null" and the verdict still follows the
  // argument.
  EXPECT_EQ(hv::cmd::render_change_set_validation(json("null"), true), "CS-null: validation passed\n");
  // Diagnostics from the answer cannot drive the terminal.
  EXPECT_EQ(hv::cmd::render_change_set_validation(
                json(R"({"number": 7, "validation": {"diagnostics": [{"level": "spec", "severity": "error",
                     "code": "c", "message": "m\u001b[2J"}]}})"),
                false),
            "error [spec] m\\u{1b}[2J (c)\nCS-7: validation failed\n");
  EXPECT_EQ(text_of([](auto& ctx) { hv::cmd::print_change_set_validation(ctx, json(R"({"number": 8})"), false); }),
            "CS-8: validation failed\n");
}

TEST(ChangeSetPrinters, OneLineResults) {
  const std::string link = "https://hv.example/delivery/changes/12";
  // One printer call and the whole text it must write; `name` labels the case when the comparison
  // fails.
  struct Case {
    const char* name;
    Print print;
    std::string text;
  };
  const Case cases[] = {
      {"submitted, approved",
       [&](auto& ctx) {
         hv::cmd::print_change_set_submitted(ctx, json(R"({"number": 12, "state": "open", "approved": true})"), link);
       },
       "CS-12 open, approved\n" + link + "\n"},
      {"submitted, not approved",
       [&](auto& ctx) {
         // `approved` is a string here, and that does not count as approval.
         hv::cmd::print_change_set_submitted(ctx, json(R"({"number": 12, "state": "open", "approved": "yes"})"),
                                             link);
       },
       "CS-12 open\n" + link + "\n"},
      {"submitted without state, with diagnostics",
       [&](auto& ctx) { hv::cmd::print_change_set_submitted(ctx, with_diagnostics(R"({"number": 12})"), link); },
       "error [schema] layers/web.toml:3: bad key (spec.schema)\nwarning [spec] unused (layer.unused)\nCS-12 \n" +
           link + "\n"},
      {"revert",
       [&](auto& ctx) {
         hv::cmd::print_change_set_revert(ctx, json(R"({"number": 13, "files_changed": 4})"), 40, link);
       },
       "CS-13 draft reverting r40: 4 file(s)\n" + link + "\n"},
      {"review takes the number of the change set given",
       [](auto& ctx) {
         // The answer carries its own number 99, so printing it by mistake would show up as CS-99.
         hv::cmd::print_change_set_review(
             ctx, json(R"({"number": 99, "decision": "approve", "acting_teams": ["ops", "sre"]})"),
             json(R"({"number": 12})"));
       },
       "approve CS-12 as ops,sre\n"},
      {"review without teams",
       [](auto& ctx) {
         // An empty team list prints as "-", whereas the teams of the case above are joined by a
         // comma without a space.
         hv::cmd::print_change_set_review(ctx, json(R"({"decision": "comment", "acting_teams": []})"),
                                          json(R"({"number": 12})"));
       },
       "comment CS-12 as -\n"},
      {"merge without rollouts",
       [](auto& ctx) {
         hv::cmd::print_change_set_merge(ctx, json(R"({"revision": 41, "rollouts": []})"), json(R"({"number": 12})"));
       },
       "merged CS-12 as r41\n"},
      {"merge with rollouts",
       [](auto& ctx) {
         // The second rollout has nothing but a number: its kind leaves empty parentheses and its
         // state leaves a trailing space.
         hv::cmd::print_change_set_merge(ctx, json(R"({"revision": 41, "rollouts": [
             {"number": 5, "agent_kind": "telegraf", "state": "running"}, {"number": 6}]})"),
                                         json(R"({"number": 12})"));
       },
       "merged CS-12 as r41\nrollout RO-5 (telegraf) running\nrollout RO-6 () \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.print), c.text) << c.name;
}

TEST(ChangeSetPrinters, JsonModePrintsTheAnswerAlone) {
  // Has no member that the text layouts need beyond `number`, and a nested value they would not
  // show, so text output could not match by chance.
  const Json answer = json(R"({"number": 12, "z": [1, {"b": 2, "a": 1}]})");
  // Its number 99 must not turn up in the output; in JSON mode the change set passed beside the
  // answer is ignored.
  const Json other = json(R"({"number": 99})");
  const std::string pretty = hv::core::to_pretty_json(answer) + "\n";
  // The same answer goes to all seven printers. The links, the verdict and the revision given here
  // belong to the text form and must be missing from the output.
  const std::function<void(const CommandContext&)> printers[] = {
      [&](auto& ctx) { hv::cmd::print_revision_log(ctx, answer, true); },
      [&](auto& ctx) { hv::cmd::print_change_set_list(ctx, answer); },
      [&](auto& ctx) { hv::cmd::print_change_set_validation(ctx, answer, false); },
      [&](auto& ctx) { hv::cmd::print_change_set_submitted(ctx, answer, "link"); },
      [&](auto& ctx) { hv::cmd::print_change_set_review(ctx, answer, other); },
      [&](auto& ctx) { hv::cmd::print_change_set_merge(ctx, answer, other); },
      [&](auto& ctx) { hv::cmd::print_change_set_revert(ctx, answer, 3, "link"); },
  };
  for (const auto& print : printers) {
    // True selects JSON mode; a new Capture per printer keeps the outputs apart.
    Capture cap(true);
    print(cap.ctx);
    EXPECT_EQ(cap.text(), pretty);
  }
}

TEST(ChangeSetPrinters, WriteFailureIsTheError) {
  Capture cap;
  // Closed before printing, so even the heading line of an empty list cannot be written and the
  // printer has to report it by throwing.
  cap.close_stdout();
  EXPECT_THROW(hv::cmd::print_change_set_list(cap.ctx, json("{}")), hv::IoError);
}

TEST(ChangeSetDetail, MinimalViewIsNineLines) {
  // The empty requirements and reviews arrays must not open a block. The title is missing, which
  // leaves a space after "CS-12", while the base shows "rnull".
  EXPECT_EQ(hv::cmd::render_change_set_detail(json(R"({"number": 12, "requirements": []})"),
                                              json(R"({"items": []})"), "https://hv.example/delivery/changes/12"),
            "change set:   CS-12 \n"
            "state:        -\n"
            "external ref: -\n"
            "author:       -\n"
            "base:         rnull\n"
            "files:        -\n"
            "validated:    -\n"
            "approved:     -\n"
            "link:         https://hv.example/delivery/changes/12\n");
}

TEST(ChangeSetDetail, AllBlocks) {
  // The requirements cover one branch each: a team that beats the pattern with a non-string
  // approver to skip, a pattern with "true" as a string, a team of the wrong type, and an element
  // that is no object.
  Json record = with_diagnostics(R"({
      "number": 12, "title": "tune cpu", "state": "open", "external_ref": "CHG-1", "author": "ana",
      "base_revision": 40, "files_changed": 2, "validated": false, "approved": true,
      "requirements": [
        {"rule": "four_eyes", "team": "ops", "pattern": "core-*", "satisfied": true,
         "satisfied_by": ["ana", "bo", 5], "reason": "needs one"},
        {"rule": "owners", "pattern": "core-*", "satisfied": "true", "satisfied_by": [], "reason": "owner team"},
        {"rule": "plain", "team": 3, "reason": "r"},
        7]})");
  // Reviews come in a document of their own, as they are not part of the record. The second one
  // lacks its teams, time and comment.
  const Json reviews = json(R"({"items": [
      {"reviewer": "bo", "decision": "approve", "current": true, "acting_teams": ["ops"],
       "created_at": "2024-05-01T10:20:30Z", "comment": "ok"},
      {"reviewer": "cy", "decision": "comment", "current": false}]})");
  // The record has no `impact`, so the requirements follow the validation directly.
  EXPECT_EQ(hv::cmd::render_change_set_detail(record, reviews, "L"),
            "change set:   CS-12 tune cpu\n"
            "state:        open\n"
            "external ref: CHG-1\n"
            "author:       ana\n"
            "base:         r40\n"
            "files:        2\n"
            "validated:    no\n"
            "approved:     yes\n"
            "link:         L\n"
            "\n"
            "validation:\n"
            "  error [schema] layers/web.toml:3: bad key (spec.schema)\n"
            "  warning [spec] unused (layer.unused)\n"
            "\n"
            "requirements:\n"
            "  [x] four_eyes (ops): needs one \xe2\x80\x94 approved by ana, bo\n"
            "  [ ] owners (core-*): owner team\n"
            "  [ ] plain: r\n"
            "  [ ] : \n"
            "\n"
            "reviews:\n"
            "  REVIEWER  DECISION  CURRENT  AS   AT                    COMMENT\n"
            "  bo        approve   yes      ops  2024-05-01T10:20:30Z  ok\n"
            "  cy        comment   no       -    -                     -\n");
}

TEST(ChangeSetDetail, ImpactBlockIndentsTheSummary) {
  // One group of three agents, enough for the summary to hold a count, an empty line and a table.
  const Json record = json(R"({"number": 1, "impact": {
      "agents_changed": 3, "groups": [{"key": {"owner": "ops"}, "count": 3}]}})");
  const std::string text = hv::cmd::render_change_set_detail(record, json("{}"), "L");
  // Cutting at "link:" leaves out the eight lines above it. The empty line inside the summary is
  // indented too and becomes two spaces, unlike the bare blank line before the heading.
  EXPECT_EQ(text.substr(text.find("link:")),
            "link:         L\n"
            "\n"
            "impact:\n"
            "  agents changed: 3\n"
            "  \n"
            "  OWNER  AGENTS\n"
            "  ops    3\n");
  // A summary of nothing leaves the heading alone; an impact that is no object, no block.
  const std::string empty = hv::cmd::render_change_set_detail(json(R"({"impact": {}})"), json("{}"), "L");
  EXPECT_EQ(empty.substr(empty.find("link:")), "link:         L\n\nimpact:\n");
  const std::string none = hv::cmd::render_change_set_detail(json(R"({"impact": [1]})"), json("{}"), "L");
  // Here `impact` is an array, so the text ends after the link line.
  EXPECT_EQ(none.substr(none.find("link:")), "link:         L\n");
}

}  // namespace

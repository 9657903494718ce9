/*
 * Turns JSON answers about change sets and revisions into terminal text. The print functions hand
 * print_answer the answer and a lambda that builds the text, the list goes through print_list and
 * a ListView, and the render functions return a string without needing a context. Members are read
 * leniently, so an incomplete answer still prints. The helper chosen decides how a gap looks: "-"
 * from cell_from_item, "null" from json_text_of, nothing from string_of.
 */
#include "changeset/changeset_print.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "hv/cmd/input.hpp"
#include "preview/preview_print.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;
using namespace output_detail;

namespace {

constexpr std::string_view kEmDash = "\xe2\x80\x94";  // "—"

// Pairs each heading with the review member shown below it; the order here is the column order. A
// review that lacks a member gets "-" in that cell.
constexpr std::array<ColumnSpec, 6> kReviewColumns = {{
    {"REVIEWER", "reviewer"},
    {"DECISION", "decision"},
    {"CURRENT", "current"},
    {"AS", "acting_teams"},
    {"AT", "created_at"},
    {"COMMENT", "comment"},
}};

// One line per readable diagnostic of record.validation.diagnostics, each behind `indent`.
std::string diagnostic_lines(const Json& record, std::string_view indent) {
  std::string out;
  // A record without `validation`, or one that is null, yields no lines. Elements that do not read
  // as a diagnostic are dropped, for example one that has a level and a severity but no code or
  // message.
  for (const hv::core::Diagnostic& d : diagnostics_from_json(member(member(record, "validation"), "diagnostics"))) {
    out += indent;
    out += display_diagnostic_line(d);
    out += '\n';
  }
  return out;
}

// Every line of `text` behind two spaces. Lines end at "\n" (a "\r" before it goes too); a
// last piece without a line end counts only when it is not empty.
std::string indent_lines(std::string_view text) {
  std::string out;
  // Example: "a\r\n\nb" becomes "  a\n  \n  b\n"; an empty line inside the text still gets its two
  // spaces.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
    // The exit for a last line without "\n". Without it nl + 1 would wrap to 0, nothing would be
    // removed and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Builds a checkbox line such as "  [x] four_eyes (ops): needs one", followed by the approvers if
// there are some. An element that is no object still gives a line, "  [ ] : ".
std::string requirement_line(const Json& requirement) {
  std::string holder;
  // The team wins when both team and pattern are present. A team that is not a string falls
  // through to the pattern, and with neither the parentheses are left out.
  if (member(requirement, "team").is_string()) {
    holder = " (" + string_of(requirement, "team") + ")";
  } else if (member(requirement, "pattern").is_string()) {
    holder = " (" + string_of(requirement, "pattern") + ")";
  }
  std::string approvers;
  const Json& by = member(requirement, "satisfied_by");
  if (by.is_array()) {
    for (const Json& name : by) {
      // Skipped before the separator is added, so ["ana", "bo", 5] reads "ana, bo" with no
      // trailing comma.
      if (!name.is_string()) continue;
      if (!approvers.empty()) approvers += ", ";
      approvers += string_text(name);
    }
  }
  if (!approvers.empty()) approvers = " " + std::string(kEmDash) + " approved by " + approvers;
  // Compared with the JSON boolean, so the string "true" or a missing member leaves the box empty.
  const bool satisfied = member(requirement, "satisfied") == Json(true);
  return "  [" + std::string(satisfied ? "x" : " ") + "] " + string_of(requirement, "rule") + holder + ": " +
         string_of(requirement, "reason") + approvers + "\n";
}

}  // namespace

void print_revision_log(const CommandContext& ctx, const Json& answer, bool with_path) {
  print_answer(ctx, answer, [&] {
    std::vector<std::string> headers = {"REVISION", "CREATED", "AUTHOR", "CHANGE SET"};
    // CHANGE goes in before MESSAGE here and in the rows below; both places must test with_path
    // alike or the cells slide under the wrong headings.
    if (with_path) headers.emplace_back("CHANGE");
    headers.emplace_back("MESSAGE");
    std::vector<std::vector<std::string>> rows;
    const Json& items = member(answer, "items");
    // An answer without an `items` array prints the heading line alone.
    if (items.is_array()) {
      for (const Json& item : items) {
        // Holds a value just for integers that fit a signed 64-bit number; null, "42", 42.0 and
        // 9223372036854775808 all end as "-".
        const auto change_set = integer_of(item, "change_set");
        std::vector<std::string> row = {
            "r" + json_text_of(item, "revision"),
            time_cell_from_item(item, "created_at"),
            cell_from_item(item, "created_by"),
            change_set ? "CS-" + std::to_string(*change_set) : std::string("-"),
        };
        if (with_path) row.push_back(cell_from_item(item, "change"));
        row.push_back(cell_from_item(item, "message"));
        rows.push_back(std::move(row));
      }
    }
    return render_table(headers, rows);
  });
}

// The verdict comes from the caller's `passed` and is not read from the record, so the two must be
// kept in step by the caller.
std::string render_change_set_validation(const Json& record, bool passed) {
  return diagnostic_lines(record, "") + "CS-" + json_text_of(record, "number") + ": validation " +
         (passed ? "passed" : "failed") + "\n";
}

void print_change_set_validation(const CommandContext& ctx, const Json& record, bool passed) {
  print_answer(ctx, record, [&] { return render_change_set_validation(record, passed); });
}

void print_change_set_submitted(const CommandContext& ctx, const Json& record, const std::string& web_link) {
  print_answer(ctx, record, [&] {
    // Needs the JSON boolean true; a string such as "yes" adds no ", approved".
    const bool approved = member(record, "approved") == Json(true);
    return diagnostic_lines(record, "") + "CS-" + json_text_of(record, "number") + " " +
           string_of(record, "state") + (approved ? ", approved" : "") + "\n" + web_link + "\n";
  });
}

// The last argument names the seven members that the row lambda reads. A new column therefore
// touches three places: the headings, the cells and that list.
ListView change_set_list_view() {
  return ListView::of_rows({"CHANGE SET", "STATE", "APPROVED", "VALIDATED", "AUTHOR", "BASE", "TITLE"},
                           [](const Json& cs) -> std::vector<std::string> {
                             // The "CS-" and "r" prefixes are added before the value is known, so
                             // a row without a base revision shows "rnull" where the other columns
                             // show "-".
                             return {"CS-" + json_text_of(cs, "number"),
                                     cell_from_item(cs, "state"),
                                     cell_from_item(cs, "approved"),
                                     cell_from_item(cs, "validated"),
                                     cell_from_item(cs, "author"),
                                     "r" + json_text_of(cs, "base_revision"),
                                     cell_from_item(cs, "title")};
                           },
                           {"approved", "author", "base_revision", "number", "state", "title", "validated"});
}

void print_change_set_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, change_set_list_view());
}

// Nine fixed lines come first. The blocks after them are optional, and each brings its own leading
// blank line, so a block that is left out leaves no gap.
std::string render_change_set_detail(const Json& record, const Json& reviews, const std::string& web_link) {
  std::string out = render_key_value_lines({
      {"change set", "CS-" + json_text_of(record, "number") + " " + string_of(record, "title")},
      {"state", cell_from_item(record, "state")},
      {"external ref", cell_from_item(record, "external_ref")},
      {"author", cell_from_item(record, "author")},
      {"base", "r" + json_text_of(record, "base_revision")},
      {"files", cell_from_item(record, "files_changed")},
      {"validated", cell_from_item(record, "validated")},
      {"approved", cell_from_item(record, "approved")},
      {"link", web_link},
  });

  const std::string diagnostics = diagnostic_lines(record, "  ");
  // The block hangs on readable diagnostics, not on validation.ok; a failed validation without
  // them shows no heading.
  if (!diagnostics.empty()) out += "\nvalidation:\n" + diagnostics;

  const Json& impact = member(record, "impact");
  // An empty object still prints the heading, because the test is for the type and not for
  // content.
  if (impact.is_object()) out += "\nimpact:\n" + indent_lines(render_impact_summary(impact, {}));

  const Json& requirements = member(record, "requirements");
  if (requirements.is_array() && !requirements.empty()) {
    out += "\nrequirements:\n";
    for (const Json& r : requirements) out += requirement_line(r);
  }

  const Json& items = member(reviews, "items");
  if (items.is_array() && !items.empty()) {
    out += "\nreviews:\n" + indent_lines(render_items_table(items, kReviewColumns));
  }
  return out;
}

void print_change_set_review(const CommandContext& ctx, const Json& answer, const Json& change_set) {
  print_answer(ctx, answer, [&] {
    // The number is taken from the change set, since a `number` in the review answer does not name
    // it.
    return string_of(answer, "decision") + " CS-" + json_text_of(change_set, "number") + " as " +
           cell_from_item(answer, "acting_teams") + "\n";
  });
}

void print_change_set_merge(const CommandContext& ctx, const Json& answer, const Json& change_set) {
  print_answer(ctx, answer, [&] {
    // Two sources meet here: the change set gives its number, the merge answer gives the new
    // revision.
    std::string out =
        "merged CS-" + json_text_of(change_set, "number") + " as r" + json_text_of(answer, "revision") + "\n";
    const Json& rollouts = member(answer, "rollouts");
    if (rollouts.is_array()) {
      for (const Json& r : rollouts) {
        out += "rollout RO-" + json_text_of(r, "number") + " (" + string_of(r, "agent_kind") + ") " +
               string_of(r, "state") + "\n";
      }
    }
    return out;
  });
}

void print_change_set_revert(const CommandContext& ctx, const Json& record, std::uint64_t revision,
                             const std::string& web_link) {
  print_answer(ctx, record, [&] {
    // The reverted revision is the caller's argument; the record describes the new draft, its
    // number and its file count.
    return "CS-" + json_text_of(record, "number") + " draft reverting r" + std::to_string(revision) + ": " +
           json_text_of(record, "files_changed") + " file(s)\n" + web_link + "\n";
  });
}

}  // namespace hv::cmd

/*
 * Turns the JSON answers about rollouts, pins and releases into tables, key/value lines and
 * one-line messages. The rollout and pin lists hand print_list a view made of headers, a row
 * function and the members it reads; the other answers go to print_answer with a lambda that
 * builds the text. Small helpers each make one cell and cope with missing or wrongly typed
 * members. The list and one-line views write a missing number as "null", whereas the detail view
 * writes a dash.
 */
#include "rollout/printers.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "hv/cmd/api/request.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/json.hpp"
#include "hv/core/selector.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;
using namespace output_detail;

namespace {

// The arrow is spelled as its UTF-8 bytes. The space after \x92 also ends the escape, since a hex
// digit in that place would be read as part of it.
constexpr std::string_view kArrow = " \xe2\x86\x92 ";  // " → "

constexpr std::array<ColumnSpec, 4> kReleaseColumns = {{
    {"AGENT KIND", "agent_kind"},
    {"REVISION", "revision"},
    {"ROLLOUT", "rollout_id"},
    {"SET", "set_at"},
}};

// Serves the list and the started line. A missing revision comes out as "null", so {"to_revision":
// 9} gives "rnull → r9"; the detail view takes revisions_view_text instead.
std::string revisions_text(const Json& rollout) {
  return "r" + json_text_of(rollout, "from_revision") + std::string(kArrow) + "r" +
         json_text_of(rollout, "to_revision");
}

// "{prefix}{number}" for a JSON integer, "-" for anything else (a missing number included), as
// the detail views show a reference.
std::string reference_text(std::string_view prefix, const Json& number) {
  // The text "4", the fraction 4.5 and null all yield no value here and end as the dash.
  const std::optional<std::int64_t> n = hv::core::json_int64(number);
  return n ? std::string(prefix) + std::to_string(*n) : std::string("-");
}

// The revisions of the detail view: "r{} → r{}", a missing revision "-".
std::string revisions_view_text(const Json& rollout) {
  return reference_text("r", member(rollout, "from_revision")) + std::string(kArrow) +
         reference_text("r", member(rollout, "to_revision"));
}

// Shows the name of the stage that current_stage points at. The index is checked before it is
// used: with two stages, 1 gives the second name, while 2, -1, null and 0.0 give "-".
std::string current_stage_cell(const Json& rollout) {
  const Json& stages = member(rollout, "stages");
  const auto index = integer_of(rollout, "current_stage");
  if (!stages.is_array() || !index || *index < 0 ||
      static_cast<std::uint64_t>(*index) >= stages.size()) {
    return "-";
  }
  return cell_from_item(stages[static_cast<std::size_t>(*index)], "name");
}

// Fixed notation with two decimals: 0.5 becomes "0.50" and 250 becomes "250.00". A very large
// double, such as 1e300, needs some three hundred characters, which is why a second pass exists.
std::string two_decimals(double value) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", value);
  // The length excludes the terminator, so 31 characters still fit the buffer and 32 would already
  // be cut.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, n);
  // The first call returned the full length, so the second can write everything. The extra
  // character holds the terminator and is cut off again by the resize.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.2f", value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives "name value/threshold verdict", such as "error_rate 0.50/1 ok". Only the measured value is
// forced to two decimals. An ok that is no boolean shows "?", so an unknown verdict reads neither
// as a pass nor as a breach.
std::string guardrail_text(const Json& guardrail) {
  const Json& value = member(guardrail, "value");
  const Json& ok = member(guardrail, "ok");
  return string_of(guardrail, "name") + " " +
         (value.is_number() ? two_decimals(value.get<double>()) : std::string("-")) + "/" +
         cell_text(member(guardrail, "threshold")) + " " +
         (ok.is_boolean() ? (ok.get<bool>() ? "ok" : "BREACHED") : "?");
}

std::string guardrails_cell(const Json& stage) {
  const Json& guardrails = member(stage, "guardrails");
  if (!guardrails.is_array() || guardrails.empty()) return "-";
  std::string out;
  for (const Json& g : guardrails) {
    // A guardrail's text is never empty, as it contains at least the slash, so an empty string
    // here means that this is the first one.
    if (!out.empty()) out += "; ";
    out += guardrail_text(g);
  }
  return out;
}

// Agent counts fall back to 0 and not to a dash: a stage with 3 applied agents and no total reads
// "3/0".
std::string stages_table(const Json& stages) {
  std::vector<std::vector<std::string>> rows;
  for (const Json& stage : stages) {
    rows.push_back({
        cell_text(member(stage, "idx")),
        cell_from_item(stage, "name"),
        cell_from_item(stage, "state"),
        std::to_string(integer_of(stage, "agents_applied").value_or(0)) + "/" +
            std::to_string(integer_of(stage, "agents_total").value_or(0)),
        cell_from_item(stage, "bake_time"),
        guardrails_cell(stage),
    });
  }
  return render_table({"#", "STAGE", "STATE", "APPLIED", "BAKE", "GUARDRAILS"}, rows);
}

// An entry that is no integer keeps its place in the list: [3, null, 4.5] gives "CS-3, -, -".
std::string change_sets_text(const Json& rollout) {
  const Json& change_sets = member(rollout, "change_sets");
  if (!change_sets.is_array() || change_sets.empty()) return "-";
  std::string out;
  for (const Json& cs : change_sets) {
    if (!out.empty()) out += ", ";
    out += reference_text("CS-", cs);
  }
  return out;
}

// A string agent_id takes precedence, and the kinds and selector are then not shown. Without it
// both parts are printed, so a pin that has none of the three reads "- -".
std::string pin_target(const Json& pin) {
  const Json& agent = member(pin, "agent_id");
  if (agent.is_string()) return "agent " + display_text(agent.get_ref<const std::string&>());
  return cell_text(member(pin, "agent_kinds")) + " " + selector_cell_text(member(pin, "selector"));
}

}  // namespace

// The last list names the members that the row function and its helpers read, including stages and
// current_stage for the STAGE cell. A new column needs its member there as well.
ListView rollout_list_view() {
  return ListView::of_rows({"ROLLOUT", "AGENT KIND", "STATE", "REVISIONS", "STAGE", "CREATED"},
                           [](const Json& r) -> std::vector<std::string> {
                             return {"RO-" + json_text_of(r, "number"),
                                     cell_from_item(r, "agent_kind"),
                                     cell_from_item(r, "state"),
                                     revisions_text(r),
                                     current_stage_cell(r),
                                     time_cell_from_item(r, "created_at")};
                           },
                           {"agent_kind", "created_at", "current_stage", "from_revision", "number", "stages", "state",
                            "to_revision"});
}

void print_rollout_list(const CommandContext& ctx, const ListSource& list) { print_list(ctx, list, rollout_list_view()); }

void print_rollout_started(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    return "started RO-" + json_text_of(answer, "number") + " (" +
           cell_from_item(answer, "agent_kind") + ") " + revisions_text(answer) + "\n";
  });
}

void print_rollout_state(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    return "RO-" + json_text_of(answer, "number") + ": " + cell_from_item(answer, "state") + "\n";
  });
}

std::string render_rollout_detail(const Json& rollout) {
  std::string state = cell_from_item(rollout, "state");
  // Only a string is appended, so a null reason leaves the bare state.
  if (member(rollout, "halt_reason").is_string()) state += ": " + string_of(rollout, "halt_reason");
  std::string out = render_key_value_lines({
      {"rollout", reference_text("RO-", member(rollout, "number")) + " " + cell_from_item(rollout, "agent_kind")},
      {"state", state},
      {"revisions", revisions_view_text(rollout)},
      {"change sets", change_sets_text(rollout)},
      {"policy", cell_from_item(rollout, "policy")},
      {"created", time_cell_from_item(rollout, "created_at") + " by " +
                      cell_from_item(rollout, "created_by")},
  });
  const Json& stages = member(rollout, "stages");
  // An empty array counts as no stages, which keeps a blank line and a table without rows out of
  // the text.
  if (stages.is_array() && !stages.empty()) {
    out += "\n";
    out += stages_table(stages);
  }
  return out;
}

void print_rollout_detail(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] { return render_rollout_detail(answer); });
}

// The selector is parsed only to learn whether it is valid and whether it is empty; the text comes
// from the JSON as received. Emptiness is judged after parsing, so {"matchLabels": {},
// "matchExpressions": []} also reads "(all hosts)".
std::string selector_cell_text(const Json& selector) {
  try {
    const hv::core::Selector parsed = hv::core::parse_selector_toml(selector);
    if (parsed.empty()) return "(all hosts)";
  } catch (const hv::Error&) {
    return cell_text(selector);
  }
  return hv::core::to_compact_json(selector);
}

// agent_id, agent_kinds and selector have no column of their own but are listed as members,
// because pin_target chooses among them.
ListView pin_list_view() {
  return ListView::of_rows({"ID", "REVISION", "TARGET", "AGENTS", "ACTIVE", "FROM", "UNTIL", "REASON"},
                           [](const Json& pin) -> std::vector<std::string> {
                             return {cell_from_item(pin, "id"),
                                     "r" + json_text_of(pin, "revision"),
                                     pin_target(pin),
                                     cell_text(member(pin, "agents")),
                                     cell_text(member(pin, "active_now")),
                                     time_cell_from_item(pin, "starts_at"),
                                     time_cell_from_item(pin, "expires_at"),
                                     cell_from_item(pin, "reason")};
                           },
                           {"active_now", "agent_id", "agent_kinds", "agents", "expires_at", "id", "reason", "revision",
                            "selector", "starts_at"});
}

void print_pin_list(const CommandContext& ctx, const ListSource& list) { print_list(ctx, list, pin_list_view()); }

void print_pin_created(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] {
    return "pin " + cell_from_item(answer, "id") + " to r" + json_text_of(answer, "revision") +
           ": " + cell_text(member(answer, "agents")) + " agent(s)\n";
  });
}

void print_release_list(const CommandContext& ctx, const ListSource& list) {
  print_list(ctx, list, ListView::of_columns(kReleaseColumns));
}

// Encoding keeps an identifier with a slash from adding a path segment: "a+b/c" becomes
// "a%2Bb%2Fc".
std::string rollout_path(std::string_view id) { return "/api/v1/rollouts/" + encode_path_segment(id); }

}  // namespace hv::cmd

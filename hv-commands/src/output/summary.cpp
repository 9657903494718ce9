/*
 * Builds the text of a run and of its effect as strings, leaving the printing to the caller.
 * render_run_summary writes the run's own lines and appends render_effect_summary, which picks one
 * of two layouts by the type of "targets". Both layouts start with a fixed block of key/value
 * lines and add the sections for changes, dropped records or problems only when the answer has
 * them. Missing or mistyped members become "-" or an empty text, so a partial answer still
 * renders.
 */
#include "output/summary.hpp"

#include "hv/cmd/api/request.hpp"
#include "hv/cmd/output/table.hpp"
#include "values.hpp"

namespace hv::cmd {

using hv::core::Json;
using namespace output_detail;

namespace {

std::string of_text(const Json& value, std::string_view a, std::string_view b) {
  return cell_from_item(value, a) + " of " + cell_from_item(value, b);
}

// Takes the outer effect as well as its "targets", because the agent counts sit beside "targets"
// and not inside it.
std::string target_set_effect(const Json& effect, const Json& targets) {
  std::string out = render_key_value_lines({
      {"target set", cell_from_item(targets, "set")},
      {"targets", cell_from_item(targets, "count")},
      {"added", cell_from_item(targets, "added")},
      {"removed", cell_from_item(targets, "removed")},
      {"changed", cell_from_item(targets, "changed")},
      {"version written", cell_from_item(targets, "version")},
      {"agents changed", of_text(effect, "agents_changed", "agents_total")},
  });
  const Json& changes = member(targets, "changes");
  if (changes.is_array()) {
    for (const Json& change : changes) {
      // string_of gives "" for anything but a string, so the change {"key": 1} still takes a line,
      // made of three spaces.
      out += "  " + string_of(change, "change") + " " + string_of(change, "key") + "\n";
    }
  }
  // The count decides whether the section appears, not the list. It must be a JSON integer above
  // 0, so 0 and 2.0 hide the section even when "dropped" has records. The heading shows the count
  // as sent, which may differ from the number of lines below it.
  if (auto dropped = positive_count_of(targets, "dropped_count")) {
    out += "dropped records (" + std::to_string(*dropped) + "):\n";
    const Json& records = member(targets, "dropped");
    if (records.is_array()) {
      for (const Json& record : records) out += "  " + string_text(record) + "\n";
    }
  }
  return out;
}

// Joins the changes of one host in label name order. A side that is not a string is drawn as an en
// dash, so a label that has only an "after" reads as a dash, the arrow and the new value. Labels
// that are no object give "", which leaves the host's line ending after the colon.
std::string label_change_text(const Json& labels) {
  if (!labels.is_object()) return "";
  auto side = [](const Json& change, std::string_view key) {
    const Json& v = member(change, key);
    return v.is_string() ? display_text(v.get_ref<const std::string&>())
                         : std::string("\xe2\x80\x93");  // en dash
  };
  std::string out;
  for (auto it = labels.begin(); it != labels.end(); ++it) {
    if (!out.empty()) out += ", ";
    out += display_text(it.key());
    out += ": ";
    out += side(it.value(), "before");
    out += " \xe2\x86\x92 ";  // right arrow
    out += side(it.value(), "after");
  }
  return out;
}

std::string records_effect(const Json& effect) {
  std::string out = render_key_value_lines({
      {"records", cell_from_item(effect, "records")},
      {"matched", cell_from_item(effect, "matched")},
      {"hosts created", cell_from_item(effect, "hosts_created")},
      {"hosts changed", cell_from_item(effect, "hosts_changed")},
      {"hosts losing labels", cell_from_item(effect, "hosts_losing_labels")},
      {"agents changed", of_text(effect, "agents_changed", "agents_total")},
      {"keys changed", cell_from_item(effect, "keys_changed")},
      {"sensitive keys", cell_from_item(effect, "sensitive_keys")},
      {"members added", cell_from_item(effect, "members_added")},
      {"members removed", cell_from_item(effect, "members_removed")},
      {"members pending", cell_from_item(effect, "members_pending")},
  });
  const Json& changes = member(effect, "changes");
  if (changes.is_array()) {
    for (const Json& change : changes) {
      out += "  " + string_of(change, "host");
      // Compared with the JSON value true, so a missing member, a number or the string "true" does
      // not mark the host as created.
      if (member(change, "created") == Json(true)) out += " (created)";
      out += ": " + label_change_text(member(change, "labels")) + "\n";
    }
  }
  const Json& members = member(effect, "member_changes");
  if (members.is_array()) {
    for (const Json& m : members) {
      out += "  " + string_of(m, "change") + " " + string_of(m, "user") + " " +
             string_of(m, "team") + "\n";
    }
  }
  // Gated by the count like the dropped records: a problem_count of 3 with one listed problem
  // prints "problems (3):" and a single line.
  if (auto problems = positive_count_of(effect, "problem_count")) {
    out += "\nproblems (" + std::to_string(*problems) + "):\n";
    const Json& list = member(effect, "problems");
    if (list.is_array()) {
      for (const Json& p : list) {
        out += "  " + string_of(p, "code") + " " + string_of(p, "key") + ": " +
               string_of(p, "detail") + "\n";
      }
    }
  }
  return out;
}

}  // namespace

std::string render_effect_summary(const Json& effect) {
  // A "targets" that is missing or an array selects the records layout, so the type is tested and
  // not mere presence.
  const Json& targets = member(effect, "targets");
  if (targets.is_object()) return target_set_effect(effect, targets);
  return records_effect(effect);
}

std::string render_run_summary(const Json& run) {
  std::string out = render_key_value_lines({
      {"run", cell_from_item(run, "id")},
      {"state", cell_from_item(run, "state")},
      {"error", cell_from_item(run, "error")},
      {"exceeded", cell_from_item(run, "exceeded")},
      {"approver", cell_from_item(run, "approver")},
      {"created", cell_from_item(run, "created_at")},
  });
  // A run without "effect" passes null here, which renders as the records block with "-" for each
  // value.
  out += render_effect_summary(member(run, "effect"));
  return out;
}

std::string connection_path(std::string_view name) {
  // Encoding keeps a "/" in the name from starting a new segment: "a b/c" becomes "a%20b%2Fc".
  return "/api/v1/connections/" + encode_path_segment(name);
}

}  // namespace hv::cmd

/*
 * Builds the text that the preview commands print from the platform's JSON answers. The print
 * functions hand print_answer a callback that returns the finished text. Explain answers are first
 * turned into entries and sources, which hv::spec::render_explain_text lays out, while the
 * validation and impact texts are appended piece by piece to one string here. Members are read
 * with a check of their type or a fallback, so a partial or mistyped answer loses a detail instead
 * of stopping the output.
 */
#include "preview/preview_print.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "hv/cmd/handler_values.hpp"
#include "hv/cmd/input.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/changes.hpp"
#include "hv/core/text.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;
using output_detail::integer_of;
using output_detail::member;
using output_detail::print_answer;
using output_detail::string_of;  // escaped text of a string member, else ""

namespace {

// The member's text when it is a string, kept as the answer gives it.
std::optional<std::string> raw_string_of(const Json& value, std::string_view key) {
  // The type test guards the conversion: a member holding 3 gives nullopt. Unlike string_of,
  // nothing is escaped here, so the result suits comparing and storing rather than direct
  // printing.
  const Json& m = member(value, key);
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}

// A copy of the member unless it is missing or null.
std::optional<Json> value_of(const Json& value, std::string_view key) {
  // Only null counts as absent, so false, 0 and an empty text are kept as real values. Returning a
  // copy lets the result outlive the answer.
  const Json& m = member(value, key);
  if (m.is_null()) return std::nullopt;
  return m;
}


}  // namespace

// Only the first slash splits. For "Layer/a/B" `slash` is 5, so "Layer" is lower-cased and "a/B"
// keeps both its slash and its capital.
std::string object_origin_text(std::string_view object) {
  const std::size_t slash = object.find('/');
  if (slash == std::string_view::npos) return hv::core::to_lower_full(object) + ":";
  std::string out = hv::core::to_lower_full(object.substr(0, slash));
  out += ':';
  out += object.substr(slash + 1);
  return out;
}

ExplainSource parse_explain_source(const Json& value) {
  ExplainSource source;

  // A fraction such as 2.5, the text "5" or 9223372036854775808, one past the signed maximum,
  // leaves the precedence unset.
  source.precedence = hv::core::json_int64(member(value, "precedence"));

  source.file = raw_string_of(value, "file").value_or(std::string());
  source.template_name = raw_string_of(value, "template");
  source.template_file = raw_string_of(value, "template_file");
  source.use = raw_string_of(value, "use");

  const std::string object = raw_string_of(value, "object").value_or(std::string());
  // Both texts are needed for the template form: template "nginx", use "web" and object
  // "Layer/base-linux" give "template:nginx(web)@layer:base-linux". With only one of them the
  // origin is the object's alone, yet the field that was present stays set.
  if (source.template_name && source.use) {
    source.origin = "template:" + *source.template_name + "(" + *source.use + ")@" + object_origin_text(object);
  } else {
    source.origin = object_origin_text(object);
  }

  // Elements that are not texts are skipped and the order is kept, so ["a", 1, "b"] gives a and b.
  if (const Json& sets = member(value, "target_sets"); sets.is_array()) {
    for (const Json& set : sets) {
      if (set.is_string()) source.target_sets.push_back(set.get<std::string>());
    }
  }

  // "set" and "absent" are how every plain value was applied: nothing worth showing.
  if (auto directive = raw_string_of(value, "directive"); directive && *directive != "set" && *directive != "absent") {
    source.directive = std::move(directive);
  }

  source.value = value_of(value, "value");
  return source;
}

// Every item yields a row, even a malformed one: the bare number 7 becomes an entry with an empty
// path, no value and no sources. Row positions therefore match those in the answer.
std::vector<ExplainEntry> explain_entries(const Json& answer) {
  std::vector<ExplainEntry> entries;
  const Json& items = member(answer, "entries");
  if (!items.is_array()) return entries;
  entries.reserve(items.size());
  for (const Json& item : items) {
    ExplainEntry entry;
    entry.path = raw_string_of(item, "path").value_or(std::string());
    entry.value = value_of(item, "value");
    // The winner must be pushed before the overridden sources, since readers of the entry expect
    // it first. When it is null the list starts with the first overridden source, so index 0 alone
    // does not prove that there was a winner.
    if (const Json& winner = member(item, "winner"); !winner.is_null()) {
      entry.sources.push_back(parse_explain_source(winner));
    }
    if (const Json& overridden = member(item, "overridden"); overridden.is_array()) {
      for (const Json& source : overridden) entry.sources.push_back(parse_explain_source(source));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string render_impact_summary(const Json& answer, const std::vector<std::string>& keys) {
  std::string out;

  // The order here is the order of the printed lines, whatever the order in the answer.
  static constexpr std::pair<std::string_view, std::string_view> kCounts[] = {
      {"agents_changed", "agents changed"},
      {"agents_render_error", "render errors"},
      {"distinct_artifacts", "distinct artifacts"},
      {"by_kind", "by kind"},
  };
  std::vector<KeyValue> counts;
  for (const auto& [name, label] : kCounts) {
    const Json& value = member(answer, name);
    // A count of 0 is still printed; only a missing or null one drops its line.
    if (!value.is_null()) counts.emplace_back(std::string(label), cell_text(value));
  }
  out += render_key_value_lines(counts);

  if (const Json& groups = member(answer, "groups"); groups.is_array() && !groups.empty()) {
    std::vector<std::string> columns = keys;
    // Without group-by keys the columns come from the first group alone. A member that appears
    // only in a later group's key gets no column, and one that a later group lacks shows as "-".
    if (columns.empty()) {
      const Json& first_key = member(groups.front(), "key");
      if (first_key.is_object()) {
        for (auto it = first_key.begin(); it != first_key.end(); ++it) columns.push_back(it.key());
      }
    }
    std::vector<std::string> headers;
    headers.reserve(columns.size() + 1);
    // Only the header is upper-cased, which may lengthen it ("straße" becomes "STRASSE").
    // `columns` keeps the original spelling because the cells are looked up by it.
    for (const std::string& column : columns) headers.push_back(hv::core::to_upper_full(column));
    headers.emplace_back("AGENTS");

    std::vector<std::vector<std::string>> rows;
    rows.reserve(groups.size());
    for (const Json& group : groups) {
      const Json& key = member(group, "key");
      std::vector<std::string> row;
      row.reserve(headers.size());
      // Columns name members of the key as they are: no JSON-pointer reading.
      for (const std::string& column : columns) row.push_back(cell_text(member(key, column)));
      // A present "count" wins even when it is null.
      if (group.is_object() && group.contains("count")) {
        row.push_back(cell_from_item(group, "count"));
      } else {
        row.push_back(cell_from_item(group, "agents"));
      }
      rows.push_back(std::move(row));
    }
    // Added even when no count line precedes the table, so such a text begins with an empty line.
    out += '\n';
    out += render_table(headers, rows);
  }

  if (const Json& requirements = member(answer, "requirements");
      requirements.is_array() && !requirements.empty()) {
    out += "\nrequirements:\n";
    for (const Json& requirement : requirements) {
      out += "  ";
      out += string_of(requirement, "rule");
      // Tested separately because string_of gives "" for a null team, which would leave a dangling
      // " team ".
      if (member(requirement, "team").is_string()) {
        out += " team ";
        out += string_of(requirement, "team");
      }
      // Compared with the JSON value true, so the text "true" does not count.
      if (member(requirement, "four_eyes") == Json(true)) out += ", four eyes";
      if (member(requirement, "satisfied") == Json(true)) out += " (satisfied)";
      out += ": ";
      out += string_of(requirement, "reason");
      out += '\n';
    }
  }
  return out;
}

void print_validation_result(const CommandContext& ctx, const Json& answer, const std::vector<std::string>& selection,
                             bool ok) {
  print_answer(ctx, answer, [&] {
    const PathSelection selected(selection.begin(), selection.end());
    std::string out;
    std::uint64_t errors_elsewhere = 0;
    for (const hv::core::Diagnostic& d : diagnostics_from_json(member(answer, "diagnostics"))) {
      // A diagnostic without a file belongs to no path and is shown whatever the selection.
      // Outside the selection only errors are counted; warnings and infos vanish.
      if (!selected.empty() && d.file && !path_in_selection(*d.file, selected)) {
        if (d.severity == hv::core::Severity::Error) ++errors_elsewhere;
        continue;
      }
      out += display_diagnostic_line(d);
      out += '\n';
    }

    const Json& checked = member(answer, "checked");
    out += ok ? "ok" : "failed";
    out += ": ";
    // A value that is not an integer in range prints as 0, so the summary line always has both
    // numbers.
    out += std::to_string(integer_of(checked, "files").value_or(0));
    out += " file(s) changed, ";
    out += std::to_string(integer_of(checked, "artifacts").value_or(0));
    out += " artifact(s) rendered";
    std::string versions;
    // A flag rather than versions.empty(), because a first version that is an empty text must
    // still be followed by a separator.
    bool first = true;
    if (const Json& list = member(checked, "agent_versions"); list.is_array()) {
      for (const Json& version : list) {
        if (!version.is_string()) continue;
        if (!first) versions += ", ";
        first = false;
        versions += display_text(version.get_ref<const std::string&>());
      }
    }
    if (!versions.empty()) out += " for " + versions;
    if (errors_elsewhere > 0) out += "; " + std::to_string(errors_elsewhere) + " error(s) in other files";
    out += '\n';
    return out;
  });
}

void print_explain(const CommandContext& ctx, const Json& answer) {
  print_answer(ctx, answer, [&] { return hv::spec::render_explain_text(explain_entries(answer)); });
}

void print_impact(const CommandContext& ctx, const Json& answer, const std::vector<std::string>& keys) {
  print_answer(ctx, answer, [&] { return render_impact_summary(answer, keys); });
}

}  // namespace hv::cmd

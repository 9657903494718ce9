/*
 * Picks fields out of JSON items and shapes them into filters, version counts and table rows. The
 * tests on items share one strict string comparison, so a field of another type is a mismatch and
 * not an error. Version counts are read through version_group and then folded by
 * pick_most_common_group, starting from a best value that the caller supplies. The row builders
 * return cells only, so the caller's headings must follow the same column order.
 */
#include "hv/cmd/items.hpp"

#include <algorithm>
#include <limits>

#include "hv/cmd/output/table.hpp"
#include "output/values.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

using output_detail::member;

bool is_string_equal(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

constexpr auto& as_int64 = hv::core::json_int64;

}  // namespace

std::vector<Json> retain_items_of_kind(std::vector<Json> items, std::optional<hv::core::AgentKind> kind) {
  // No kind means no filter. With one, an item whose "kind" is not a string is removed as well.
  if (!kind) return items;
  const std::string_view text = hv::core::agent_kind_text(*kind);
  std::erase_if(items, [&](const Json& item) { return !is_string_equal(member(item, "kind"), text); });
  return items;
}

bool is_passed(const Json& item) { return is_string_equal(member(item, "result"), "passed"); }

bool has_action_id(std::string_view action_id, const Json& item) {
  return is_string_equal(member(item, "action_id"), action_id);
}

std::optional<std::string> agent_version_if_kind(hv::core::AgentKind kind, const Json& item) {
  // The kind is compared first, so the version of another agent kind is not returned.
  if (!is_string_equal(member(item, "agent_kind"), hv::core::agent_kind_text(kind))) return std::nullopt;
  const Json& version = member(item, "version");
  if (!version.is_string()) return std::nullopt;
  return version.get<std::string>();
}

namespace {

std::optional<VersionGroup> version_group(const Json& version, const Json& count) {
  // A missing or empty version rejects the whole group, whereas a count that does not read as an
  // integer keeps the group with a count of 0.
  if (!version.is_string() || version.get_ref<const std::string&>().empty()) return std::nullopt;
  return VersionGroup{as_int64(count).value_or(0), version.get<std::string>()};
}

}  // namespace

std::optional<VersionGroup> group_version_and_count(const Json& item) {
  // The version sits one level down here, under "key"; the summary form below has it at the top
  // level.
  return version_group(member(member(item, "key"), "version"), member(item, "count"));
}

std::optional<VersionGroup> summary_group_version_and_count(const Json& group) {
  return version_group(member(group, "version"), member(group, "count"));
}

VersionGroup pick_most_common_group(VersionGroup best, VersionGroup group) {
  if (group.count > best.count) return group;
  // A tie on count goes to the version that compares greater as text, so the outcome does not
  // depend on the order of the items. With 3 of "1.2" and 3 of "1.3", "1.3" is picked either way.
  if (group.count == best.count && group.version >= best.version) return group;
  return best;
}

VersionGroup pick_most_common_version(VersionGroup best, const Json& item) {
  auto group = group_version_and_count(item);
  // An item without a usable version leaves the best so far untouched.
  if (!group) return best;
  return pick_most_common_group(std::move(best), std::move(*group));
}

std::vector<std::vector<std::string>> collect_revision_log_rows(const std::vector<Json>& items, std::optional<std::string_view> path) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    std::vector<std::string> row;
    // The revision is written as JSON behind the letter, so the number 12 gives "r12".
    row.push_back("r" + hv::core::to_compact_json(member(item, "revision")));
    row.push_back(time_cell_from_item(item, "created_at"));
    row.push_back(cell_from_item(item, "created_by"));
    const auto change_set = as_int64(member(item, "change_set"));
    row.push_back(change_set ? "CS-" + std::to_string(*change_set) : "-");
    // This cell exists only when a path is given, which makes six cells instead of five. The
    // headings have to depend on the same condition.
    if (path) row.push_back(cell_from_item(item, "change"));
    row.push_back(cell_from_item(item, "message"));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::vector<std::string>> collect_registry_table_rows(const std::vector<RegistryEntry>& entries) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back({e.name, std::string(command_effect_text(e.effect)), e.about});
  return rows;
}

std::vector<std::vector<std::string>> collect_suite_test_rows(const std::vector<std::pair<Json, std::string>>& pairs) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(pairs.size());
  for (const auto& [test, entry] : pairs) {
    rows.push_back({cell_from_item(test, "name"), entry, cell_from_item(test, "owner"), cell_from_item(test, "path")});
  }
  return rows;
}

// Adds to what out already holds. An empty line still produces its two spaces and a newline.
void append_indented_lines(std::string& out, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    out += "  ";
    out += line;
    out += '\n';
  }
}

}  // namespace hv::cmd

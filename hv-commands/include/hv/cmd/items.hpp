// Operations on JSON items (objects from an answer's "items" or "groups"): filters, lookups,
// the version-group fold, and the row builders of a few tables.
//
// A member of an item that is not an object, or a missing member, reads as null. Text
// comparisons are exact byte comparisons. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/registry_types.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd {


// The items whose "kind" is the string of the kind's text, in order; all items when no kind
// is given.
std::vector<hv::core::Json> retain_items_of_kind(std::vector<hv::core::Json> items,
                                                 std::optional<hv::core::AgentKind> kind);
// Whether the item's "result" is the string "passed".
bool is_passed(const hv::core::Json& item);
// Whether the item's "action_id" is a string equal to `action_id`.
bool has_action_id(std::string_view action_id, const hv::core::Json& item);
// The item's "version" when its "agent_kind" is the kind's text and "version" is a string.
std::optional<std::string> agent_version_if_kind(hv::core::AgentKind kind, const hv::core::Json& item);

// A count of agents and the version they run.
struct VersionGroup {
  std::int64_t count = 0;
  std::string version;

  bool operator==(const VersionGroup&) const = default;
};

// The group of an item of an agents summary grouped by version: the non-empty string
// "key"."version", and "count" when it is an integer that fits 64 signed bits (else 0).
std::optional<VersionGroup> group_version_and_count(const hv::core::Json& item);
// The better of `best` and the item's group: the larger count, and on equal counts the
// version text that is greater or equal in byte order. An item without a group keeps `best`.
VersionGroup pick_most_common_version(VersionGroup best, const hv::core::Json& item);
// The group of one member of an agents summary's "groups" as the tool modules read it: the
// non-empty string "version" with "count" as above.
std::optional<VersionGroup> summary_group_version_and_count(const hv::core::Json& group);
// The better of two groups by the rule of pick_most_common_version.
VersionGroup pick_most_common_group(VersionGroup best, VersionGroup group);

// REVISION ("r" and the compact JSON of "revision"), CREATED, AUTHOR, CHANGE SET ("CS-" and
// the integer "change_set", else "-"), CHANGE (only when the log was asked for a path) and
// MESSAGE.
std::vector<std::vector<std::string>> collect_revision_log_rows(const std::vector<hv::core::Json>& items,
                                           std::optional<std::string_view> path);
// COMMAND, EFFECT, PURPOSE: name, effect word, about.
std::vector<std::vector<std::string>> collect_registry_table_rows(const std::vector<RegistryEntry>& entries);
// TEST, ENTRY, OWNER, PATH: the test item's "name", the suite entry's text, "owner", "path".
std::vector<std::vector<std::string>> collect_suite_test_rows(
    const std::vector<std::pair<hv::core::Json, std::string>>& pairs);
// Appends two spaces, the text and "\n" for each text.
void append_indented_lines(std::string& out, const std::vector<std::string>& lines);

}  // namespace hv::cmd

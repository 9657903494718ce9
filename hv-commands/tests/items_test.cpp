/*
 * Checks the helpers that filter JSON items from a response and turn them into table rows. Items
 * are looked at leniently: a missing field or one of the wrong type makes the item fail the
 * filter, or leaves a default or dash in its row, and does not raise an error. Version choice
 * works in two stages, where an item is first reduced to a count and a version and then compared
 * with the best group so far.
 */
#include "hv/cmd/items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/cmd/output/table.hpp"

namespace hv::cmd {
namespace {

using hv::core::AgentKind;
using hv::core::Json;

// Parses an array literal and copies its elements, so the returned vector does not depend on the
// local JSON value.
std::vector<Json> items(const char* json_array) {
  const Json parsed = Json::parse(json_array);
  return {parsed.begin(), parsed.end()};
}

TEST(Items, RetainItemsOfKind) {
  const auto list = items(R"([{"kind":"vector","n":1},{"kind":"Vector"},{"n":3},{"kind":"telegraf"},5,{"kind":"vector","n":6}])");
  // Without a kind the list comes back whole, including the bare number, which any kind filter
  // would drop.
  EXPECT_EQ(retain_items_of_kind(list, std::nullopt), list);
  EXPECT_EQ(retain_items_of_kind(list, AgentKind::Vector), items(R"([{"kind":"vector","n":1},{"kind":"vector","n":6}])"));
}

TEST(Items, IsPassed) {
  // Just the exact lower-case string "passed" in an object's result field counts; "Passed", the
  // number 1 and a bare string do not.
  const auto list = items(R"([{"result":"failed"},{"result":"Passed"},{},{"result":"passed"},{"result":1},"passed"])");
  std::vector<bool> passed;
  for (const Json& item : list) passed.push_back(is_passed(item));
  EXPECT_EQ(passed, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST(Items, Lookups) {
  EXPECT_TRUE(has_action_id("42", Json::parse(R"({"action_id":"42"})")));
  // Ids are compared as strings, so the number 42 does not match the text "42".
  EXPECT_FALSE(has_action_id("42", Json::parse(R"({"action_id":42})")));
  EXPECT_FALSE(has_action_id("42", Json::parse(R"(["42"])")));

  EXPECT_EQ(agent_version_if_kind(AgentKind::ElasticAgent, Json::parse(R"({"agent_kind":"elastic-agent","version":"8.1"})")),
            "8.1");
  EXPECT_EQ(agent_version_if_kind(AgentKind::ElasticAgent, Json::parse(R"({"agent_kind":"elastic-agent"})")), std::nullopt);
  EXPECT_EQ(agent_version_if_kind(AgentKind::ElasticAgent, Json::parse(R"({"agent_kind":"elastic-agent","version":8})")),
            std::nullopt);
  // The item has a usable version, but its kind differs from the one asked for, so nothing is
  // returned.
  EXPECT_EQ(agent_version_if_kind(AgentKind::Vector, Json::parse(R"({"agent_kind":"elastic-agent","version":"8.1"})")),
            std::nullopt);
}

TEST(Items, GroupVersionAndCount) {
  struct Case {
    const char* item;
    std::optional<VersionGroup> group;
  };
  // The version decides whether there is a group at all: it must be a non-empty string under key.
  // The count is more forgiving: when missing, fractional or textual it becomes 0, while a
  // negative one is kept. 9223372036854775807 is the largest signed 64-bit value, and one more
  // falls back to 0.
  const std::vector<Case> cases = {
      {R"({"key":{"version":"1.2"},"count":3})", VersionGroup{3, "1.2"}},
      {R"({"key":{"version":"1.2"}})", VersionGroup{0, "1.2"}},
      {R"({"key":{"version":"1.2"},"count":-4})", VersionGroup{-4, "1.2"}},
      {R"({"key":{"version":"1.2"},"count":2.5})", VersionGroup{0, "1.2"}},
      {R"({"key":{"version":"1.2"},"count":9223372036854775807})", VersionGroup{9223372036854775807, "1.2"}},
      {R"({"key":{"version":"1.2"},"count":9223372036854775808})", VersionGroup{0, "1.2"}},
      {R"({"key":{"version":"1.2"},"count":"7"})", VersionGroup{0, "1.2"}},
      {R"({"key":{"version":""},"count":3})", std::nullopt},
      {R"({"key":{"version":1},"count":3})", std::nullopt},
      {R"({"key":"1.2","count":3})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(group_version_and_count(Json::parse(c.item)), c.group) << c.item;
}

TEST(Items, PickMostCommonVersion) {
  const auto pick = [](VersionGroup best, const char* item) { return pick_most_common_version(best, Json::parse(item)); };
  // Equal counts: the greater text in byte order, so 1.2 beats 1.10.
  EXPECT_EQ(pick({3, "1.10"}, R"({"key":{"version":"1.2"},"count":3})"), (VersionGroup{3, "1.2"}));
  // The same tie with the sides swapped gives the same winner, so the result does not depend on
  // the order in which items arrive.
  EXPECT_EQ(pick({3, "1.2"}, R"({"key":{"version":"1.10"},"count":3})"), (VersionGroup{3, "1.2"}));
  EXPECT_EQ(pick({5, "0.1"}, R"({"key":{"version":"9.9"},"count":3})"), (VersionGroup{5, "0.1"}));
  EXPECT_EQ(pick({3, "9.9"}, R"({"key":{"version":"0.1"},"count":5})"), (VersionGroup{5, "0.1"}));
  // An item without a usable version cannot win, even with a count of 50 against 3.
  EXPECT_EQ(pick({3, "9.9"}, R"({"key":{"version":""},"count":50})"), (VersionGroup{3, "9.9"}));
}

TEST(Items, RevisionLogRows) {
  const Json item = Json::parse(
      R"({"revision":12,"created_at":"2024-05-01T10:20:30.123Z","created_by":"ann","change_set":7,"change":"modified","message":"m"})");
  // The expected time comes from the same helper that formats cells, so this test does not fix the
  // time format itself.
  const std::string time = time_cell_from_item(item, "created_at");
  EXPECT_EQ(collect_revision_log_rows({item}, std::nullopt),
            (std::vector<std::vector<std::string>>{{"r12", time, "ann", "CS-7", "m"}}));
  // Passing a path adds a column with the kind of change just before the message.
  EXPECT_EQ(collect_revision_log_rows({item}, "layers/a.toml"),
            (std::vector<std::vector<std::string>>{{"r12", time, "ann", "CS-7", "modified", "m"}}));

  // The revision is printed as JSON text, which gives rnull when it is missing and keeps the
  // quotes around "abc". The change set must be an integer: -2 gives CS--2, while null, the string
  // "7" and 1.0 give a dash.
  const auto rows = collect_revision_log_rows(
      items(R"([{"change_set":null},{"revision":"abc","change_set":"7"},{"change_set":-2},{"change_set":1.0}])"), std::nullopt);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "rnull");
  EXPECT_EQ(rows[0][3], "-");
  EXPECT_EQ(rows[1][0], "r\"abc\"");
  EXPECT_EQ(rows[1][3], "-");
  EXPECT_EQ(rows[2][3], "CS--2");
  EXPECT_EQ(rows[3][3], "-");
}

TEST(Items, RegistryAndSuiteRows) {
  const std::vector<RegistryEntry> entries = {{"changeset submit", CommandEffect::RemoteStage, "Submit", "", {}, false},
                                              {"agent tap", CommandEffect::RemoteRun, "", "", {}, true}};
  // The row keeps the name, effect and about text, and an empty about text stays an empty cell
  // instead of becoming a dash.
  EXPECT_EQ(collect_registry_table_rows(entries),
            (std::vector<std::vector<std::string>>{{"changeset submit", "remote-stage", "Submit"}, {"agent tap", "remote-run", ""}}));

  const std::vector<std::pair<Json, std::string>> pairs = {
      {Json::parse(R"({"name":"login","owner":"web","path":"tests/login.toml"})"), "login*"},
      {Json::parse(R"({"name":"x"})"), "x"}};
  // The text paired with the item becomes the second column, and a missing owner or path is shown
  // as a dash.
  EXPECT_EQ(collect_suite_test_rows(pairs),
            (std::vector<std::vector<std::string>>{{"login", "login*", "web", "tests/login.toml"}, {"x", "x", "-", "-"}}));
}

TEST(Items, AppendIndentedLines) {
  std::string out = "head\n";
  // The lines are added after the existing text, each indented by two blanks and ended by a
  // newline; an empty list adds nothing.
  append_indented_lines(out, {"a", "b"});
  EXPECT_EQ(out, "head\n  a\n  b\n");
  append_indented_lines(out, {});
  EXPECT_EQ(out, "head\n  a\n  b\n");
}

}  // namespace
}  // namespace hv::cmd

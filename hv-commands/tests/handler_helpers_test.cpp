/*
 * Exercises the steps between raw command input and printed output: turning path arguments into a
 * selection, choosing and summarizing changed files, and building suite rows, notices and item
 * lists. The tests build small inputs in memory and mostly compare whole results, so order,
 * duplicates and placeholder cells are part of what they fix. Missing or malformed input usually
 * leads to a skipped item or a dash, while a path outside the working copy raises an error. One
 * helper, waiting_group_lines, also updates a set that its caller owns.
 */
#include "hv/cmd/handler_helpers.hpp"

#include <gtest/gtest.h>

#include "hv/cmd/workcopy/archive.hpp"
#include "spec_repo/workcopy.hpp"
#include "hv/spec/load.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

using hv::core::Json;

// ---- Working copy

TEST(HandlerHelpers, PathsArgumentsBecomeASelection) {
  const std::filesystem::path root = "/w/root";
  EXPECT_TRUE(try_collect_relative_paths(root, root, {}).empty());
  // Arguments resolve against the second parameter, and the results are relative to the first.
  // From root/tests, "a.toml" and "../tests/a.toml" both become tests/a.toml, "../layers" becomes
  // layers and "." becomes tests, so four arguments leave three entries.
  EXPECT_EQ(try_collect_relative_paths(root, root / "tests", {"a.toml", "../tests/a.toml", "../layers", "."}),
            (PathSelection{"layers", "tests", "tests/a.toml"}));
  EXPECT_EQ(try_collect_relative_paths(root, root, {"tests/a.toml", "./tests/../tests/a.toml"}),
            (PathSelection{"tests/a.toml"}));
  // The first argument outside the working copy ends it.
  EXPECT_EQ(error_text([&] { try_collect_relative_paths(root, root, {"ok.toml", "../a", "/elsewhere"}); }),
            "../a is outside the working copy /w/root");
}

TEST(HandlerHelpers, SelectDiffChanges) {
  // The keys are deliberately out of canonical order, so that canonicalizing has something to
  // change.
  const std::string source =
      "kind = \"Layer\"\napiVersion = \"v1\"\n[metadata]\nowner = \"ops\"\nname = \"web\"\n"
      "[spec]\nprecedence = 1\nagentKind = \"telegraf\"\nselector = {}\n";
  const hv::spec::CanonicalizeResult canonical = hv::spec::canonicalize_spec_text("layers/web.toml", source);
  ASSERT_TRUE(canonical.ok()) << canonical.diagnostics.front().message;
  // Without this check the comparison below would also pass if select_diff_changes returned the
  // layer's text untouched.
  ASSERT_NE(*canonical.canonical, source);

  const FileChanges changes = {{"layers/web.toml", source},
                               {"layers/broken.toml", "not [ toml"},
                               {"layers/gone.toml", std::nullopt},
                               {"tests/a.toml", "a"},
                               {"tests2/a.toml", "b"}};
  // The layer that parses is replaced by its canonical text, the one that does not parse passes
  // through as written, and the deletion stays nullopt.
  EXPECT_EQ(select_diff_changes(changes, {"layers"}),
            (FileChanges{{"layers/broken.toml", "not [ toml"},
                         {"layers/gone.toml", std::nullopt},
                         {"layers/web.toml", *canonical.canonical}}));
  // A selected directory matches whole path components: "tests" takes tests/a.toml but not
  // tests2/a.toml, although both start with the same letters.
  EXPECT_EQ(select_diff_changes(changes, {"tests"}), (FileChanges{{"tests/a.toml", "a"}}));
  // An empty selection means no filter, and so does a selection holding just the empty path on the
  // next line.
  EXPECT_EQ(select_diff_changes(changes, {}).size(), changes.size());
  EXPECT_EQ(select_diff_changes(changes, {""}).size(), changes.size());
}

TEST(HandlerHelpers, RepeatedReplacements) {
  EXPECT_TRUE(repeated_replacement_entries({}).empty());
  const Replacement once{{"a"}, {"b"}};
  const Replacement twice{{"x = 1"}, {"x = 2"}};
  const Replacement pure_insert{{}, {"new"}};
  // A replacement counts as repeated when its set names at least two files. The first one is
  // listed for one.toml alone and drops out, which leaves two of the three entries.
  const ReplacementMap map = {{once, {"one.toml"}}, {twice, {"a.toml", "b.toml"}}, {pure_insert, {"a.toml", "c.toml"}}};
  const std::vector<ReplacementEntry> entries = repeated_replacement_entries(map);
  ASSERT_EQ(entries.size(), 2u);
  // Key order: the empty removed list first.
  EXPECT_EQ(*entries[0].replacement, pure_insert);
  EXPECT_EQ(*entries[1].replacement, twice);
  EXPECT_EQ(*entries[1].files, (std::set<std::string>{"a.toml", "b.toml"}));
}

TEST(OverlayDiff, ChangeKindsAndStatSummary) {
  const SpecTree base = {{"a.toml", "x = 1\ny = 2\n"}, {"b.toml", "x = 1  \nz\n"}, {"gone.toml", "1\n2\n3\n"}};
  EXPECT_EQ(file_change_kind(base, "new.toml", std::string("t")), "added");
  // Absence from the base decides first: even without new text, an unknown path is "added" and not
  // "deleted".
  EXPECT_EQ(file_change_kind(base, "new.toml", std::nullopt), "added");
  EXPECT_EQ(file_change_kind(base, "a.toml", std::nullopt), "deleted");
  EXPECT_EQ(file_change_kind(base, "a.toml", std::string("a")), "modified");

  EXPECT_EQ(print_overlay_diff(base, {}), " 0 file(s) changed\n");

  // The same replacement in two files (trailing blanks aside) is grouped; the one in a single
  // file is not.
  const FileChanges changes = {{"a.toml", "x = 2\ny = 2\n"},
                               {"b.toml", "x = 2\nz\n"},
                               {"gone.toml", std::nullopt},
                               {"new.toml", "n1\nn2\n"},
                               {"same.toml", "y = 3\n"}};
  // Adds same.toml to a copy of the base, so that its change from y = 2 to y = 3 is a modification
  // seen in one file alone and must stay out of the repeated group.
  const SpecTree base2 = [&] {
    SpecTree t = base;
    t["same.toml"] = "y = 2\n";
    return t;
  }();
  // In b.toml the old line is "x = 1" plus two blanks, yet it is grouped with the one in a.toml.
  // The deleted file counts its three old lines as removed, and the new file its two lines as
  // added.
  EXPECT_EQ(print_overlay_diff(base2, changes),
            " a.toml | +1 -1\n"
            " b.toml | +1 -1\n"
            " gone.toml | +0 -3 (deleted)\n"
            " new.toml | +2 -0 (added)\n"
            " same.toml | +1 -1\n"
            " 5 file(s) changed\n"
            "repeated replacements:\n"
            " 2 files:\n"
            "   -x = 1\n"
            "   +x = 2\n");
}

// ---- Suites

TEST(HandlerHelpers, SuiteHelpers) {
  std::vector<hv::spec::SuiteCaseRow> cases(2);
  cases[0].name = "first";
  cases[1].name = "second";
  // The names come back as string views, which own no text, so the rows have to outlive the
  // result.
  EXPECT_EQ(collect_name_refs(cases), (std::vector<std::string_view>{"first", "second"}));
  EXPECT_TRUE(collect_name_refs({}).empty());

  std::vector<hv::spec::SuiteNotify> notify(2);
  notify[0].kind = hv::spec::SuiteNotifyKind::Github;
  notify[0].url = "https://gh.example/x";
  notify[1].kind = hv::spec::SuiteNotifyKind::Webhook;
  notify[1].url = "https://hook.example";
  EXPECT_EQ(notify_target_texts(notify),
            (std::vector<std::string>{"github:https://gh.example/x", "webhook:https://hook.example"}));

  // A key that is already in the set does not silence its group: hook:x is present beforehand and
  // still produces a line. Afterwards the set also holds the key of the other group.
  std::set<std::string> reported = {"hook:x"};
  const std::vector<std::string> lines = waiting_group_lines(
      {{"runners:r1=busy", "no runner free", {"login [chrome]"}},
       {"hook:x", "hook pending", {"a", "b", "c"}}},
      reported);
  // A group with one case names it, followed by a colon; a group of three gives just the count.
  EXPECT_EQ(lines, (std::vector<std::string>{"login [chrome]: no runner free", "3 cases hook pending"}));
  EXPECT_EQ(reported, (std::set<std::string>{"hook:x", "runners:r1=busy"}));
  EXPECT_TRUE(waiting_group_lines({}, reported).empty());
}

TEST(HandlerHelpers, SuiteListRow) {
  SuiteListCells cells;
  cells.parse_suite_file = [](const Json& item) -> std::optional<hv::spec::Suite> {
    if (item.value("content", "") != "suite") return std::nullopt;
    hv::spec::Suite s;
    s.tests = {"login*"};
    return s;
  };
  cells.tests_cell = [](const hv::spec::Suite& s) { return s.tests.front(); };
  cells.selector_cell = [](const hv::spec::Suite&) { return std::string("each test's own"); };
  cells.matched_count = [](const hv::spec::Suite&, const Json& tests) { return tests.at("items").size(); };
  const Json tests = {{"items", Json::array({1, 2, 3})}};

  EXPECT_EQ(suite_list_row({{"name", "smoke"}, {"owner", "qa"}, {"content", "suite"}}, tests, cells),
            (std::vector<std::string>{"smoke", "qa", "login*", "3", "each test's own"}));
  // When parsing yields nullopt, the pattern, count and selector cells become dashes, so the row
  // keeps its five columns. The owner is a dash because this item has none.
  EXPECT_EQ(suite_list_row({{"name", "broken"}, {"content", "x"}}, tests, cells),
            (std::vector<std::string>{"broken", "-", "-", "-", "-"}));
}

// ---- Preview and pins

TEST(HandlerHelpers, ItemKinds) {
  const std::vector<Json> agents = {{{"kind", "telegraf"}, {"id", 1}}, {{"kind", "vector"}},
                                    {{"id", 3}},                       {{"kind", "Telegraf"}},
                                    {{"kind", 7}},                     "telegraf",
                                    {{"kind", "telegraf"}, {"id", 6}}};
  // Order and repeats are kept, and so is the spelling: "Telegraf" stays distinct from "telegraf".
  // Items with no kind, with a number as kind, or that are not objects are skipped.
  EXPECT_EQ(collect_item_kinds(agents), (std::vector<std::string>{"telegraf", "vector", "Telegraf", "telegraf"}));
  // The result points at items instead of copying them, so agents must stay alive and unchanged
  // while picked is used. Of the seven items, those with id 1 and id 6 match exactly.
  const std::vector<const Json*> picked = select_items_of_kind(agents, "telegraf");
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ((*picked[0]).at("id"), 1);
  EXPECT_EQ((*picked[1]).at("id"), 6);
  EXPECT_TRUE(select_items_of_kind({}, "telegraf").empty());

  using hv::core::AgentKind;
  // This is a plain mapping, one name per kind: vector appears twice because it is passed twice.
  EXPECT_EQ(agent_kind_names({AgentKind::Vector, AgentKind::Telegraf, AgentKind::Vector, AgentKind::ElasticAgent}),
            (std::vector<std::string_view>{"vector", "telegraf", "vector", "elastic-agent"}));
}

// ---- Errors of shared helpers

TEST(HelperErrors, ArchivePathIsShownQuoted) {
  // The path holds a real tab and real quotes, which the message shows as escapes, so the error
  // stays on one line.
  const hv::Error error = invalid_archive_path_error("../x\t\"y\".toml");
  EXPECT_EQ(error.full(), "archive contains an invalid path \"../x\\t\\\"y\\\".toml\"");
  EXPECT_EQ(error.cause(), nullptr);
}

}  // namespace
}  // namespace hv::cmd

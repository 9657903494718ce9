// Small operations the handlers of the working-copy, suite, preview and pin commands apply
// to data they already hold, before they print it or send it. None sends a request or
// writes output.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"
#include "hv/spec/types/suite_types.hpp"

namespace hv::cmd {

// ---- Working copy

// The PATHS arguments as working-copy paths (spec_path_below_root), sorted and without
// repeats; no arguments give the empty selection. Throws the error of the first argument that
// lies outside the working copy; later arguments are not looked at.
PathSelection try_collect_relative_paths(const std::filesystem::path& root, const std::filesystem::path& cwd,
                                         const std::vector<std::string>& paths);

// The changes inside the selection, each new text replaced by its canonical form when the
// file loads (kept as read when it does not); deletions stay deletions. Files outside the
// selection are never loaded, nor those `loads` holds (what loading them found already).
FileChanges select_diff_changes(FileChanges changes, const PathSelection& selection,
                                const std::map<std::string, WorkingFileLoad>& loads = {});

// One replacement of a line diff: the removed lines, then the added ones, each without its
// trailing white space. Ordered by the removed list, then the added list.
using Replacement = std::pair<std::vector<std::string>, std::vector<std::string>>;
// Replacement to the paths of the files in which it occurs.
using ReplacementMap = std::map<Replacement, std::set<std::string>>;

struct ReplacementEntry {
  const Replacement* replacement;
  const std::set<std::string>* files;
};

// The entries of the map, in key order, whose file set holds two or more files (views into
// the map).
std::vector<ReplacementEntry> repeated_replacement_entries(const ReplacementMap& replacements);

// ---- Suites

// One group of cases of a followed suite run that wait for the same reason.
struct WaitingCaseGroup {
  std::string key;
  std::string message;
  std::vector<std::string> case_texts;  // at least one
};

// The names of the suite's cases, in order (views into the rows).
std::vector<std::string_view> collect_name_refs(const std::vector<hv::spec::SuiteCaseRow>& cases);

// "{kind}:{url}" for each notification, in order.
std::vector<std::string> notify_target_texts(const std::vector<hv::spec::SuiteNotify>& notify);

// One line per group ("{case}: {message}" for a single case, "{n} cases {message}"
// otherwise); each group's key is added to `reported`.
std::vector<std::string> waiting_group_lines(std::vector<WaitingCaseGroup> groups, std::set<std::string>& reported);

// What a row of `suite list` needs of the suite commands: reading a Suite out of one item of
// the spec-files answer, the TESTS and SELECTOR cells, and the number of tests the suite
// matches in the answer listing the Test documents.
struct SuiteListCells {
  std::function<std::optional<hv::spec::Suite>(const hv::core::Json& item)> parse_suite_file;
  std::function<std::string(const hv::spec::Suite&)> tests_cell;
  std::function<std::string(const hv::spec::Suite&)> selector_cell;
  std::function<std::size_t(const hv::spec::Suite&, const hv::core::Json& tests_answer)> matched_count;
};

// NAME, OWNER, TESTS, MATCHED, SELECTOR for one Suite item; "-" in the last three when the
// item does not read as a Suite.
std::vector<std::string> suite_list_row(const hv::core::Json& item, const hv::core::Json& tests_answer,
                                        const SuiteListCells& cells);

// ---- Preview and pins

// The `kind` texts of the items, in order, repeats kept; items without one give nothing.
std::vector<std::string> collect_item_kinds(const std::vector<hv::core::Json>& items);

// The items whose `kind` is a text equal to `kind` byte for byte (views into the list).
std::vector<const hv::core::Json*> select_items_of_kind(const std::vector<hv::core::Json>& items,
                                                        std::string_view kind);

// The names of the agent kinds, in order ("telegraf", "elastic-agent", ...).
std::vector<std::string_view> agent_kind_names(const std::vector<hv::core::AgentKind>& kinds);

}  // namespace hv::cmd

/*
 * Small conversions from spec data and API items to path selections, table rows, message lines and
 * name lists. The functions do not call one another and share no state. Several return pointers or
 * views into their arguments, which must then outlive the result.
 */
#include "hv/cmd/handler_helpers.hpp"

#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {

using hv::core::Json;

// No paths give an empty selection; what that selects is up to path_in_selection.
PathSelection try_collect_relative_paths(const std::filesystem::path& root, const std::filesystem::path& cwd,
                                         const std::vector<std::string>& paths) {
  PathSelection selection;
  for (const std::string& path : paths) selection.insert(spec_path_below_root(root, cwd, path));
  return selection;
}

// Keeps the selected changes and puts the canonical form in place of the text where there is one.
// An entry without text is kept as it is.
FileChanges select_diff_changes(FileChanges changes, const PathSelection& selection,
                                const std::map<std::string, WorkingFileLoad>& loads) {
  FileChanges selected;
  for (auto& [path, text] : changes) {
    if (!path_in_selection(path, selection)) continue;
    if (text) {
      // A path found in `loads` is not loaded again, even if it has no canonical form; in that
      // case the text stays as written.
      const auto known = loads.find(path);
      std::optional<std::string> canonical = known != loads.end() ? known->second.canonical
                                                                   : load_working_file(path, *text).canonical;
      if (canonical) text = std::move(*canonical);
    }
    selected.emplace_hint(selected.end(), path, std::move(text));
  }
  return selected;
}

// Keeps replacements that two or more files share. The entries point into `replacements`, so the
// map must stay alive and unchanged while they are used.
std::vector<ReplacementEntry> repeated_replacement_entries(const ReplacementMap& replacements) {
  std::vector<ReplacementEntry> out;
  for (const auto& [replacement, files] : replacements) {
    if (files.size() >= 2) out.push_back({&replacement, &files});
  }
  return out;
}

// The views refer to the names in `cases`; changing or destroying the vector can leave them
// dangling.
std::vector<std::string_view> collect_name_refs(const std::vector<hv::spec::SuiteCaseRow>& cases) {
  std::vector<std::string_view> out;
  out.reserve(cases.size());
  for (const auto& c : cases) out.push_back(c.name);
  return out;
}

std::vector<std::string> notify_target_texts(const std::vector<hv::spec::SuiteNotify>& notify) {
  std::vector<std::string> out;
  out.reserve(notify.size());
  for (const auto& n : notify) out.push_back(std::string(hv::spec::enum_name(n.kind)) + ":" + n.url);
  return out;
}

// Adds every group's key to `reported`, which the caller keeps. A single case is named in its
// line, as in "login: message"; three cases give "3 cases message".
std::vector<std::string> waiting_group_lines(std::vector<WaitingCaseGroup> groups, std::set<std::string>& reported) {
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (WaitingCaseGroup& group : groups) {
    reported.insert(group.key);
    if (group.case_texts.size() == 1) {
      lines.push_back(group.case_texts.front() + ": " + group.message);
    } else {
      lines.push_back(std::to_string(group.case_texts.size()) + " cases " + group.message);
    }
  }
  return lines;
}

// Gives five cells on both paths, to fit the same table. Without a parser or a parsed suite the
// last three are "-", and the other callbacks are not called.
std::vector<std::string> suite_list_row(const Json& item, const Json& tests_answer, const SuiteListCells& cells) {
  std::vector<std::string> row{cell_from_item(item, "name"), cell_from_item(item, "owner")};
  std::optional<hv::spec::Suite> suite = cells.parse_suite_file ? cells.parse_suite_file(item) : std::nullopt;
  if (!suite) {
    row.insert(row.end(), {"-", "-", "-"});
    return row;
  }
  row.push_back(cells.tests_cell(*suite));
  row.push_back(std::to_string(cells.matched_count(*suite, tests_answer)));
  row.push_back(cells.selector_cell(*suite));
  return row;
}

// Items without a string "kind" are skipped and repeats are kept, so positions need not match
// those in `items`.
std::vector<std::string> collect_item_kinds(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    auto it = item.find("kind");
    if (it != item.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

// Compares the kind exactly, including case. The pointers lead into `items` and hold until that
// vector changes.
std::vector<const Json*> select_items_of_kind(const std::vector<Json>& items, std::string_view kind) {
  std::vector<const Json*> out;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    auto it = item.find("kind");
    if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == kind) out.push_back(&item);
  }
  return out;
}

std::vector<std::string_view> agent_kind_names(const std::vector<hv::core::AgentKind>& kinds) {
  std::vector<std::string_view> out;
  out.reserve(kinds.size());
  for (hv::core::AgentKind kind : kinds) out.push_back(hv::core::agent_kind_text(kind));
  return out;
}

}  // namespace hv::cmd

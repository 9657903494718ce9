/*
 * Works out which files of a working copy differ from its base. A change maps a path to the
 * working text, or to nothing where the file is gone. A file counts as unchanged when its bytes or
 * its canonical text match the base; comparing trees tries the bytes first and canonicalizes only
 * when they differ. The remaining functions narrow changes by path, turn them into JSON and look
 * up an environment among the local files.
 */
#include "hv/cmd/workcopy/changes.hpp"

#include <algorithm>

#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/core/kinds.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {

FileChanges working_copy_status(const WorkingCopy& wc) {
  // Judged by the base's digests: the pristine texts are not needed, nor believed.
  const RecordedBase base(wc);
  const SpecTree working = read_working_tree(wc);
  FileChanges changes;
  for (const auto& [path, text] : working) {
    const std::size_t i = base.find(path);
    std::optional<WorkingFileLoad> load;
    if (i != RecordedBase::npos && base.counts_as(i, text, load)) continue;
    changes.emplace_hint(changes.end(), path, text);
  }
  // The first pass cannot see removed files, so the base is walked as well. The two passes never
  // add the same path: one takes paths the working tree has, the other paths it lacks.
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!working.contains(std::string(base.path(i)))) changes.emplace(base.path(i), std::nullopt);
  }
  return changes;
}

// With a base of a and b, and a working tree of an edited b and a new c, the result is a without
// text, b and c with their working texts.
FileChanges compare_trees(const SpecTree& base, const SpecTree& working) {
  FileChanges changes;
  for (const auto& [path, text] : working) {
    auto it = base.find(path);
    if (it != base.end() && content_unchanged(path, text, it->second)) continue;
    changes.emplace_hint(changes.end(), path, text);
  }
  for (const auto& [path, text] : base) {
    if (!working.contains(path)) changes.emplace(path, std::nullopt);
  }
  return changes;
}

bool content_unchanged(std::string_view path, std::string_view working, std::string_view base) {
  std::optional<WorkingFileLoad> load;
  return content_unchanged(path, working, base, load);
}

WorkingFileLoad load_working_file(std::string_view path, std::string_view text) {
  hv::spec::CanonicalizeResult canonical = hv::spec::canonicalize_spec_text(path, text);
  return WorkingFileLoad{std::move(canonical.canonical), canonical.diagnostics.size()};
}

// `load` is filled only when the bytes differ, so a caller must expect it untouched after a match.
// The base text is compared as it stands, never canonicalized; a working text with no canonical
// form counts as changed.
bool content_unchanged(std::string_view path, std::string_view working, std::string_view base,
                       std::optional<WorkingFileLoad>& load) {
  if (working == base) return true;
  load = load_working_file(path, working);
  return load->canonical && *load->canonical == base;
}

std::vector<std::string> changed_since_interrupted_pull(const SpecTree& base, const SpecTree& interrupted,
                                                        const SpecTree& target, const SpecTree& working) {
  // These views point into the keys of the four trees, which outlive the set.
  std::set<std::string_view> paths;
  for (const SpecTree* tree : {&base, &interrupted, &target, &working}) {
    for (const auto& [path, text] : *tree) paths.insert(path);
  }
  std::vector<std::string> changed;
  for (const std::string_view path : paths) {
    std::vector<const std::string*> texts;
    for (const SpecTree* tree : {&base, &interrupted, &target}) {
      const auto it = tree->find(std::string(path));
      if (it != tree->end()) texts.push_back(&it->second);
    }
    const auto w = working.find(std::string(path));
    // Missing: removed by the pull, or not written yet (or lost with the write that was
    // stopped); the pull writes it again.
    if (w == working.end()) continue;
    if (std::any_of(texts.begin(), texts.end(), [&](const std::string* t) { return *t == w->second; })) continue;
    // Loaded once for the three comparisons; a file with diagnostics holds none of them.
    const WorkingFileLoad load = texts.empty() ? WorkingFileLoad{} : load_working_file(path, w->second);
    // A file in none of the three trees arrives with an empty load and is reported, since no pull
    // text accounts for it.
    if (!load.canonical ||
        std::none_of(texts.begin(), texts.end(), [&](const std::string* t) { return *t == *load.canonical; }))
      changed.emplace_back(path);
  }
  return changed;
}

bool path_in_selection(std::string_view path, const PathSelection& selection) {
  if (selection.empty()) return true;
  for (const std::string& entry : selection) {
    if (path == entry) return true;
    std::string_view dir = entry;
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    // The root of the working copy holds every path.
    if (dir.empty()) return true;
    // The length test keeps the index in range, and the slash stops a partial name: "specs"
    // selects "specs/a" but not "specs2/a".
    if (path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/') return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> find_local_environment(const std::filesystem::path& start,
                                                                          std::string_view name) {
  std::optional<WorkingCopy> wc = find_working_copy(start);
  if (!wc) return std::nullopt;
  const SpecTree tree = walk_spec_files(wc->root / "environments");
  for (const auto& [relative, text] : tree) {
    // The walk gives paths relative to the environments folder; the loader and the caller get them
    // from the root.
    std::string path = "environments/" + relative;
    hv::spec::LoadSpecResult loaded = hv::spec::load_spec_file(path, text);
    // A file that does not load is passed over, so one broken file does not hide the others. The
    // first match in tree order wins.
    if (!loaded) continue;
    const hv::spec::SpecDocument& doc = loaded.loaded->document;
    if (doc.kind == hv::core::SpecKind::Environment && doc.metadata.name == name) return std::pair{path, text};
  }
  return std::nullopt;
}

// Null content marks a removed file, while an emptied file keeps an empty string.
hv::core::Json change_entries(const FileChanges& changes) {
  hv::core::Json entries = hv::core::Json::array();
  for (const auto& [path, text] : changes) {
    entries.push_back(
        hv::core::Json{{"content", text ? hv::core::Json(*text) : hv::core::Json(nullptr)}, {"path", path}});
  }
  return entries;
}

}  // namespace hv::cmd

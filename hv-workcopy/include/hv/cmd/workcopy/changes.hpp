// What the user has changed in the working copy: the working files against the pristine
// tree of the base revision.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// Spec path to the working file's text as read, or none for a file that the working copy no
// longer has. Unchanged files are absent. Ordered by the path's bytes.
using FileChanges = std::map<std::string, std::optional<std::string>>;

// Paths of files or directories of the working copy, relative to its root. The empty
// selection stands for every path.
using PathSelection = std::set<std::string>;

// The changes of the working copy against its base. Throws the errors of the two walks.
FileChanges working_copy_status(const WorkingCopy& wc);

// The changes as the platform takes them: [{"content": new text or null, "path"}...] in path order.
hv::core::Json change_entries(const FileChanges& changes);

// Every working file that differs from the base (content_unchanged false) with its text,
// every base file that the working tree lacks without one.
FileChanges compare_trees(const SpecTree& base, const SpecTree& working);

// True when the working text equals the base text byte for byte, or when it loads under
// `path` and its canonical text equals the base text. Only the working side is made
// canonical; a working file with any diagnostic counts as changed.
bool content_unchanged(std::string_view path, std::string_view working, std::string_view base);

// What loading a working file found: its canonical text when it loads, else the number of
// its diagnostics.
struct WorkingFileLoad {
  std::optional<std::string> canonical;
  std::size_t diagnostics = 0;

  bool operator==(const WorkingFileLoad&) const = default;
};
WorkingFileLoad load_working_file(std::string_view path, std::string_view text);

// content_unchanged, keeping in `load` what loading the working text found when the texts
// differ (left alone when they are equal byte for byte).
bool content_unchanged(std::string_view path, std::string_view working, std::string_view base,
                       std::optional<WorkingFileLoad>& load);

// What the user changed since a pull was interrupted, in path order: the paths whose working
// state none of the trees accounts for. A working file counts as unchanged when its text
// equals (as content_unchanged has it) its text in `base` (the pristine tree the pull started
// from), in `interrupted` (the revision the pull was writing) or in `target` (the revision
// that is to finish it). A missing file is never the user's: the pull writes it again.
std::vector<std::string> changed_since_interrupted_pull(const SpecTree& base, const SpecTree& interrupted,
                                                        const SpecTree& target, const SpecTree& working);

// True when the selection is empty, when the path equals an entry, or when it lies below an
// entry (the entry's trailing "/" ignored). An entry naming the working-copy root itself
// (the empty path) selects every path.
bool path_in_selection(std::string_view path, const PathSelection& selection);

// The working-copy path ("environments/...") and text of the first file under
// ROOT/environments, in path order, that loads as an Environment named `name`; none when
// there is no working copy, no such directory or no such file. Files that do not load are
// passed over.
std::optional<std::pair<std::string, std::string>> find_local_environment(
    const std::filesystem::path& start, std::string_view name);

}  // namespace hv::cmd

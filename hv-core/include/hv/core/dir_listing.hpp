// One directory's entries as the importers list them: a folder that cannot be read is an
// error naming it, an entry that cannot be read is passed over with a warning naming it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hv::core {

// Whether a missing directory lists as empty (Missing::empty) or is an error like any other
// (Missing::error).
enum class Missing { empty, error };

// An input path of an import: `read` is where the files are, `shown` how messages name it,
// the path as the user typed it (read below the command's working directory). A path made
// from a plain path is read and named alike.
struct InputPath {
  std::filesystem::path read;
  std::filesystem::path shown;

  InputPath(std::filesystem::path path) : read(path), shown(std::move(path)) {}  // NOLINT: implicit
  InputPath(std::filesystem::path read_at, std::filesystem::path named)
      : read(std::move(read_at)), shown(std::move(named)) {}
  // `path` as the user typed it, read below `working_dir`.
  static InputPath typed(const std::filesystem::path& path, const std::filesystem::path& working_dir) {
    return {working_dir / path, path};
  }
  // The path `below` this one (an absolute `below` stands for itself, read and named).
  InputPath operator/(const std::filesystem::path& below) const;
  // How messages name it.
  std::string text() const;
};

// The entries directly in `dir` for which `keep` holds, given each entry's status with links
// followed, sorted by path; the entries are paths to read (below dir.read). A directory that
// cannot be opened, or whose listing fails part way, throws hv::Error "reading {dir}" caused
// by the system's error (a missing one lists as empty with Missing::empty). An entry whose
// status cannot be read (a loop of links, no permission) adds the warning "{entry}: cannot be
// read ({system's error}); skipped"; a link to nothing is passed over silently, as an entry
// that is not there. Messages name the paths as dir.shown does.
std::vector<std::filesystem::path> list_directory(
    const InputPath& dir, Missing missing,
    const std::function<bool(const std::filesystem::path&, const std::filesystem::file_status&)>& keep,
    std::vector<std::string>& warnings);

}  // namespace hv::core

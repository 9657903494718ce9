// One directory's entries as the importers list them: a folder that cannot be read is an
// error naming it, an entry that cannot be read is passed over with a warning naming it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hv::core {

// Whether a missing directory lists as empty (Missing::empty) or is an error like any other
// (Missing::error).
enum class Missing { empty, error };

// The entries directly in `dir` for which `keep` holds, given each entry's status with links
// followed, sorted by path. A directory that cannot be opened, or whose listing fails part
// way, throws hv::Error "reading {dir}" caused by the system's error (a missing one lists as
// empty with Missing::empty). An entry whose status cannot be read (a loop of links, no
// permission) adds the warning "{entry}: cannot be read ({system's error}); skipped"; a link
// to nothing is passed over silently, as an entry that is not there.
std::vector<std::filesystem::path> list_directory(
    const std::filesystem::path& dir, Missing missing,
    const std::function<bool(const std::filesystem::path&, const std::filesystem::file_status&)>& keep,
    std::vector<std::string>& warnings);

}  // namespace hv::core

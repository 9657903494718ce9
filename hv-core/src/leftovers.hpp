// What stopped writes left beside the files they were writing, found and removed by the next
// write of the same file, and only when no process holds it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace hv::core::detail {

using Leftovers = std::multimap<std::string, std::string, std::less<>>;

// Lists, into `into`, the temporary files of writes in the folder `dir` (`folder` below the
// base): each under "{folder}/{its target's name}".
void list_write_temporaries(int dir, std::string_view folder, Leftovers& into);

// Removes the temporary file `name` of the folder `dir` when it is what a stopped write left:
// a regular file that no process holds locked (a writer holds its own while it writes it).
void remove_unheld_temporary(int dir, const std::string& name);

// Removes what stopped writes of the file `name` of `dir` left beside it, and nothing else.
void sweep_own_leftovers(int dir, const std::string& name);

}  // namespace hv::core::detail

// The files a walk saw, read afterwards: working files and the pristine tree's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/walk.hpp"

namespace hv::cmd {

// Reads files that a walk of `dir` saw, as walk_spec_files reads them and with its errors
// ("reading {file}"); of several failures, the one of the first path is thrown. Files of one
// folder that come one after another are opened relative to it. On up to `max_threads`
// threads when there are many.
std::vector<std::string> read_seen_files(const std::filesystem::path& dir, const std::vector<SpecFileSeen>& files,
                                         std::size_t max_threads = 8);
// The same where a file may be gone: none for one that is not there as a regular file holding
// UTF-8 (missing, a folder, link or FIFO in its place, other bytes); a failure to read one that
// is there is thrown as read_seen_files throws it.
std::vector<std::optional<std::string>> read_seen_files_if_there(const std::filesystem::path& dir,
                                                                 const std::vector<SpecFileSeen>& files,
                                                                 std::size_t max_threads = 8);
// The same of the pristine tree's files, the program's own copies of the base: one that cannot be
// read (its permissions, or a folder's on its way, taken away) holds nothing the base vouches for,
// and is none, as a missing one is (damage, put right like it).
std::vector<std::optional<std::string>> read_pristine_files_if_there(const std::filesystem::path& dir,
                                                                     const std::vector<SpecFileSeen>& files);

}  // namespace hv::cmd

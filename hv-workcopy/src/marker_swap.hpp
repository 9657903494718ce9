// The marker folder beside its root: made by the first command that locks the working copy,
// refused when it is a link, and put back in place when a swap of it was stopped.
#pragma once

#include <filesystem>

namespace hv::cmd {

// Throws "{path} is a symbolic link; move it aside (...)": the working copy's marker, a record
// or the lock is never taken through a link.
[[noreturn]] void refuse_marker_link(const std::filesystem::path& path);

// Whether the folder `name` in the open folder `root_fd` holds a base or pull record.
bool holds_record(int root_fd, const char* name);

// Makes ROOT/.halvorn (already there is no failure), owned as ROOT is where this process may;
// whether this call made it.
bool make_marker(const std::filesystem::path& root, int root_fd);

// Puts a marker back in place after a swap stopped between its renames (no ROOT/.halvorn):
// the new marker when it is whole (it holds its base record), else the old one.
void finish_marker_swap(const std::filesystem::path& root, int root_fd);

// Where the lock file cannot go over into a new marker as the same file (a file system without
// hard links): makes the lock file of the new marker open as `marker_fd` (shown as `shown`) and
// holds it too, until the process ends, so that the swap lets no second writer in.
void lock_new_marker_too(int marker_fd, const std::filesystem::path& shown);

}  // namespace hv::cmd

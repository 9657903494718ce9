// The marker ROOT/.halvorn as the holder of the working copy's lock reaches it: beneath the root
// folder its permit holds open, never by the path the command was given. A working copy moved
// meanwhile, or a link on the way retargeted to another working copy, changes nothing of this:
// every read, removal and write of the marker goes to the marker of the folder the lock was
// taken in. Nothing of the marker is taken through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/unique_fd.hpp"

namespace hv::cmd {

class WritePermit;

// ROOT/.halvorn/`relative` as messages name it: below the root as the lock was taken by it.
std::filesystem::path marker_shown(const WritePermit& permit, std::string_view relative = {});

// The file `name` of the marker (at most `max_bytes`); none when there is none. A marker or a
// file that is a link is refused (MarkerLinkError); every other failure names the file.
std::optional<std::string> read_marker_file(const WritePermit& permit, std::string_view name, std::size_t max_bytes);

// Whether the marker's `relative` (a folder or a file below the marker) is a folder; false when
// nothing is there. A link is refused (MarkerLinkError).
bool is_marker_folder(const WritePermit& permit, std::string_view relative);

// Removes the marker's file `relative`; one that is not there is no failure. Throws
// "removing {file}: {system error}".
void remove_marker_file(const WritePermit& permit, std::string_view relative);

// Removes the marker's folder `relative` with everything in it (a link in it, or at it, is
// removed itself, never followed); what cannot be removed stays. Only for what the program
// itself left (a tree of an earlier version, a staged folder), whose removal nothing waits on.
void remove_marker_folder(const WritePermit& permit, std::string_view relative);
// The same for the folder `name` beside the marker (ROOT/name: what an earlier version's swap of
// the whole marker left).
void remove_folder_beside_marker(const WritePermit& permit, std::string_view name);

// Renames the marker's file `from` to `to` (both below the marker, the folders of `to` there
// already): 0, or the system's error.
int rename_in_marker(const WritePermit& permit, std::string_view from, std::string_view to);

}  // namespace hv::cmd

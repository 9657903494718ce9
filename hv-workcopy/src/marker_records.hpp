// The records of the marker directory that belong to no base: when a new base replaces the
// marker whole (write_base_tree_and_info), they go over into the new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hv::cmd {

// Whether the marker's entry `name` stays with the working copy when its base is replaced: a
// record of its own (the import record, and any other the marker holds), not the base record,
// the pristine tree, the caches made of it, the pull record (the new base ends the pull) or what
// a stopped write of one of the marker's own files left. A user's file there stays too.
bool record_outlives_base(std::string_view name);

class WritePermit;

// Puts every regular file of the marker ROOT/marker that outlives its base into the folder
// ROOT/staged (linked, or copied where the file system cannot link), beneath the root the
// permit's lock holds. A missing marker has none. Throws "reading {marker}" when it cannot be
// listed, and the write's error.
void carry_records(const WritePermit& permit, const std::string& marker, const std::string& staged);

}  // namespace hv::cmd

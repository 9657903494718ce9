// What the file writer asks before a write that cannot be taken back is made: whether this user
// may make files in the folder that would hold the file, and replace the file there.
#pragma once

#include <filesystem>

#include "folder_walk.hpp"

namespace hv::core::detail {

// This user may make and rename files in the place's folder (or, when folders are missing, in
// the deepest one there is, none of the missing ones being a link that leads nowhere: no folder
// could be made through it). Throws "{folder}: {error}" (EACCES, EROFS, ...) or, for such a
// link, the LinkRefusedError "{link}: a symbolic link to {target}, which does not exist".
void check_folder_writable(const Place& p, const std::filesystem::path& base);

// This user may replace the file of the place (when there is one): in a sticky folder (mode +t,
// as /tmp) only the file's owner, the folder's owner or a process that may override owners
// (CAP_FOWNER: root as usually run) may rename over a file or remove it; anyone else is
// refused the rename (EPERM). Throws the IoError (EPERM) "{file}: belongs to another user (uid
// N), and only its owner may replace it in this sticky folder".
void check_replaceable(const Place& p);

}  // namespace hv::core::detail

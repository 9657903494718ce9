// Who owns what the program makes: the one place that gives a file or folder away.
//
// Run by root in a user's folder (a working copy, a configuration under the user's HOME), what
// the program makes is given to the folder's owner, so that the user can go on without root.
// A process that may give only the group (a member of the folder's group) gives the group.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

namespace hv::core {

// An owner and a group to give; -1 in either keeps what the file has.
struct OwnerIds {
  uid_t uid = 0;
  gid_t gid = 0;

  bool operator==(const OwnerIds&) const = default;
};

// The owner and group of `folder` (a status) when they are not this process's own; none when
// they are (nothing to give away).
std::optional<OwnerIds> ids_to_give(const struct stat& folder);

// Gives the open file `fd` the owner and group `ids`, or, refused the owner (EPERM), only the
// group, where the process may (a refusal of that keeps the process's own). 0, or the error;
// with `owner_required` a refusal of the owner is the error EPERM (no group alone).
int give_owner_or_group(int fd, const OwnerIds& ids, bool owner_required = false);

// The same for the entry `name` of the open folder `dir`, not followed when it is a link.
int give_owner_or_group_at(int dir, const char* name, const OwnerIds& ids, bool owner_required = false);

}  // namespace hv::core

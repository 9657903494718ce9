#include "hv/core/file_owner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hv::core {

namespace {

constexpr uid_t kKeepUid = static_cast<uid_t>(-1);
constexpr gid_t kKeepGid = static_cast<gid_t>(-1);

// Gives the owner and group through `chown` (the file's status now being `now`); refused the
// owner, the group alone unless the owner is required.
template <class Chown>
int owner_or_group(const struct stat& now, const OwnerIds& ids, bool owner_required, const Chown& chown) {
  const bool same_owner = ids.uid == kKeepUid || ids.uid == now.st_uid;
  const bool same_group = ids.gid == kKeepGid || ids.gid == now.st_gid;
  if (same_owner && same_group) return 0;
  if (chown(ids.uid, ids.gid) == 0) return 0;
  const int err = errno;
  if (err != EPERM || owner_required) return err;
  // A member of the group may give a file its group, not its owner: a refusal keeps the
  // process's own.
  if (!same_group) chown(kKeepUid, ids.gid);
  return 0;
}

}  // namespace

std::optional<OwnerIds> ids_to_give(const struct stat& folder) {
  if (folder.st_uid == ::geteuid() && folder.st_gid == ::getegid()) return std::nullopt;
  return OwnerIds{folder.st_uid, folder.st_gid};
}

int give_owner_or_group(int fd, const OwnerIds& ids, bool owner_required) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return owner_or_group(st, ids, owner_required, [&](uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); });
}

int give_owner_or_group_at(int dir, const char* name, const OwnerIds& ids, bool owner_required) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return owner_or_group(st, ids, owner_required,
                        [&](uid_t uid, gid_t gid) { return ::fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW); });
}

}  // namespace hv::core

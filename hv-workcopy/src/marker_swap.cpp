#include "marker_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_owner.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// What copy_marker_beside writes before it renames it into place.

[[noreturn]] void fail(const fs::path& path, int err) {
  throw hv::IoError(hv::core::path_text(path) + ": " + hv::os_error_text(err), err);
}

bool is_regular_at(int dir, const std::string& relative) {
  struct stat st {};
  return ::fstatat(dir, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void remove_tree_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The marker of a swap an earlier version stopped (no ROOT/.halvorn) that counts: the new one
// when it holds its base record, else the old one when it holds a record; none otherwise.
const char* stopped_swap_survivor(int root_fd) {
  if (is_regular_at(root_fd, std::string(kStagedMarkerDir) + "/" + kBaseRecordFile)) return kStagedMarkerDir;
  if (holds_record(root_fd, kOldMarkerDir)) return kOldMarkerDir;
  return nullptr;
}

// Gives `path` (not followed), when it is this process's own, the owner and group `ids`.
void give_path_to_root_owner(const fs::path& path, const hv::core::OwnerIds& ids) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  hv::core::give_owner_or_group_at(AT_FDCWD, path.c_str(), ids);
}

// What a marker that cannot be put back says, with the way out.
hv::Error marker_not_put_back(const fs::path& root, const char* from, const std::string& why) {
  return hv::Error("cannot put back the marker " + hv::core::path_text(root / from) + " (" + why + "); move it to " +
                   hv::core::path_text(root / kMarkerDir) + " by hand (mv, or cp -a where it cannot be moved), then "
                   "run the command again");
}

// Copies the folder ROOT/`from` whole to ROOT/.halvorn.copy (made afresh; what this process
// makes given the root's owner, as the marker is), then renames the copy to ROOT/.halvorn: a
// new folder can be renamed where the one it copies cannot. A stop leaves the old one in place
// and the copy beside it, which the next try makes again.
void copy_marker_beside(const fs::path& root, int root_fd, const char* from) {
  const fs::path copy = root / kCopiedMarkerDir;
  std::error_code ec;
  fs::remove_all(copy, ec);
  if (!ec) fs::copy(root / from, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) throw marker_not_put_back(root, from, "copying it to " + hv::core::path_text(copy) + ": " + hv::os_error_text(ec.value()));
  struct stat root_st {};
  if (::fstat(root_fd, &root_st) == 0) {
    const hv::core::OwnerIds ids{root_st.st_uid, root_st.st_gid};
    give_path_to_root_owner(copy, ids);
    for (auto it = fs::recursive_directory_iterator(copy, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      give_path_to_root_owner(it->path(), ids);
  }
  if (::renameat(root_fd, kCopiedMarkerDir, root_fd, kMarkerDir) != 0)
    throw marker_not_put_back(root, from, "renaming " + hv::core::path_text(copy) + ": " + hv::os_error_text(errno));
  remove_tree_quietly(root / from);
}

}  // namespace

void refuse_marker_link(const fs::path& path) {
  throw MarkerLinkError(hv::core::path_text(path) +
                  " is a symbolic link; move it aside (a working copy's records are never read or written "
                  "through a link)");
}

std::optional<std::string> read_marker_record(const fs::path& marker, const char* name, std::size_t max_bytes) {
  for (const fs::path& path : {marker, marker / name}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) refuse_marker_link(path);
  }
  return hv::core::read_file_beneath(marker.parent_path(), marker.filename() / name, max_bytes, hv::core::Links::None);
}

void throw_unusable_record(const RecordWayOut& says, const std::string& why) {
  throw hv::Error(says.what + " (" + why + "); " + says.way_out);
}

bool holds_record(int root_fd, const char* name) {
  const std::string dir(name);
  return is_regular_at(root_fd, dir + "/" + kBaseRecordFile) || is_regular_at(root_fd, dir + "/" + kPullRecordFile);
}

bool make_marker(const fs::path& root, int root_fd) {
  if (::mkdirat(root_fd, kMarkerDir, 0777) != 0) {
    if (errno == EEXIST) return false;
    fail(root / kMarkerDir, errno);
  }
  struct stat root_st {};
  if (::fstat(root_fd, &root_st) != 0) return true;
  // Made by this process: given to the root's owner where the process may.
  if (const std::optional<hv::core::OwnerIds> ids = hv::core::ids_to_give(root_st))
    hv::core::give_owner_or_group_at(root_fd, kMarkerDir, *ids);
  return true;
}

fs::path marker_in_use(const fs::path& root) {
  const fs::path marker = root / kMarkerDir;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) == 0 || errno != ENOENT) return marker;
  const hv::core::UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return marker;
  const char* survivor = stopped_swap_survivor(root_fd.get());
  return survivor != nullptr ? root / survivor : marker;
}

void finish_marker_swap(const fs::path& root, int root_fd) {
  struct stat st {};
  if (::fstatat(root_fd, kMarkerDir, &st, AT_SYMLINK_NOFOLLOW) == 0) return;  // in place already
  const char* from = stopped_swap_survivor(root_fd);
  if (from == nullptr) return;
  if (::renameat(root_fd, from, root_fd, kMarkerDir) != 0) {
    if (errno == ENOENT) return;  // finished meanwhile
    // A folder an overlay's lower layer holds cannot be renamed: the marker is copied.
    if (errno != EXDEV) throw marker_not_put_back(root, from, "renaming it: " + hv::os_error_text(errno));
    copy_marker_beside(root, root_fd, from);
  }
  if (from == kStagedMarkerDir) remove_tree_quietly(root / kOldMarkerDir);
}

}  // namespace hv::cmd

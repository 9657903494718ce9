#include "marker_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/file_owner.hpp"
#include "hv/core/io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, int err) {
  throw hv::IoError(hv::core::path_text(path) + ": " + hv::os_error_text(err), err);
}

bool is_regular_at(int dir, const std::string& relative) {
  struct stat st {};
  return ::fstatat(dir, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void refuse_marker_link(const fs::path& path) {
  throw hv::Error(hv::core::path_text(path) +
                  " is a symbolic link; move it aside (a working copy's records are never read or written "
                  "through a link)");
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

void lock_new_marker_too(int marker_fd, const fs::path& shown) {
  static std::vector<hv::core::FileLock>* held = new std::vector<hv::core::FileLock>;  // until the process ends
  const fs::path file = shown / kLockFile;
  std::optional<hv::core::FileLock> lock =
      hv::core::try_lock_file(hv::core::LockFile{marker_fd, kLockFile, file, 0666, std::nullopt, true}, nullptr);
  if (!lock) fail(file, EWOULDBLOCK);
  held->push_back(std::move(*lock));
}

void finish_marker_swap(const fs::path& root, int root_fd) {
  struct stat st {};
  if (::fstatat(root_fd, kMarkerDir, &st, AT_SYMLINK_NOFOLLOW) == 0) return;  // in place already
  const std::string new_record = std::string(kStagedMarkerDir) + "/" + kBaseRecordFile;
  const char* from = is_regular_at(root_fd, new_record) ? kStagedMarkerDir : kOldMarkerDir;
  if (::renameat(root_fd, from, root_fd, kMarkerDir) != 0 && errno != ENOENT) fail(root / from, errno);
  if (from == kStagedMarkerDir) {
    std::error_code ec;
    fs::remove_all(root / kOldMarkerDir, ec);
  }
}

}  // namespace hv::cmd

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
  if (root_st.st_uid == ::geteuid() && root_st.st_gid == ::getegid()) return true;
  // Made by this process: given to the root's owner where the process may.
  if (::fchownat(root_fd, kMarkerDir, root_st.st_uid, root_st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
    ::fchownat(root_fd, kMarkerDir, static_cast<uid_t>(-1), root_st.st_gid, AT_SYMLINK_NOFOLLOW);
  return true;
}

void give_to_root_owner(int fd, int root_fd) {
  struct stat st {};
  struct stat root_st {};
  if (::fstat(fd, &st) != 0 || ::fstat(root_fd, &root_st) != 0) return;
  if (st.st_uid != ::geteuid() || (st.st_uid == root_st.st_uid && st.st_gid == root_st.st_gid)) return;
  if (::fchown(fd, root_st.st_uid, root_st.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), root_st.st_gid);
}

void lock_new_marker_too(const fs::path& file) {
  static std::vector<hv::core::FileLock>* held = new std::vector<hv::core::FileLock>;  // until the process ends
  hv::core::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) fail(file, errno);
  std::optional<hv::core::FileLock> lock = hv::core::FileLock::try_lock(std::move(fd), file, nullptr);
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

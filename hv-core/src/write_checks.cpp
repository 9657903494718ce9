#include "write_checks.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "hv/core/error.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core::detail {

namespace fs = std::filesystem;

namespace {

// Whether this process may act as any file's owner in permission checks (CAP_FOWNER in its
// effective set). The C library declares no capget; its system call is asked directly.
bool may_override_owners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// `path` (known to lead nowhere) when it is a symbolic link: the write could make no folder
// through it, so it is refused, named with where it leads.
void refuse_dangling_link(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  std::error_code ec;
  const fs::path to = fs::read_symlink(path, ec);
  throw LinkRefusedError(path.string() + ": a symbolic link to " + (ec ? std::string("?") : to.string()) +
                         ", which does not exist");
}

}  // namespace

void check_folder_writable(const Place& p, const fs::path& base) {
  if (p.dir.valid()) {
    if (::faccessat(p.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(p.dir_shown, errno);
    return;
  }
  // The base itself is missing: the deepest of it and its ancestors that is there.
  fs::path at = base.empty() ? fs::path(".") : base;
  for (;;) {
    UniqueFd fd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
      if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(at, errno);
      return;
    }
    if (errno != ENOENT) fail(at, errno);
    refuse_dangling_link(at);
    if (at == "." || at == at.root_path()) return;
    const fs::path up = at.has_relative_path() ? at.parent_path() : at;
    at = up.empty() ? fs::path(".") : up;
  }
}

void check_replaceable(const Place& p) {
  if (!p.exists || !p.dir.valid()) return;
  struct stat folder {};
  if (::fstat(p.dir.get(), &folder) != 0) fail(p.dir_shown, errno);
  if ((folder.st_mode & S_ISVTX) == 0) return;
  const uid_t me = ::geteuid();
  if (p.st.st_uid == me || folder.st_uid == me || may_override_owners()) return;
  throw IoError(p.shown.string() + ": belongs to another user (uid " + std::to_string(p.st.st_uid) +
                    "), and only its owner may replace it in this sticky folder",
                EPERM);
}

}  // namespace hv::core::detail

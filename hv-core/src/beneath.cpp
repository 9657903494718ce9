#include "hv/core/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hv::core {

namespace {

// Whether the name `name` in the folder `dir` is a symbolic link.
bool is_link_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Set once the system has shown it cannot resolve beneath a folder (no openat2, or a filter
// that forbids it): every later open goes one name at a time at once.
std::atomic<bool> no_openat2{false};

}  // namespace

int FolderWalk::down(const std::string& name) {
  UniqueFd next(::openat(fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!next.valid()) {
    // A link is no folder to O_DIRECTORY; tell it from other files.
    const int err = errno;
    return err == ENOTDIR && is_link_at(fd(), name.c_str()) ? ELOOP : err;
  }
  open_.push_back(std::move(next));
  names_.push_back(name);
  return 0;
}

bool FolderWalk::up() {
  if (open_.empty()) return false;
  open_.pop_back();
  names_.pop_back();
  return true;
}

void FolderWalk::restart() {
  open_.clear();
  names_.clear();
}

UniqueFd FolderWalk::release() {
  UniqueFd out = std::move(open_.back());
  restart();
  return out;
}

std::vector<std::string> path_names(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

UniqueFd open_beneath_by_names(int dir, std::string_view relative, int flags, mode_t mode) {
  if (!relative.empty() && relative.front() == '/') {
    errno = EXDEV;
    return UniqueFd();
  }
  std::vector<std::string> names = path_names(relative);
  std::string last = ".";
  if (!names.empty() && names.back() != "..") {
    last = std::move(names.back());
    names.pop_back();
  }
  FolderWalk walk(dir);
  for (const std::string& name : names) {
    const int err = name == ".." ? (walk.up() ? 0 : EXDEV) : walk.down(name);
    if (err != 0) {
      errno = err;
      return UniqueFd();
    }
  }
  UniqueFd fd(::openat(walk.fd(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    const int err = errno;
    errno = err == ENOTDIR && is_link_at(walk.fd(), last.c_str()) ? ELOOP : err;
    return fd;
  }
  // O_PATH opens a link itself; only a caller that asked for O_NOFOLLOW wants that.
  if ((flags & O_PATH) != 0 && (flags & O_NOFOLLOW) == 0) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
      fd.close();
      errno = ELOOP;
    }
  }
  return fd;
}

UniqueFd open_beneath(int dir, std::string_view relative, int flags, mode_t mode) {
  if (!no_openat2.load(std::memory_order_relaxed)) {
    const std::string path(relative.empty() ? std::string_view(".") : relative);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // The system may ask again when a rename raced a ".." step; after a few, the names.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const int fd = static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
      if (fd >= 0) return UniqueFd(fd);
      const int err = errno;
      if (err == EAGAIN) continue;
      if (err != ENOSYS && err != EPERM && err != E2BIG) {
        errno = err;
        return UniqueFd();
      }
      no_openat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return open_beneath_by_names(dir, relative, flags, mode);
}

bool list_folder(int dir, const std::function<bool(const char* name, unsigned char type)>& each) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return false;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return false;
  }
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!each(e->d_name, e->d_type)) break;
  }
  ::closedir(d);
  return true;
}

}  // namespace hv::core

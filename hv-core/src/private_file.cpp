#include "hv/core/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hv/core/error.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

namespace {

// Refuses a target that is a symbolic link or not a regular file: rename() would replace
// the link (not its target), which silently breaks a deliberate link, and a device or
// FIFO named as the file must not be swapped for a regular file.
void check_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw IoError(errno);
  }
  if (S_ISLNK(st.st_mode)) throw Error("refusing to replace " + path.string() + ": it is a symbolic link");
  if (!S_ISREG(st.st_mode)) throw Error("refusing to replace " + path.string() + ": it is not a regular file");
}

using Fd = UniqueFd;

}  // namespace

namespace {

// Who the new file belongs to: unchanged ids are -1, as fchown takes them.
struct Ownership {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

void replace(const std::filesystem::path& path, std::string_view bytes, unsigned mode, const Ownership& owner) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw IoError(ec.value());
  }
  check_target(path);

  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // A leftover from an earlier failed write; unlink removes a link itself, never its target.
  ::unlink(tmp.c_str());

  // O_EXCL never follows a link planted at the name; O_NOFOLLOW states it.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw IoError(errno);

  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    throw IoError(err);
  };
  if (owner.uid != static_cast<uid_t>(-1) || owner.gid != static_cast<gid_t>(-1)) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno);
    const bool same = (owner.uid == static_cast<uid_t>(-1) || owner.uid == st.st_uid) &&
                      (owner.gid == static_cast<gid_t>(-1) || owner.gid == st.st_gid);
    // Before the mode: a change of owner may clear the set-id bits.
    if (!same && ::fchown(fd.get(), owner.uid, owner.gid) != 0) fail(errno);
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) fail(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) fail(errno);
  if (fd.close() != 0) fail(errno);

  if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno);
}

Ownership with_group(Ownership owner, std::optional<unsigned> group) {
  if (group) owner.gid = static_cast<gid_t>(*group);
  return owner;
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  replace(path, bytes, mode, Ownership{});
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                             std::optional<unsigned> group) {
  replace(path, bytes, mode, with_group(Ownership{}, group));
}

void replace_file_keeping_owner(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                std::optional<unsigned> group) {
  struct stat st {};
  Ownership owner;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = static_cast<unsigned>(st.st_mode & 07777);
    owner.uid = st.st_uid;
    owner.gid = st.st_gid;
  }
  replace(path, bytes, mode, with_group(owner, group));
}

void write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  replace_file_atomically(path, bytes, 0600);
}

}  // namespace hv::core

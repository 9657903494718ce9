/*
 * Creates a folder and its missing parents, then requires the last one to be a directory owned by
 * the effective user and closed to others.
 */
#include "hv/wasm/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hv::wasm {

void make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // EEXIST also covers a plain file; for the full path, S_ISDIR below catches that.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throw PrivateDirError(partial, IoError(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw PrivateDirError(dir, IoError(errno));
  if (!S_ISDIR(st.st_mode)) throw PrivateDirError(dir, IoError(ENOTDIR));
  if (st.st_uid != ::geteuid()) throw PrivateDirError(dir, IoError("the folder belongs to another user", EPERM));
  // mkdir leaves an existing folder's mode alone: 0755 & 077 is 055, so chmod narrows it.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) throw PrivateDirError(dir, IoError(errno));
}

}  // namespace hv::wasm

#include "hv/core/scratch_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

// "{folder}: {system message}", and for a folder that has no room left for the file (no space,
// the user's quota, the most a file may take there) "{folder}: the folder is full: {system
// message}": the folder's space is the bound, and the message says which folder to make room in.
[[noreturn]] void fail(const fs::path& folder, int err) {
  const bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
  throw IoError(path_text(folder) + ": " + (full ? "the folder is full: " : "") + os_error_text(err), err);
}

fs::path temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp");
}

}  // namespace

ScratchFile ScratchFile::make() {
  fs::path folder = temporary_folder();
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid()) return ScratchFile(std::move(fd), std::move(folder));
  // A file system without unnamed files: a new name, gone as soon as it is made.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(folder, errno);
  std::string name = (folder / ".halvornctl-scratch.XXXXXX").string();
  fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) fail(folder, errno);
  ::unlink(name.c_str());
  return ScratchFile(std::move(fd), std::move(folder));
}

void ScratchFile::write(std::string_view piece) {
  if (const int err = write_fd_all(fd_.get(), piece); err != 0) fail(folder_, err);
}

void ScratchFile::restart() {
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) fail(folder_, errno);
}

}  // namespace hv::core

/*
 * Reads a whole file into memory under a byte limit, optionally insisting on UTF-8. System
 * failures surface as IoError with the errno, while a broken limit or bad encoding is a plain
 * Error.
 */
#include "hv/core/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

namespace {

Error too_large(std::size_t max_bytes) {
  return Error("file is larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

std::string read_file_limited(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw IoError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw IoError(errno);
  // Only a regular file has a size worth checking up front; a pipe or device is held to the limit
  // by the loop below.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    throw too_large(max_bytes);
  }
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte more than the limit allows tells a file that grew past it.
    const std::size_t room = max_bytes - out.size() + 1;
    // With a limit of 10 and 10 bytes held, room is 1: reading 0 bytes ends the file, reading 1
    // makes 11 and throws.
    const ssize_t n = ::read(fd.get(), buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) throw too_large(max_bytes);
  }
  return out;
}

std::string read_utf8_file_limited(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string bytes = read_file_limited(path, max_bytes);
  if (!is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace hv::core

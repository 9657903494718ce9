#include "hv/cmd/output/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "varint.hpp"

namespace hv::cmd {

namespace {

using detail::get_varint;
using detail::kMaxVarintBytes;
using detail::put_varint;

// The file is read back in blocks of this size (a longer record in one read of its own).
constexpr std::size_t kReadBytes = std::size_t{1} << 20;

// $TMPDIR when it is set (a folder that is not there is an error, not a reason to write
// elsewhere), else /tmp.
std::filesystem::path temporary_folder() {
  const char* folder = ::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

[[noreturn]] void cannot_keep(const std::filesystem::path& folder, int errnum) {
  throw hv::IoError("cannot keep a list in a temporary file in " + hv::core::path_text(folder) + ": " +
                        hv::os_error_text(errnum),
                    errnum);
}

// A new file of mode 0600 in the temporary folder that no name leads to.
hv::core::UniqueFd nameless_file() {
  const std::filesystem::path folder = temporary_folder();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system that cannot make a file without a name: one made exclusively, named no
    // more at once.
    std::string name = (folder / "halvornctl-list-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) cannot_keep(folder, errno);
  return hv::core::UniqueFd(fd);
}

}  // namespace

void Spool::add(std::string_view record) {
  put_varint(memory_, record.size());
  memory_.append(record);
  ++count_;
  if (memory_.size() >= memory_bytes_) spill();
}

void Spool::spill() {
  if (!file_.valid()) file_ = nameless_file();
  std::string_view left = memory_;
  while (!left.empty()) {
    const ssize_t n = ::pwrite(file_.get(), left.data(), left.size(), static_cast<off_t>(filed_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) cannot_keep(temporary_folder(), n < 0 ? errno : ENOSPC);
    filed_ += static_cast<std::uint64_t>(n);
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  memory_.clear();
}

void Spool::each(const std::function<void(std::string_view)>& record) const {
  if (file_.valid()) each_in_file(record);
  for (std::size_t pos = 0; pos < memory_.size();) {
    const std::size_t length = get_varint(memory_, pos);
    record(std::string_view(memory_).substr(pos, length));
    pos += length;
  }
}

void Spool::each_in_file(const std::function<void(std::string_view)>& record) const {
  std::string buffer;
  std::size_t at = 0;       // where the next record begins in `buffer`
  std::uint64_t read = 0;   // the bytes of the file read into `buffer` so far
  // Makes `buffer` hold `want` bytes from `at` on, or as many as the file has left.
  const auto have = [&](std::size_t want) {
    if (buffer.size() - at >= want || read == filed_) return;
    buffer.erase(0, at);
    at = 0;
    const std::size_t more =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(want - buffer.size(), kReadBytes), filed_ - read));
    const std::size_t old = buffer.size();
    buffer.resize(old + more);
    for (std::size_t got = 0; got < more;) {
      const ssize_t n = ::pread(file_.get(), buffer.data() + old + got, more - got, static_cast<off_t>(read + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int errnum = n < 0 ? errno : EIO;
        throw hv::IoError("cannot read back a list kept in a temporary file: " + hv::os_error_text(errnum), errnum);
      }
      got += static_cast<std::size_t>(n);
    }
    read += more;
  };
  for (;;) {
    have(kMaxVarintBytes);
    if (at == buffer.size()) return;
    std::size_t pos = at;
    const std::size_t length = get_varint(buffer, pos);
    const std::size_t head = pos - at;
    have(head + length);
    record(std::string_view(buffer).substr(at + head, length));
    at += head + length;
  }
}

}  // namespace hv::cmd

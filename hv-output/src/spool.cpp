#include "hv/cmd/output/spool.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hv/core/error.hpp"
#include "varint.hpp"

namespace hv::cmd {

namespace {

using detail::get_varint;
using detail::kMaxVarintBytes;
using detail::put_varint;

// The file is read back in blocks of this size (a longer record in one read of its own).
constexpr std::size_t kReadBytes = std::size_t{1} << 20;

}  // namespace

void Spool::add(std::string_view record) { add(std::span<const std::string_view>(&record, 1)); }

void Spool::add(std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  // The room of every record held in memory at once, so that it is not copied and touched anew as
  // it grows (20,000 hosts as a table peak at 19.8 MB where growing it took 21.3 MB).
  if (memory_.capacity() < memory_bytes_) memory_.reserve(memory_bytes_ + kMaxVarintBytes);
  put_varint(memory_, size);
  ++count_;
  if (memory_.size() + size < memory_bytes_) {
    for (const std::string_view part : parts) memory_.append(part);
    return;
  }
  // What passes the bound goes to the file, the record straight from where its parts are: never
  // copied into memory beside them, nor past the room reserved (which would double it).
  spill(memory_);
  memory_.clear();
  for (const std::string_view part : parts) spill(part);
}

void Spool::spill(std::string_view bytes) {
  try {
    if (!file_) file_.emplace(hv::core::ScratchFile::make());
    file_->write(bytes);
  } catch (const hv::Error& e) {
    // "{folder}: {what}" of the scratch file, which names the folder and says when it is full.
    hv::rethrow_prefixed("cannot keep a list in a temporary file in ", e);
  }
  filed_ += bytes.size();
}

void Spool::each(const std::function<void(std::string_view)>& record) const {
  if (file_) each_in_file(record);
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
      const ssize_t n = ::pread(file_->fd(), buffer.data() + old + got, more - got, static_cast<off_t>(read + got));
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

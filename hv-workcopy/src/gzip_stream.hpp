// A gzip stream of a file, inflated as it is read: the revision archives' outer layer, beside
// the archive library. Only the first member is read, and only with the header archive
// writers give (a name at most; no extra field, comment or header checksum): anything else,
// and whatever is wrong with the stream (damage, an early end, a checksum or length that does
// not hold), fails the read that meets it and every later one. zlib (opened on first use)
// inflates the deflate stream; libdeflate's CRC-32 checks it. A file of 256 KiB or more is
// inflated on a thread of its own, a few pieces of 64 KiB ahead of the reader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace hv::cmd {

class GzipStream {
 public:
  // The stream of the file open as `fd`, from where the file stands.
  explicit GzipStream(int fd);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Copies the next `n` bytes to `to` (or skips them where `to` is null); false when the
  // stream ends or fails first. A failure to read the file is an hv::IoError.
  bool read(char* to, std::size_t n);
  // Replaces `text` with the next `n` bytes; false when the stream ends or fails first.
  bool read_text(std::string& text, std::size_t n);
  // Whether the rest of the member inflates whole, its checksum and length right, within
  // `most` bytes (false past them, without inflating what follows).
  bool rest_is_whole(std::size_t most);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::cmd

// The gzip layer of a revision archive, read by both tar readers (the plain one and the
// archive library's), so that they meet every stream alike. The stream is checked to its last
// byte: one gzip member after another (RFC 1952: header, deflate data, the CRC-32 and length of
// the trailer), and nothing else up to the end of the input but zeros (the padding of a writer's
// last block), however much of the tar inside the reader wanted. zlib (opened on first use)
// inflates; hv-core's CRC-32 checks.
//
// Whatever is wrong (bytes that are no gzip header, damaged deflate data, a checksum or length
// that does not hold, a stream cut short, bytes after the last member, more than `most` bytes
// inflated in all) fails the read that meets it, and every later one, with hv::Error: "invalid
// gzip header", "damaged gzip stream: {zlib's words}", "gzip checksum does not match the data",
// "gzip length does not match the data", "truncated gzip stream", "bytes after the gzip stream
// are not a gzip member", "archive inflates to more than {most} bytes".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hv::cmd {

class GzipStream {
 public:
  // The stream of the file open as `fd`, from where the file stands.
  GzipStream(int fd, std::uint64_t most);
  // The stream of `bytes`, which the caller keeps while the stream is read.
  GzipStream(std::string_view bytes, std::uint64_t most);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Copies the next `n` bytes to `to` (or skips them where `to` is null); false when the
  // stream ends first. A failure to read the file is an hv::IoError.
  bool read(char* to, std::size_t n);
  // Replaces `text` with the next `n` bytes; false when the stream ends first.
  bool read_text(std::string& text, std::size_t n);
  // The bytes that come next, as many as are inflated at hand (empty at the end), good until
  // the next call.
  std::string_view next_bytes();
  // Inflates and checks the rest of the stream, whose bytes are not wanted.
  void read_to_end();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::cmd

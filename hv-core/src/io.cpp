/*
 * Reads and writes descriptors, files and text. The functions that take a path open the file, let
 * FdCloser close it and read through the bounded read_to_end, while the reader and writer objects
 * over a descriptor leave closing to their caller. Regular files are checked by fstat on the open
 * descriptor, so the check and the read concern the same file. System failures are thrown as
 * IoError, except that write_fd_all returns the errno value.
 */
#include "hv/core/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::core {

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string Reader::read_to_end() {
  std::string out;
  while (read_some(out, 64 * 1024) > 0) {
  }
  return out;
}

// Reads one byte at a time, so nothing after the newline is taken from the reader. An empty line
// gives true with `line` empty; false means the input ended before any byte.
bool Reader::read_line(std::string& line) {
  line.clear();
  bool any = false;
  std::string buf;
  for (;;) {
    buf.clear();
    if (read_some(buf, 1) == 0) break;
    any = true;
    if (buf[0] == '\n') break;
    line += buf[0];
  }
  // One carriage return is dropped, also from a last line without a newline.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

namespace {

class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write_all(std::string_view bytes) override {
    if (const int err = write_fd_all(fd_, bytes); err != 0) throw IoError(err);
  }

 private:
  int fd_;
};

class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  std::size_t read_some(std::string& out, std::size_t max) override {
    if (max == 0) return 0;
    std::size_t old = out.size();
    // The new bytes are read straight into the grown tail, which is then cut to what arrived; on
    // failure `out` gets its old size back.
    out.resize(old + max);
    for (;;) {
      ssize_t n = ::read(fd_, out.data() + old, max);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        out.resize(old);
        throw IoError(e);
      }
      out.resize(old + static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

// Escapes what comes through write_all and passes write_raw on unchanged, so a caller picks the
// treatment by the method it calls.
class TextWriter : public Writer {
 public:
  explicit TextWriter(std::unique_ptr<Writer> inner) : inner_(std::move(inner)) {}
  void write_all(std::string_view bytes) override { write_text(*inner_, bytes); }
  void write_raw(std::string_view bytes) override { inner_->write_raw(bytes); }
  void flush() override { inner_->flush(); }

 private:
  std::unique_ptr<Writer> inner_;
};

}  // namespace

namespace {

Error too_large_error(std::size_t max_bytes) {
  return Error("file is larger than " + std::to_string(max_bytes) + " bytes");
}

// Reads `fd` to its end into `out`, whose size is the first read's room; more than
// `max_bytes` bytes is an error.
std::string read_to_end(int fd, std::string out, std::size_t max_bytes) {
  // Room for one byte beyond the limit shows a longer input (without wrapping at the top).
  const std::size_t cap = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  std::size_t got = 0;
  for (;;) {
    // With a limit of 100, `cap` is 101: the buffer grows from 0 to 101, and only an input filling
    // all 101 bytes is refused. Comparing with half of `cap` keeps the doubling from overflowing.
    if (got == out.size()) {
      if (out.size() > max_bytes) throw too_large_error(max_bytes);
      const std::size_t grown = out.size() > cap / 2 ? cap : std::max<std::size_t>(out.size() * 2, 65536);
      out.resize(std::min(grown, cap));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    // The buffer has room at each read, so zero can only mean the end of the input.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) throw too_large_error(max_bytes);
  out.resize(got);
  return out;
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

// Takes pipes and devices too, as neither type nor size is checked beforehand; opening a FIFO may
// wait for a writer.
std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoError(errno);
  FdCloser closer{fd};
  return read_to_end(fd, std::string(), max_bytes);
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::optional<std::string> text = read_regular_file_if_present(path, max_bytes);
  if (!text) throw IoError(ENOENT);
  return std::move(*text);
}

std::optional<std::string> read_regular_file_if_present(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that a FIFO standing at the path cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Only ENOENT counts as absent; a file standing where a folder should be (ENOTDIR) is thrown.
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) throw IoError(errno);
  FdCloser closer{fd};
  return read_regular_fd(fd, max_bytes);
}

// Reads from the descriptor's current position and leaves it open. A file that reports size 0 but
// has content is still read whole, since the buffer grows as needed.
std::string read_regular_fd(int fd, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw IoError(errno);
  if (S_ISDIR(st.st_mode)) throw IoError(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large_error(max_bytes);
  // One more byte than the size shows a file that grew.
  return read_to_end(fd, std::string(static_cast<std::size_t>(st.st_size) + 1, '\0'), max_bytes);
}

void write_text(Writer& writer, std::string_view text) {
  if (!needs_control_escape(text, true)) return writer.write_raw(text);
  writer.write_raw(escape_controls(text, true));
}

std::unique_ptr<Writer> text_writer(std::unique_ptr<Writer> inner) {
  // A writer that escapes already is handed back as it is, so its text is not escaped twice.
  if (dynamic_cast<TextWriter*>(inner.get()) != nullptr) return inner;
  return std::make_unique<TextWriter>(std::move(inner));
}

// A write may take only part of the bytes, so the loop goes on with the rest. After an error, some
// bytes may already be written.
int write_fd_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::unique_ptr<Writer> fd_writer(int fd) { return std::make_unique<FdWriter>(fd); }
std::unique_ptr<Reader> fd_reader(int fd) { return std::make_unique<FdReader>(fd); }

void FailingWriter::write_all(std::string_view) { throw IoError(EPIPE); }

std::size_t StringReader::read_some(std::string& out, std::size_t max) {
  // At the end of the text this is 0, which readers take as the end of input.
  std::size_t n = std::min(max, text_.size() - pos_);
  out.append(text_, pos_, n);
  pos_ += n;
  return n;
}

}  // namespace hv::core

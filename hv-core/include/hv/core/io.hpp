// Byte streams the commands write to and read from: the process's standard streams in a
// run, in-memory ones in tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv::core {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes every byte or throws hv::IoError. A text writer (text_writer) shows control
  // characters as escapes.
  virtual void write_all(std::string_view bytes) = 0;
  // Writes the bytes as they are, also through a text writer: for JSON (whose writer
  // escapes every control character itself) and payloads printed byte for byte.
  virtual void write_raw(std::string_view bytes) { write_all(bytes); }
  virtual void flush() {}
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `max` bytes into `out` (appending); returns the count, 0 at the end.
  // Throws hv::IoError.
  virtual std::size_t read_some(std::string& out, std::size_t max) = 0;
  // Everything that is left.
  std::string read_to_end();
  // One line without its line feed (and without a carriage return before it); false at
  // the end of input with nothing read.
  bool read_line(std::string& line);
};

// The one escaping rule of text output: `text` with every control character shown as an
// escape (escape_controls, keeping line feeds, tabs and a CR before LF), so that no text
// from a file, an answer or an argument can drive a terminal, written with write_raw.
void write_text(Writer& writer, std::string_view text);
// A writer over `inner` whose write_all is write_text; write_raw and flush go to `inner`
// unchanged. A text writer is returned as it is.
std::unique_ptr<Writer> text_writer(std::unique_ptr<Writer> inner);

// A path as text for a message: its bytes, with what is not UTF-8 replaced (U+FFFD), so that
// it can be escaped and shown like any other text.
std::string path_text(const std::filesystem::path& path);

// The most a file named on the command line may hold.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

// The whole file as bytes, at most `max_bytes` of them (a pipe such as /dev/stdin is read
// too; a longer input is refused with "file is larger than {max_bytes} bytes"). Throws
// hv::IoError with the system's message.
std::string read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes = kMaxInputFileBytes);

// The whole content of a regular file of at most `max_bytes` bytes. A FIFO or a device is
// refused without reading ("not a regular file"), and so is a longer file ("file is larger
// than {max_bytes} bytes"), both as hv::Error. A directory, or a failure of the system, is an
// hv::IoError (errnum EISDIR; ENOENT for a missing file).
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// The same, but nothing (and no exception) when no file is at the path.
std::optional<std::string> read_regular_file_if_present(const std::filesystem::path& path, std::size_t max_bytes);
// The same for a file already open for reading (opened with O_NONBLOCK when it may be a FIFO).
std::string read_regular_fd(int fd, std::size_t max_bytes);

// Writes every byte to `fd`, again after an interruption: 0, or the system's error number.
int write_fd_all(int fd, std::string_view bytes);
// Writer over a file descriptor (unbuffered: each write_all is one or more write calls).
std::unique_ptr<Writer> fd_writer(int fd);
// Reader over a file descriptor.
std::unique_ptr<Reader> fd_reader(int fd);

// In-memory streams for tests.
class StringWriter : public Writer {
 public:
  void write_all(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// A writer whose every write fails as a closed pipe does.
class FailingWriter : public Writer {
 public:
  void write_all(std::string_view bytes) override;
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  std::size_t read_some(std::string& out, std::size_t max) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

}  // namespace hv::core

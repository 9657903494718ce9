// Byte streams the commands write to and read from: the process's standard streams in a
// run, in-memory ones in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace hv::core {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes every byte or throws hv::IoError.
  virtual void write_all(std::string_view bytes) = 0;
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

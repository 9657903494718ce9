#include "hv/core/io.hpp"

#include <unistd.h>

#include <cerrno>

#include "hv/core/error.hpp"

namespace hv::core {

std::string Reader::read_to_end() {
  std::string out;
  while (read_some(out, 64 * 1024) > 0) {
  }
  return out;
}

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
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

namespace {

class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw IoError(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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

}  // namespace

std::unique_ptr<Writer> fd_writer(int fd) { return std::make_unique<FdWriter>(fd); }
std::unique_ptr<Reader> fd_reader(int fd) { return std::make_unique<FdReader>(fd); }

void FailingWriter::write_all(std::string_view) { throw IoError(EPIPE); }

std::size_t StringReader::read_some(std::string& out, std::size_t max) {
  std::size_t n = std::min(max, text_.size() - pos_);
  out.append(text_, pos_, n);
  pos_ += n;
  return n;
}

}  // namespace hv::core

#include "gzip_stream.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "hv/core/crc32.hpp"
#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"

namespace hv::cmd {

namespace {

// zlib is opened when an archive is first read, as the archive library is.
namespace dl {

hv::core::SharedLibrary& zlib_library() {
  static hv::core::SharedLibrary library({"libz.so.1"});
  return library;
}

HV_LAZY_FUNCTION(zlib_library(), inflateInit2_)
HV_LAZY_FUNCTION(zlib_library(), inflate)
HV_LAZY_FUNCTION(zlib_library(), inflateReset)
HV_LAZY_FUNCTION(zlib_library(), inflateEnd)

}  // namespace dl

constexpr std::size_t kInputBytes = 256 * 1024;
// Most input handed to zlib at once (its counts are 32 bits).
constexpr std::size_t kMostInputAtOnce = std::size_t{1} << 30;

hv::Error truncated() { return hv::Error("truncated gzip stream"); }

// The compressed bytes: a file read piece by piece, or bytes in memory.
class Input {
 public:
  explicit Input(int fd) : fd_(fd), buffer_(kInputBytes) {}
  explicit Input(std::string_view bytes) : rest_(bytes) {}

  // More input for `z` (which has used up what it had); false at the end of the input.
  bool refill(z_stream& z) {
    if (fd_ < 0) {
      if (rest_.empty()) return false;
      const std::size_t n = std::min(rest_.size(), kMostInputAtOnce);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest_.data()));
      z.avail_in = static_cast<uInt>(n);
      rest_.remove_prefix(n);
      return true;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw hv::IoError(errno);
      if (n == 0) return false;
      z.next_in = buffer_.data();
      z.avail_in = static_cast<uInt>(n);
      return true;
    }
  }

 private:
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::string_view rest_;
};

// The members of a gzip stream inflated one after another, each checked whole, up to the end of
// the input. Once something is wrong every later call fails the same way.
class Inflater {
 public:
  Inflater(Input input, std::uint64_t most) : input_(std::move(input)), most_(most) {
    if (dl::inflateInit2_(&z_, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
      throw hv::Error("out of memory");
  }
  ~Inflater() { dl::inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the next bytes of the stream into `out` (at most `room`, never none before the
  // end); 0 at the end of the stream.
  std::size_t next(unsigned char* out, std::size_t room) {
    if (failure_) std::rethrow_exception(failure_);
    try {
      return step(out, room);
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
  }

 private:
  enum class At { FirstHeader, Header, Data, End };

  std::size_t step(unsigned char* out, std::size_t room) {
    for (;;) {
      if (at_ == At::End) return 0;
      if (at_ != At::Data) {
        // Past a member: the end of the input, zeros to its end, or another member.
        if (at_ == At::Header && ended_by_zeros()) {
          at_ = At::End;
          return 0;
        }
        read_header();
        continue;
      }
      if (z_.avail_in == 0 && !input_.refill(z_)) throw truncated();
      z_.next_out = out;
      z_.avail_out = static_cast<uInt>(std::min(room, kMostInputAtOnce));
      const int status = dl::inflate(&z_, Z_NO_FLUSH);
      const std::size_t filled = static_cast<std::size_t>(z_.next_out - out);
      took(out, filled);
      if (status == Z_STREAM_END) {
        read_trailer();
        at_ = At::Header;
      } else if (status == Z_MEM_ERROR) {
        throw hv::Error("out of memory");
      } else if (status != Z_OK && !(status == Z_BUF_ERROR && z_.avail_in == 0)) {
        throw hv::Error(std::string("damaged gzip stream: ") + (z_.msg != nullptr ? z_.msg : "invalid data"));
      }
      if (filled > 0) return filled;
    }
  }

  // What inflating just gave: counted and taken into the member's checksum.
  void took(const unsigned char* out, std::size_t filled) {
    crc_ = hv::core::crc32(crc_, out, filled);
    length_ += filled;
    total_ += filled;
    if (total_ > most_) throw hv::Error("archive inflates to more than " + std::to_string(most_) + " bytes");
  }

  // Whether the input ends here, or holds only zeros from here to its end (the padding of a
  // writer's last block: tape records, an archive library's default), which are read.
  bool ended_by_zeros() {
    if (z_.avail_in == 0 && !input_.refill(z_)) return true;
    if (*z_.next_in != 0) return false;
    do {
      for (; z_.avail_in > 0; --z_.avail_in, ++z_.next_in) {
        if (*z_.next_in != 0) throw hv::Error("bytes after the gzip stream are not a gzip member");
      }
    } while (input_.refill(z_));
    return true;
  }

  std::optional<unsigned char> input_byte() {
    if (z_.avail_in == 0 && !input_.refill(z_)) return std::nullopt;
    --z_.avail_in;
    return *z_.next_in++;
  }

  // A byte of a header, taken into the header's checksum.
  unsigned char header_byte(std::uint32_t& crc) {
    const std::optional<unsigned char> c = input_byte();
    if (!c) throw truncated();
    crc = hv::core::crc32(crc, &*c, 1);
    return *c;
  }

  // A member's header (RFC 1952): its magic, deflate, no reserved flag, the fields its flags
  // announce (extra, name, comment) and, where it has one, its own checksum.
  void read_header() {
    const bool first = at_ == At::FirstHeader;
    std::uint32_t crc = 0;
    for (const unsigned char magic : {0x1f, 0x8b}) {
      const std::optional<unsigned char> c = input_byte();
      if (!c || *c != magic)
        throw hv::Error(first ? "invalid gzip header" : "bytes after the gzip stream are not a gzip member");
      crc = hv::core::crc32(crc, &*c, 1);
    }
    unsigned char fixed[8];  // method, flags, time, extra flags, system
    for (unsigned char& b : fixed) b = header_byte(crc);
    const unsigned flags = fixed[1];
    if (fixed[0] != Z_DEFLATED || (flags & 0xe0u) != 0) throw hv::Error("invalid gzip header");
    if ((flags & 4u) != 0) {
      const unsigned low = header_byte(crc);
      for (unsigned n = low | (unsigned{header_byte(crc)} << 8); n > 0; --n) header_byte(crc);
    }
    for (const unsigned text : {8u, 16u}) {  // the name, the comment
      if ((flags & text) != 0) {
        while (header_byte(crc) != 0) {
        }
      }
    }
    if ((flags & 2u) != 0) {
      std::uint32_t ignored = 0;
      const unsigned low = header_byte(ignored);
      if ((low | (unsigned{header_byte(ignored)} << 8)) != (crc & 0xffffu)) throw hv::Error("invalid gzip header");
    }
    if (dl::inflateReset(&z_) != Z_OK) throw hv::Error("invalid gzip header");
    crc_ = 0;
    length_ = 0;
    at_ = At::Data;
  }

  // A member's trailer: the CRC-32 and length (modulo 2^32) of what it inflated to.
  void read_trailer() {
    std::uint64_t trailer = 0;
    for (int i = 0; i < 8; ++i) {
      const std::optional<unsigned char> c = input_byte();
      if (!c) throw truncated();
      trailer |= std::uint64_t{*c} << (8 * i);
    }
    if ((trailer & 0xffffffffu) != crc_) throw hv::Error("gzip checksum does not match the data");
    if ((trailer >> 32) != (length_ & 0xffffffffu)) throw hv::Error("gzip length does not match the data");
  }

  Input input_;
  std::uint64_t most_;
  z_stream z_{};
  At at_ = At::FirstHeader;
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t total_ = 0;
  std::exception_ptr failure_;
};

constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

// (Inflating on a thread of its own ahead of the reader was measured slower: 0.90x the
// processor time without it, the same wall time, on an update pull of 50,000 files, and no
// faster under load.)
class GzipStream::Impl {
 public:
  Impl(Input input, std::uint64_t most) : inflater_(std::move(input), most), bytes_(kBufferBytes) {}

  bool read(char* to, std::size_t n) {
    while (n > 0) {
      if (at_ == filled_ && !fill()) return false;
      const std::size_t take = std::min(n, filled_ - at_);
      if (to != nullptr) {
        std::memcpy(to, bytes_.data() + at_, take);
        to += take;
      }
      at_ += take;
      n -= take;
    }
    return true;
  }

  // (The bytes at hand are taken as they are, without the text being filled first.)
  bool read_text(std::string& text, std::size_t n) {
    if (at_ == filled_ && n > 0 && !fill()) return false;
    const std::size_t here = std::min(n, filled_ - at_);
    text.assign(reinterpret_cast<const char*>(bytes_.data()) + at_, here);
    at_ += here;
    if (here == n) return true;
    text.resize(n);
    return read(text.data() + here, n - here);
  }

  std::string_view next_bytes() {
    if (at_ == filled_ && !fill()) return {};
    const std::string_view out(reinterpret_cast<const char*>(bytes_.data()) + at_, filled_ - at_);
    at_ = filled_;
    return out;
  }

  void read_to_end() {
    while (fill()) {
    }
  }

 private:
  // The next bytes of the stream in `bytes_`; false at its end.
  bool fill() {
    at_ = 0;
    filled_ = inflater_.next(bytes_.data(), bytes_.size());
    return filled_ > 0;
  }

  Inflater inflater_;
  std::vector<unsigned char> bytes_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
};

GzipStream::GzipStream(int fd, std::uint64_t most) : impl_(std::make_unique<Impl>(Input(fd), most)) {}
GzipStream::GzipStream(std::string_view bytes, std::uint64_t most) : impl_(std::make_unique<Impl>(Input(bytes), most)) {}
GzipStream::~GzipStream() = default;

bool GzipStream::read(char* to, std::size_t n) { return impl_->read(to, n); }
bool GzipStream::read_text(std::string& text, std::size_t n) { return impl_->read_text(text, n); }
std::string_view GzipStream::next_bytes() { return impl_->next_bytes(); }
void GzipStream::read_to_end() { impl_->read_to_end(); }

}  // namespace hv::cmd

#include "plain_tar.hpp"

#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "hv/core/env_switch.hpp"
#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {

namespace {

// zlib is opened when a plain archive is first read, as the archive library is.
namespace dl {

hv::core::SharedLibrary& zlib_library() {
  static hv::core::SharedLibrary library({"libz.so.1"});
  return library;
}

HV_LAZY_FUNCTION(zlib_library(), inflateInit2_)
HV_LAZY_FUNCTION(zlib_library(), inflate)
HV_LAZY_FUNCTION(zlib_library(), inflateEnd)

}  // namespace dl

constexpr std::size_t kBlock = 512;
constexpr std::size_t kBufferBytes = 256 * 1024;
// Most of the stream read past the end block: the padding of a writer's last record (10 KiB
// by default) and more; a stream that goes on past it (a small download inflating to gigabytes
// of zeros after its end) is left to the library.
constexpr std::size_t kMaxBytesAfterTheEnd = 1024 * 1024;

// The bytes of a gzip stream of the file open as `fd`, inflated as they are asked for. Only
// the first member is read; whatever is wrong with the stream (damage, an early end) fails
// that read and every later one.
class Inflated {
 public:
  explicit Inflated(int fd) : fd_(fd), in_(kBufferBytes), out_(kBufferBytes) {
    if (dl::inflateInit2_(&z_, 16 + MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
      throw hv::Error("out of memory");
    open_ = true;
  }
  ~Inflated() {
    if (open_) dl::inflateEnd(&z_);
  }
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  // Copies the next `n` bytes to `to` (or skips them where `to` is null); false when the
  // stream ends or fails first.
  bool read(char* to, std::size_t n) {
    while (n > 0) {
      if (at_ == filled_ && !fill()) return false;
      const std::size_t take = std::min(n, filled_ - at_);
      if (to != nullptr) {
        std::memcpy(to, out_.data() + at_, take);
        to += take;
      }
      at_ += take;
      n -= take;
    }
    return true;
  }

  // Whether the rest of the member inflates whole, its checksum and length right, within
  // `most` bytes (past them: false, the library reading the archive again stops at its end
  // block, never inflating what follows).
  bool rest_is_whole(std::size_t most) {
    std::size_t rest = filled_ - at_;
    for (;;) {
      if (rest > most) return false;
      at_ = filled_;
      if (!fill()) return ended_ && !failed_;
      rest += filled_;
    }
  }

 private:
  // Inflates more of the stream into the output buffer; false at its end or on a failure.
  bool fill() {
    if (ended_ || failed_) return false;
    at_ = 0;
    filled_ = 0;
    while (filled_ == 0) {
      if (z_.avail_in == 0) {
        const ssize_t n = ::read(fd_, in_.data(), in_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          throw hv::IoError(errno);
        }
        if (n == 0) {
          failed_ = true;  // the file ends inside the stream
          return false;
        }
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int status = dl::inflate(&z_, Z_NO_FLUSH);
      filled_ = out_.size() - z_.avail_out;
      if (status == Z_STREAM_END) {
        ended_ = true;
        return filled_ > 0;
      }
      // (No progress with input and room left: the stream is broken.)
      const bool stuck = status == Z_BUF_ERROR && filled_ == 0 && z_.avail_in != 0;
      if ((status != Z_OK && status != Z_BUF_ERROR) || stuck) {
        failed_ = true;
        return false;
      }
    }
    return true;
  }

  int fd_;
  z_stream z_{};
  bool open_ = false;
  std::vector<unsigned char> in_;
  std::vector<unsigned char> out_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// The octal number of a header field as the library reads it, when the field is written
// plainly: spaces, octal digits, then only spaces and NULs. None otherwise (base-256, a sign,
// other bytes), and for numbers past 2^62.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t size) {
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    if (value >> 59 != 0) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Whether a number field is written plainly: spaces, octal digits, then only spaces and NULs
// (an empty field too). The library refuses an archive whose first header has a number field
// of any other form but base-256, and reads the others' as it finds them; such a header is
// left to it.
bool plain_number_field(const char* field, std::size_t size) {
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  while (i < size && field[i] >= '0' && field[i] <= '7') ++i;
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return false;
  }
  return true;
}

// Whether the header's checksum field holds the sum of its bytes (the field itself counted as
// spaces), unsigned or signed, as either is accepted by the library. (The unsigned sum is made
// in one pass the compiler can widen; the signed one only where that does not hold.)
bool checksum_holds(const char* h) {
  const std::optional<std::uint64_t> stored = octal_field(h + 148, 8);
  if (!stored) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(h);
  std::uint32_t sum = 8 * ' ';
  for (std::size_t i = 0; i < 148; ++i) sum += bytes[i];
  for (std::size_t i = 156; i < kBlock; ++i) sum += bytes[i];
  if (*stored == sum) return true;
  std::int64_t signed_sum = 8 * ' ';
  for (std::size_t i = 0; i < kBlock; ++i) {
    if (i < 148 || i >= 156) signed_sum += static_cast<signed char>(h[i]);
  }
  return static_cast<std::int64_t>(*stored) == signed_sum;
}

// The text of a NUL-padded header field.
std::string_view field_text(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return std::string_view(field, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool all_zero(const char* block) {
  for (std::size_t i = 0; i < kBlock; ++i) {
    if (block[i] != '\0') return false;
  }
  return true;
}

enum class Kind { File, Folder };

// A header the reader takes alone: its kind, path and size.
struct Header {
  Kind kind = Kind::File;
  std::string path;
  std::uint64_t size = 0;
};

// The header in `h` when it is a plain one (see plain_tar.hpp), none otherwise.
std::optional<Header> plain_header(const char* h) {
  const std::string_view magic(h + 257, 8);
  const bool posix = magic == std::string_view("ustar\0" "00", 8);
  const bool gnu = magic == std::string_view("ustar  \0", 8);
  if ((!posix && !gnu) || !checksum_holds(h)) return std::nullopt;
  // mode, owner, group, time, device numbers (the size is read below)
  for (const auto& [at, size] : {std::pair{100, 8}, {108, 8}, {116, 8}, {136, 12}, {329, 8}, {337, 8}}) {
    if (!plain_number_field(h + at, static_cast<std::size_t>(size))) return std::nullopt;
  }
  Header out;
  const char type = h[156];
  if (type == '5') {
    out.kind = Kind::Folder;
  } else if (type != '0' && type != '\0') {
    return std::nullopt;
  }
  // (A link target on a file entry, a file named as a folder: the library's own reading.)
  if (h[157] != '\0') return std::nullopt;
  const std::optional<std::uint64_t> size = octal_field(h + 124, 12);
  if (!size || (out.kind == Kind::Folder && *size != 0)) return std::nullopt;
  out.size = *size;
  const std::string_view name = field_text(h, 100);
  // The POSIX form's prefix, joined as the library joins it; the GNU form has none.
  const std::string_view prefix = posix ? field_text(h + 345, 155) : std::string_view();
  if (!prefix.empty()) {
    out.path.reserve(prefix.size() + 1 + name.size());
    out.path.append(prefix);
    if (prefix.back() != '/') out.path += '/';
  }
  out.path.append(name);
  if (out.path.empty() || !is_ascii(out.path)) return std::nullopt;
  if (out.kind == Kind::File && out.path.back() == '/') return std::nullopt;
  return out;
}

}  // namespace

bool plain_tar_reader_on() {
  static const bool on = hv::core::env_switch_on(std::getenv("HALVORNCTL_PLAIN_TAR"), true);
  return on;
}

bool read_plain_tar(int fd, const ArchiveLimits& limits, const TakeEntry& take) {
  if (::lseek(fd, 0, SEEK_SET) != 0) throw hv::IoError(errno);
  Inflated in(fd);
  std::array<char, kBlock> h{};
  std::size_t entries = 0;
  std::size_t total = 0;
  std::string text;
  for (;;) {
    if (!in.read(h.data(), kBlock)) return false;
    // The end: a block of zeros (what follows it, the rest of the stream, must still be whole).
    if (all_zero(h.data())) return in.rest_is_whole(kMaxBytesAfterTheEnd);
    if (++entries > limits.entries) return false;
    std::optional<Header> header = plain_header(h.data());
    if (!header) return false;
    const std::uint64_t padded = (header->size + kBlock - 1) / kBlock * kBlock;
    if (header->kind == Kind::Folder) continue;
    if (!hv::spec::is_valid_spec_path(header->path) || header->size > limits.entry_bytes) return false;
    text.resize(static_cast<std::size_t>(header->size));
    if (!in.read(text.data(), text.size()) || !in.read(nullptr, padded - header->size)) return false;
    if (!hv::core::is_valid_utf8(text)) return false;
    total += header->path.size() + text.size();
    if (total > limits.total_bytes) return false;
    take(std::move(header->path), text);
  }
}

}  // namespace hv::cmd

#include "plain_tar.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "hv/core/crc32.hpp"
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

// A gzip stream of the file open as `fd`, inflated piece by piece into buffers of its own.
// Only the first member is read, and only with the header every archive writer gives (no
// extra field, comment or header checksum; a name may be there): anything else, and whatever
// is wrong with the stream (damage, an early end), ends it as failed. zlib inflates the
// deflate stream alone; the member's checksum and length are left to the caller to check
// against the trailer (trailer_holds), with the faster CRC-32.
class Inflater {
 public:
  explicit Inflater(int fd) : fd_(fd), in_(kBufferBytes) {
    if (dl::inflateInit2_(&z_, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
      throw hv::Error("out of memory");
  }
  ~Inflater() { dl::inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  enum class State { More, Ended, Failed };

  // Once Ended: whether the member's trailer gives this CRC-32 and length of what it inflated to.
  bool trailer_holds(std::uint32_t crc, std::uint64_t length) const {
    return (trailer_ & 0xffffffffu) == crc && (trailer_ >> 32) == (length & 0xffffffffu);
  }

  // Inflates the next piece of the stream into `out` (filled to `filled`, never none with
  // More); Ended or Failed once the stream is over. A failure to read the file throws.
  State next(std::vector<unsigned char>& out, std::size_t& filled) {
    filled = 0;
    if (state_ != State::More) return state_;
    if (!header_read_ && !read_header()) return state_ = State::Failed;
    while (filled == 0) {
      if (z_.avail_in == 0 && !refill()) return state_ = State::Failed;  // the file ends inside the stream
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(out.size());
      const int status = dl::inflate(&z_, Z_NO_FLUSH);
      filled = out.size() - z_.avail_out;
      if (status == Z_STREAM_END) {
        state_ = read_trailer() ? State::Ended : State::Failed;
        if (state_ == State::Failed) filled = 0;
        return filled > 0 ? State::More : state_;
      }
      // (No progress with input and room left: the stream is broken.)
      const bool stuck = status == Z_BUF_ERROR && filled == 0 && z_.avail_in != 0;
      if ((status != Z_OK && status != Z_BUF_ERROR) || stuck) return state_ = State::Failed;
    }
    return State::More;
  }

 private:
  static constexpr unsigned char kText = 1;
  static constexpr unsigned char kName = 8;

  // More of the file as input; false at its end.
  bool refill() {
    for (;;) {
      const ssize_t n = ::read(fd_, in_.data(), in_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw hv::IoError(errno);
      if (n == 0) return false;
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(n);
      return true;
    }
  }

  // The next input byte, none at the end of the file.
  std::optional<unsigned char> input_byte() {
    if (z_.avail_in == 0 && !refill()) return std::nullopt;
    --z_.avail_in;
    return *z_.next_in++;
  }

  // The member's header: magic, deflate, flags of a name at most.
  bool read_header() {
    header_read_ = true;
    unsigned char fixed[10];
    for (unsigned char& b : fixed) {
      const std::optional<unsigned char> c = input_byte();
      if (!c) return false;
      b = *c;
    }
    if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8 || (fixed[3] & ~(kText | kName)) != 0) return false;
    if ((fixed[3] & kName) != 0) {
      for (std::optional<unsigned char> c; (c = input_byte()) != std::optional<unsigned char>(0);) {
        if (!c) return false;
      }
    }
    return true;
  }

  // The member's trailer: the CRC-32 and length (modulo 2^32) of what it inflates to.
  bool read_trailer() {
    std::uint64_t trailer = 0;
    for (int i = 0; i < 8; ++i) {
      const std::optional<unsigned char> c = input_byte();
      if (!c) return false;
      trailer |= std::uint64_t{*c} << (8 * i);
    }
    trailer_ = trailer;
    return true;
  }

  int fd_;
  z_stream z_{};
  std::vector<unsigned char> in_;
  bool header_read_ = false;
  State state_ = State::More;
  std::uint64_t trailer_ = 0;
};

// Archives from this size on are inflated on a thread of their own while the reader parses
// what came before: inflating is about half of reading an archive of small files.
constexpr off_t kInflateAsideFrom = 256 * 1024;
// Pieces inflated ahead of the reader, at most, and their size: together they stay in a
// processor's own cache.
constexpr std::size_t kPiecesAhead = 4;
constexpr std::size_t kPieceBytes = 64 * 1024;

// The bytes of a gzip stream of the file open as `fd`, inflated as they are asked for: by a
// thread of their own a few pieces ahead (a large file, threads to be had) or as they are read.
class Inflated {
 public:
  explicit Inflated(int fd) : inflater_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size >= kInflateAsideFrom) {
      try {
        for (std::size_t i = 0; i < kPiecesAhead + 1; ++i) free_.emplace_back(kPieceBytes);
        aside_ = std::thread([this] { inflate_aside(); });
      } catch (const std::system_error&) {
        free_.clear();  // no thread now: inflated as read
      }
    }
    if (!aside_.joinable()) current_.bytes.resize(kBufferBytes);
  }
  ~Inflated() {
    if (!aside_.joinable()) return;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    aside_.join();
  }
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  // Copies the next `n` bytes to `to` (or skips them where `to` is null); false when the
  // stream ends or fails first.
  bool read(char* to, std::size_t n) {
    while (n > 0) {
      if (at_ == current_.filled && !fill()) return false;
      const std::size_t take = std::min(n, current_.filled - at_);
      if (to != nullptr) {
        std::memcpy(to, current_.bytes.data() + at_, take);
        to += take;
      }
      at_ += take;
      n -= take;
    }
    return true;
  }

  // Replaces `text` with the next `n` bytes; false when the stream ends or fails first. (The
  // bytes at hand are taken as they are, without the text being filled first.)
  bool read_text(std::string& text, std::size_t n) {
    if (at_ == current_.filled && n > 0 && !fill()) return false;
    const std::size_t here = std::min(n, current_.filled - at_);
    text.assign(reinterpret_cast<const char*>(current_.bytes.data()) + at_, here);
    at_ += here;
    if (here == n) return true;
    text.resize(n);
    return read(text.data() + here, n - here);
  }

  // Whether the rest of the member inflates whole, its checksum and length right, within
  // `most` bytes (past them: false, the library reading the archive again stops at its end
  // block, never inflating what follows).
  bool rest_is_whole(std::size_t most) {
    std::size_t rest = current_.filled - at_;
    for (;;) {
      if (rest > most) return false;
      at_ = current_.filled;
      if (!fill()) return state_ == Inflater::State::Ended;
      rest += current_.filled;
    }
  }

 private:
  struct Piece {
    std::vector<unsigned char> bytes;
    std::size_t filled = 0;
  };

  // The next piece of the stream in `current_`, its checksum taken (by the reader: inflating is
  // the slower side); false at its end (its checksum checked) or on a failure.
  bool fill() {
    if (!next_piece()) {
      if (state_ == Inflater::State::Ended && !inflater_.trailer_holds(crc_, length_))
        state_ = Inflater::State::Failed;
      return false;
    }
    crc_ = hv::core::crc32(crc_, current_.bytes.data(), current_.filled);
    length_ += current_.filled;
    return true;
  }

  bool next_piece() {
    at_ = 0;
    current_.filled = 0;
    if (state_ != Inflater::State::More) return false;
    if (!aside_.joinable()) {
      state_ = inflater_.next(current_.bytes, current_.filled);
      return state_ == Inflater::State::More;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!current_.bytes.empty()) free_.push_back(std::move(current_.bytes));
    changed_.notify_all();
    changed_.wait(hold, [&] { return !ready_.empty() || over_; });
    if (ready_.empty()) {
      state_ = aside_state_;
      if (failure_) std::rethrow_exception(failure_);
      return false;
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }

  // The thread inflating ahead: a free buffer filled, handed over, until the stream is over or
  // the reader stops.
  void inflate_aside() {
    Inflater::State state = Inflater::State::More;
    std::exception_ptr failure;
    while (state == Inflater::State::More) {
      Piece piece;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return !free_.empty() || stop_; });
        if (stop_) break;
        piece.bytes = std::move(free_.back());
        free_.pop_back();
      }
      try {
        state = inflater_.next(piece.bytes, piece.filled);
      } catch (...) {
        failure = std::current_exception();
        state = Inflater::State::Failed;
      }
      const std::lock_guard<std::mutex> hold(lock_);
      if (state == Inflater::State::More) ready_.push_back(std::move(piece));
      changed_.notify_all();
    }
    const std::lock_guard<std::mutex> hold(lock_);
    aside_state_ = state;
    failure_ = failure;
    over_ = true;
    changed_.notify_all();
  }

  Inflater inflater_;
  Piece current_;
  std::size_t at_ = 0;
  Inflater::State state_ = Inflater::State::More;
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;

  // Shared with the thread inflating ahead.
  std::thread aside_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<unsigned char>> free_;
  std::deque<Piece> ready_;
  bool stop_ = false;
  bool over_ = false;
  Inflater::State aside_state_ = Inflater::State::More;
  std::exception_ptr failure_;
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

// The sum of the bytes of a header with its checksum field counted as spaces: the whole block
// eight bytes at a time, in four 16-bit lanes (64 words of at most 2 * 255 a lane cannot
// overflow one), less the field's own bytes.
std::uint32_t unsigned_sum(const char* h) {
  constexpr std::uint64_t kEvenBytes = 0x00ff00ff00ff00ffull;
  std::uint64_t lanes = 0;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, h + i, 8);
    lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
  }
  std::uint32_t sum = 8 * ' ';
  for (int lane = 0; lane < 4; ++lane) sum += static_cast<std::uint32_t>((lanes >> (16 * lane)) & 0xffff);
  for (std::size_t i = 148; i < 156; ++i) sum -= static_cast<unsigned char>(h[i]);
  return sum;
}

// Whether the header's checksum field holds the sum of its bytes (the field itself counted as
// spaces), unsigned or signed, as either is accepted by the library. (The signed sum is made
// only where the unsigned one does not hold.)
bool checksum_holds(const char* h) {
  const std::optional<std::uint64_t> stored = octal_field(h + 148, 8);
  if (!stored) return false;
  if (*stored == unsigned_sum(h)) return true;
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

bool all_zero(const char* bytes, std::size_t size = kBlock) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\0') return false;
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
  // The GNU form's sparse map, its mark of more map blocks and the real size: the library reads
  // a map there on any entry, and a header that has one is left to it.
  if (gnu && !all_zero(h + 386, kBlock - 386)) return std::nullopt;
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
    if (!in.read_text(text, static_cast<std::size_t>(header->size)) || !in.read(nullptr, padded - header->size))
      return false;
    if (!hv::core::is_valid_utf8(text)) return false;
    total += header->path.size() + text.size();
    if (total > limits.total_bytes) return false;
    take(std::move(header->path), text);
  }
}

}  // namespace hv::cmd

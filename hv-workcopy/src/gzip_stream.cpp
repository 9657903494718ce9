#include "gzip_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "hv/core/crc32.hpp"
#include "hv/core/error.hpp"
#include "hv/core/shared_library.hpp"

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

constexpr std::size_t kBufferBytes = 256 * 1024;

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

}  // namespace

class GzipStream::Impl {
 public:
  explicit Impl(int fd) : inflater_(fd) {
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
  ~Impl() {
    if (!aside_.joinable()) return;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    aside_.join();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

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

GzipStream::GzipStream(int fd) : impl_(std::make_unique<Impl>(fd)) {}
GzipStream::~GzipStream() = default;

bool GzipStream::read(char* to, std::size_t n) { return impl_->read(to, n); }
bool GzipStream::read_text(std::string& text, std::size_t n) { return impl_->read_text(text, n); }
bool GzipStream::rest_is_whole(std::size_t most) { return impl_->rest_is_whole(most); }

}  // namespace hv::cmd

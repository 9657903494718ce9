// Reading files that a walk saw (or that a cache names), beneath the tree they were seen in:
// no link on the way is followed, and a link or FIFO in a file's place is neither followed nor
// waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"
#include "shares.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// Files larger than this are read in pieces rather than into room made for them at once.
constexpr std::uint64_t kMaxReadAhead = std::uint64_t{16} << 20;

// Opens `relative` below the open directory `dfd` as `flags` say, following no link on the way
// (where the system can refuse them); -1 with errno set on failure.
int open_below(int dfd, const fs::path& whole, const char* relative, int flags) {
#ifdef SYS_openat2
  if (dfd >= 0) {
    struct OpenHow {
      std::uint64_t flags, mode, resolve;
    } how{static_cast<std::uint64_t>(flags), 0, 0x04 | 0x08 /* RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH */};
    const int fd = static_cast<int>(::syscall(SYS_openat2, dfd, relative, &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
      if (fd < 0 && errno == EXDEV) errno = ELOOP;
      return fd;
    }
  }
#endif
  return ::open(whole.c_str(), flags);
}

// Reads the files of one share, opening each folder once: a run of files of one folder (they
// come in path order) is opened relative to it.
class SeenFileReader {
 public:
  SeenFileReader(const fs::path& dir, int dfd) : dir_(dir), dfd_(dfd) {}
  ~SeenFileReader() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }
  SeenFileReader(const SeenFileReader&) = delete;
  SeenFileReader& operator=(const SeenFileReader&) = delete;

  std::string read(const SpecFileSeen& file) {
    const std::string_view relative = file.raw_path.empty() ? file.path : file.raw_path;
    // (The whole path only for the fallback without openat2 and for the message of a failure.)
    auto whole = [&] { return dir_ / fs::path(std::string(relative)); };
    try {
      // Like the walk: no link below the directory is followed, and a link or FIFO in the
      // file's place is neither followed nor waited on.
      constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
      const std::size_t slash = relative.rfind('/');
      const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
      int fd = -1;
      if (folder.empty()) {
        fd = open_below(dfd_, whole(), std::string(relative).c_str(), kFlags);
      } else {
        if (folder_fd_ < 0 || folder != folder_) {
          if (folder_fd_ >= 0) ::close(folder_fd_);
          folder_.assign(folder);
          folder_fd_ = open_below(dfd_, dir_ / fs::path(folder_), folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          folder_errno_ = errno;
        }
        errno = folder_errno_;
        if (folder_fd_ >= 0) fd = ::openat(folder_fd_, std::string(relative.substr(slash + 1)).c_str(), kFlags);
      }
      if (fd < 0) throw_errno(errno == EXDEV ? ELOOP : errno);
      hv::core::UniqueFd owned(fd);
      // A file named without the walk's stats (a pristine file the stat cache names) takes its
      // size from the open file: otherwise its first read fills one byte and the text then
      // grows by a whole zeroed chunk.
      std::uint64_t size = file.size;
      if (!file.regular) {
        struct stat st {};
        if (::fstat(owned.get(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      }
      // Room for the size the walk saw and a byte more: a regular file reads short only at
      // its end, so a spec file takes one read straight into its text.
      constexpr std::size_t kChunk = 65536;
      std::string text(size < kMaxReadAhead ? static_cast<std::size_t>(size) + 1 : kChunk, '\0');
      std::size_t got = 0;
      for (;;) {
        const std::size_t asked = text.size() - got;
        const ssize_t n = ::read(owned.get(), text.data() + got, asked);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw_errno(errno);
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || static_cast<std::size_t>(n) < asked) break;
        text.resize(text.size() + kChunk);
      }
      text.resize(got);
      if (!hv::core::is_valid_utf8(text)) throw hv::Error("stream did not contain valid UTF-8");
      return text;
    } catch (const hv::Error& e) {
      throw reading_error(whole(), e);
    }
  }

 private:
  const fs::path& dir_;
  int dfd_;
  std::string folder_;
  int folder_fd_ = -1;
  int folder_errno_ = 0;
};

}  // namespace

std::vector<std::string> read_seen_files(const fs::path& dir, const std::vector<SpecFileSeen>& files,
                                         std::size_t max_threads) {
  const hv::core::UniqueFd dfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> texts(files.size());
  std::vector<std::exception_ptr> failures(files.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    SeenFileReader reader(dir, dfd.get());
    for (std::size_t k = from; k < to; ++k) {
      try {
        texts[k] = reader.read(files[k]);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  };
  run_in_shares(files.size(), 256, max_threads, read_range);
  std::size_t first = files.size();
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (failures[k] && (first == files.size() || files[k].path < files[first].path)) first = k;
  }
  if (first != files.size()) std::rethrow_exception(failures[first]);
  return texts;
}

}  // namespace hv::cmd

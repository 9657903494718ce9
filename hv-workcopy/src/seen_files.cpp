// Reading files that a walk saw (or that a cache names), beneath the tree they were seen in:
// no link on the way is followed, and a link or FIFO in a file's place is neither followed nor
// waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "hv/cmd/workcopy/seen_files.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/text.hpp"
#include "hv/core/unique_fd.hpp"
#include "shares.hpp"
#include "store_errors.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// Opens files for reading beneath an open folder as the walk reads them: no link on the way
// or at the file is followed, and a FIFO in a file's place is not waited on. The folder of one
// file is kept open for the next one in it (files come in path order).
class FileOpenerBeneath {
 public:
  // `dir` is borrowed: -1 when the folder could not be opened, `dir_errno` saying why.
  explicit FileOpenerBeneath(int dir, int dir_errno = 0) : dir_(dir), dir_errno_(dir_errno) {}
  // The file, or an invalid descriptor with errno set (EXDEV for a path that would leave the
  // folder).
  hv::core::UniqueFd open(std::string_view relative);

 private:
  int dir_;
  int dir_errno_;
  std::string folder_;
  hv::core::UniqueFd folder_fd_;
  int folder_errno_ = 0;
};

hv::core::UniqueFd FileOpenerBeneath::open(std::string_view relative) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (dir_ < 0) {
    errno = dir_errno_;
    return hv::core::UniqueFd();
  }
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return hv::core::open_beneath(dir_, relative, kFlags);
  const std::string_view folder = relative.substr(0, slash);
  if (!folder_fd_.valid() || folder != folder_) {
    folder_.assign(folder);
    folder_fd_ = hv::core::open_beneath(dir_, folder_, O_PATH | O_DIRECTORY);
    folder_errno_ = errno;
  }
  if (!folder_fd_.valid()) {
    errno = folder_errno_;
    return hv::core::UniqueFd();
  }
  return hv::core::UniqueFd(::openat(folder_fd_.get(), std::string(relative.substr(slash + 1)).c_str(), kFlags));
}

// Files larger than this are read in pieces rather than into room made for them at once.
constexpr std::uint64_t kMaxReadAhead = std::uint64_t{16} << 20;

// Reads the files of one share, opening each folder once: a run of files of one folder (they
// come in path order) is opened relative to it.
class SeenFileReader {
 public:
  // `dfd` is the directory `dir` opened, or -1 when it could not be, `dir_errno` saying why.
  SeenFileReader(const fs::path& dir, int dfd, int dir_errno, bool unreadable_is_none = false)
      : dir_(dir), opener_(dfd, dir_errno), unreadable_is_none_(unreadable_is_none) {}

  std::string read(const SpecFileSeen& file) {
    const std::string_view relative = file.raw_path.empty() ? file.path : file.raw_path;
    try {
      hv::core::UniqueFd fd = opener_.open(relative);
      // A path that would leave the directory is told as the link that took it there.
      if (!fd.valid()) throw_errno(errno == EXDEV ? ELOOP : errno);
      return read_text(fd.get(), file);
    } catch (const hv::Error& e) {
      throw reading_error(dir_ / fs::path(std::string(relative)), e);
    }
  }

  // The text where a regular file holding UTF-8 is there; none where none is (missing, a folder
  // or link or anything else in its place, or another text than UTF-8). A failure to read one
  // that is there is thrown as read() throws it.
  std::optional<std::string> read_if_there(const SpecFileSeen& file) {
    const std::string_view relative = file.raw_path.empty() ? file.path : file.raw_path;
    try {
      hv::core::UniqueFd fd = opener_.open(relative);
      struct stat st {};
      if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV) return std::nullopt;
        if (unreadable_is_none_ && (errno == EACCES || errno == EPERM)) return std::nullopt;
        throw_errno(errno);
      }
      if (::fstat(fd.get(), &st) != 0) throw_errno(errno);
      if (!S_ISREG(st.st_mode)) return std::nullopt;
      std::string text;
      try {
        text = read_raw(fd.get(), static_cast<std::uint64_t>(st.st_size));
      } catch (const hv::IoError&) {
        if (unreadable_is_none_) return std::nullopt;
        throw;
      }
      if (!hv::core::is_valid_utf8(text)) return std::nullopt;
      return text;
    } catch (const hv::Error& e) {
      throw reading_error(dir_ / fs::path(std::string(relative)), e);
    }
  }

 private:
  // The whole of the open file as UTF-8 text.
  static std::string read_text(int fd, const SpecFileSeen& file) {
    // A file named without the walk's stats (a pristine file the stat cache names) takes its
    // size from the open file: otherwise its first read fills one byte and the text then
    // grows by a whole zeroed chunk.
    std::uint64_t size = file.size;
    if (!file.regular) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
    }
    std::string text = read_raw(fd, size);
    if (!hv::core::is_valid_utf8(text)) throw hv::Error("stream did not contain valid UTF-8");
    return text;
  }

  // The whole of the open file, about `size` bytes.
  static std::string read_raw(int fd, std::uint64_t size) {
    // Room for the size the walk saw and a byte more: a regular file reads short only at its
    // end, so a spec file takes one read straight into its text.
    constexpr std::size_t kChunk = 65536;
    std::string text(size < kMaxReadAhead ? static_cast<std::size_t>(size) + 1 : kChunk, '\0');
    std::size_t got = 0;
    for (;;) {
      const std::size_t asked = text.size() - got;
      const ssize_t n = ::read(fd, text.data() + got, asked);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno);
      }
      got += static_cast<std::size_t>(n);
      if (n == 0 || static_cast<std::size_t>(n) < asked) break;
      text.resize(text.size() + kChunk);
    }
    text.resize(got);
    return text;
  }

  const fs::path& dir_;
  FileOpenerBeneath opener_;
  bool unreadable_is_none_;
};

std::vector<std::optional<std::string>> read_if_there(const fs::path& dir, const std::vector<SpecFileSeen>& files,
                                                      std::size_t max_threads, bool unreadable_is_none) {
  const hv::core::UniqueFd dfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // (A pristine tree that is gone holds none of its files.)
  const int dir_errno = dfd.valid() ? 0 : errno;
  std::vector<std::optional<std::string>> texts(files.size());
  std::vector<std::exception_ptr> failures(files.size());
  run_in_shares(files.size(), 256, max_threads, [&](std::size_t from, std::size_t to) {
    SeenFileReader reader(dir, dfd.get(), dir_errno == ENOTDIR ? ENOENT : dir_errno, unreadable_is_none);
    for (std::size_t k = from; k < to; ++k) {
      try {
        texts[k] = reader.read_if_there(files[k]);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  });
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (failures[k]) std::rethrow_exception(failures[k]);
  }
  return texts;
}

}  // namespace

std::vector<std::string> read_seen_files(const fs::path& dir, const std::vector<SpecFileSeen>& files,
                                         std::size_t max_threads) {
  const hv::core::UniqueFd dfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int dir_errno = dfd.valid() ? 0 : errno;
  std::vector<std::string> texts(files.size());
  std::vector<std::exception_ptr> failures(files.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    SeenFileReader reader(dir, dfd.get(), dir_errno);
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

std::vector<std::optional<std::string>> read_seen_files_if_there(const fs::path& dir,
                                                                 const std::vector<SpecFileSeen>& files,
                                                                 std::size_t max_threads) {
  return read_if_there(dir, files, max_threads, false);
}

std::vector<std::optional<std::string>> read_pristine_files_if_there(const fs::path& dir,
                                                                     const std::vector<SpecFileSeen>& files) {
  return read_if_there(dir, files, 8, true);
}

}  // namespace hv::cmd

#include "hv/mib/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "chars.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::mib {

namespace {

// Files kept open by MibDescriptionFiles, and the least it reads at a time: the descriptions
// of one module mostly follow one another, in its file as in OID order.
constexpr std::size_t kOpenFiles = 8;
constexpr std::size_t kWindowBytes = std::size_t{16} << 10;

// What messages call a file: the name the user gave, or its path.
std::string shown_name(const std::filesystem::path& path, std::string_view name) {
  return name.empty() ? path.string() : std::string(name);
}

// Opened without waiting, so that a FIFO named as a MIB file is refused, not waited on; the
// file's state with it. Throws "{name}: {system message}" and "{name}: not a regular file".
hv::core::UniqueFd open_regular(const std::filesystem::path& path, const std::string& name, struct stat& st) {
  hv::core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw hv::Error(name + ": " + hv::os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) throw hv::Error(name + ": " + hv::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) throw hv::Error(name + ": " + hv::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw hv::Error(name + ": not a regular file");
  return fd;
}

}  // namespace

MibFileRead read_mib_file(const std::filesystem::path& path, std::string& bytes, std::size_t max_bytes,
                          std::string_view name) {
  const std::string shown = shown_name(path, name);
  struct stat st {};
  const hv::core::UniqueFd fd = open_regular(path, shown, st);
  const std::size_t expected = std::min(static_cast<std::size_t>(st.st_size), max_bytes);
  // Read straight into the text, one byte more than the limit so that a longer file shows.
  bytes.clear();
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      bytes.resize(std::min(std::max(expected + 1, used * 2 + 4096), max_bytes + 1));
      if (used == bytes.size()) {
        throw hv::Error(shown + ": larger than " + std::to_string(max_bytes) +
                        " bytes, the limit for a MIB file");
      }
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw hv::Error(shown + ": " + hv::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  MibFileRead read;
  read.text_is_bytes = hv::core::is_valid_utf8(bytes);
  if (!read.text_is_bytes) bytes = hv::core::to_valid_utf8(bytes);
  return read;
}

std::string read_mib_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string text;
  read_mib_file(path, text, max_bytes);
  return text;
}

void MibDescriptionFiles::add(std::filesystem::path path, std::string name) {
  names_.push_back(shown_name(path, name));
  paths_.push_back(std::move(path));
}

void MibDescriptionFiles::changed(std::uint32_t file) const {
  throw hv::Error(names_[file] + ": changed since it was read; run the command again");
}

MibDescriptionFiles::Open& MibDescriptionFiles::open(std::uint32_t file) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->file != file) continue;
    if (it != open_.begin()) open_.splice(open_.begin(), open_, it);
    return open_.front();
  }
  struct stat st {};
  hv::core::UniqueFd fd = open_regular(paths_[file], names_[file], st);
  if (open_.size() >= kOpenFiles) open_.pop_back();
  open_.push_front(Open{file, std::move(fd), 0, {}});
  return open_.front();
}

std::string_view MibDescriptionFiles::bytes(Open& open, std::uint64_t offset, std::uint64_t length) {
  // The window holds the bytes of one earlier read: each description taken from it is
  // checked against its digest all the same.
  if (offset < open.window_offset || offset + length > open.window_offset + open.window.size()) {
    open.window_offset = offset;
    open.window.resize(static_cast<std::size_t>(std::max<std::uint64_t>(length, kWindowBytes)));
    std::size_t got = 0;
    while (got < open.window.size()) {
      const ssize_t n = ::pread(open.fd.get(), open.window.data() + got, open.window.size() - got,
                                static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw hv::Error(names_[open.file] + ": " + hv::os_error_text(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    open.window.resize(got);
    if (got < length) changed(open.file);
  }
  return std::string_view(open.window).substr(static_cast<std::size_t>(offset - open.window_offset),
                                              static_cast<std::size_t>(length));
}

std::string_view MibDescriptionFiles::checked_bytes(const MibTextPlace& place) {
  if (!place.present() || place.file >= paths_.size()) throw hv::Error("a description of a file not read");
  const std::string_view raw = bytes(open(place.file), place.offset, place.length);
  if (mib_text_digest(raw) != place.digest) changed(place.file);
  return raw;
}

void MibDescriptionFiles::check(const MibTextPlace& place) { checked_bytes(place); }

std::string_view MibDescriptionFiles::description(const MibTextPlace& place) {
  const std::string_view raw = checked_bytes(place);
  folded_.resize(raw.size());
  folded_.resize(fold_white_space(raw, folded_.data()));
  return folded_;
}

}  // namespace hv::mib

#include "marker_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "marker_swap.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::UniqueFd;

namespace {

// ".halvorn/{relative}" (".halvorn" for nothing).
std::string in_marker(std::string_view relative) {
  std::string out = kMarkerDir;
  if (!relative.empty()) out.append("/").append(relative);
  return out;
}

// The folder of `path` (below the root) open beneath the root, and the last name; an invalid
// descriptor with errno set when it cannot be opened (ELOOP for a link).
std::pair<UniqueFd, std::string> folder_below_root(const WritePermit& permit, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {UniqueFd(::fcntl(permit.root().fd(), F_DUPFD_CLOEXEC, 0)), path};
  return {hv::core::open_beneath(permit.root().fd(), path.substr(0, slash), O_PATH | O_DIRECTORY),
          path.substr(slash + 1)};
}

// The same for `relative` below the marker.
std::pair<UniqueFd, std::string> folder_of(const WritePermit& permit, std::string_view relative) {
  return folder_below_root(permit, in_marker(relative));
}

// Removes everything in the open folder `dir` (read and written through it), then nothing else.
void empty_folder(int dir) {
  hv::core::list_folder(dir, [&](const char* name, unsigned char) {
    if (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return true;
    const UniqueFd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.valid()) {
      empty_folder(sub.get());
      ::unlinkat(dir, name, AT_REMOVEDIR);
    }
    return true;
  });
}

}  // namespace

fs::path marker_shown(const WritePermit& permit, std::string_view relative) {
  return permit.root().shown() / in_marker(relative);
}

std::optional<std::string> read_marker_file(const WritePermit& permit, std::string_view name, std::size_t max_bytes) {
  const UniqueFd fd = hv::core::open_beneath(permit.root().fd(), in_marker(name), O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    // (Which of the two is the link: the marker is looked at first.)
    if (errno == ELOOP) refuse_marker_link(is_marker_folder(permit, "") ? marker_shown(permit, name) : marker_shown(permit));
    throw hv::IoError(hv::core::path_text(marker_shown(permit, name)) + ": " + hv::os_error_text(errno), errno);
  }
  try {
    return hv::core::read_regular_fd(fd.get(), max_bytes);
  } catch (const hv::Error& e) {
    hv::rethrow_prefixed(hv::core::path_text(marker_shown(permit, name)) + ": ", e);
  }
}

bool is_marker_folder(const WritePermit& permit, std::string_view relative) {
  const auto [folder, name] = folder_of(permit, relative);
  struct stat st {};
  if (!folder.valid()) {
    if (errno == ELOOP) refuse_marker_link(marker_shown(permit));
    return false;
  }
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) refuse_marker_link(marker_shown(permit, relative));
  return S_ISDIR(st.st_mode);
}

void remove_marker_file(const WritePermit& permit, std::string_view relative) {
  const auto [folder, name] = folder_of(permit, relative);
  if (!folder.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return;
  } else if (::unlinkat(folder.get(), name.c_str(), 0) == 0 || errno == ENOENT) {
    return;
  }
  throw hv::with_context("removing " + hv::core::path_text(marker_shown(permit, relative)), hv::IoError(errno));
}

namespace {

// Removes the folder at `path` below the root, as remove_marker_folder says.
void remove_folder(const WritePermit& permit, const std::string& path) {
  const auto [folder, name] = folder_below_root(permit, path);
  if (!folder.valid()) return;
  // A link (or a file) at the name is removed itself.
  if (::unlinkat(folder.get(), name.c_str(), 0) == 0) return;
  const UniqueFd dir(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  empty_folder(dir.get());
  ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void remove_marker_folder(const WritePermit& permit, std::string_view relative) {
  remove_folder(permit, in_marker(relative));
}

void remove_folder_beside_marker(const WritePermit& permit, std::string_view name) {
  remove_folder(permit, std::string(name));
}

int rename_in_marker(const WritePermit& permit, std::string_view from, std::string_view to) {
  const auto [from_folder, from_name] = folder_of(permit, from);
  if (!from_folder.valid()) return errno;
  const auto [to_folder, to_name] = folder_of(permit, to);
  if (!to_folder.valid()) return errno;
  return ::renameat(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str()) == 0 ? 0 : errno;
}

}  // namespace hv::cmd

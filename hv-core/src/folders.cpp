/*
 * Makes folders along with their missing ancestors and settles their modes and owners. The
 * multi-level makers share make_each, which goes from the top down and makes one level at a time
 * with make_folder_at. The home variant looks up the nearest existing folder before making
 * anything, since afterwards a new folder would be the nearest one. Failures are thrown as
 * FolderError, while make_folder_at returns an errno value for its caller to judge.
 */
#include "hv/core/folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, int err) { throw FolderError(path, os_error_text(err), err); }

// The umask still applies to this mode: 0777 under umask 027 gives 0750.
constexpr mode_t kOrdinary = 0777;
constexpr mode_t kPrivate = 0700;
constexpr mode_t kOwnerWritable = 0755;

}  // namespace

// The base is initialised before the members, so the message is built while `path` and `reason`
// still hold their text.
FolderError::FolderError(fs::path path, std::string reason, int errnum)
    : IoError(path_text(path) + ": " + reason, errnum), path_(std::move(path)), reason_(std::move(reason)) {}

int make_folder_at(int dir, const char* name, FolderMode mode) {
  const mode_t bits = mode == FolderMode::Private         ? kPrivate
                      : mode == FolderMode::OwnerWritable ? kOwnerWritable
                                                          : kOrdinary;
  if (::mkdirat(dir, name, bits) != 0) return errno;
  // The umask may have taken bits away; the link check keeps a folder swapped for a link
  // meanwhile from passing the mode on.
  if (mode == FolderMode::Private && ::fchmodat(dir, name, bits, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

namespace {

// Makes `dir` and its missing ancestors: `dir` with `last`, the others with `on_the_way`.
void make_each(const fs::path& dir, FolderMode last, FolderMode on_the_way, const std::optional<OwnerIds>& ids) {
  std::vector<fs::path> parts;
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    // Such parts are joined on but not made themselves: "/a/../b" yields "/a" and then "/a/../b",
    // which needs "/a" to resolve.
    if (part.empty() || part == "." || part == ".." || part == part.root_directory()) continue;
    parts.push_back(at);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& p = parts[i];
    const int err = make_folder_at(AT_FDCWD, p.c_str(), i + 1 == parts.size() ? last : on_the_way);
    if (err == 0) {
      if (ids) give_owner_or_group_at(AT_FDCWD, p.c_str(), *ids);
      continue;
    }
    struct stat st {};
    // stat follows links, so a link to a folder counts as the folder, and a dangling link ends as
    // EEXIST. The mode and owner of a folder already there stay as they are.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) fail(p, ENOTDIR);
      continue;
    }
    fail(p, err);
  }
}

}  // namespace

void make_folders(const fs::path& dir, FolderMode mode, const std::optional<OwnerIds>& ids) {
  make_each(dir, mode, mode, ids);
}

std::optional<OwnerIds> make_home_folders(const fs::path& dir, FolderMode mode) {
  const std::optional<OwnerIds> ids = ids_of_nearest_folder(dir);
  // For a private "/h/a/b" where only "/h" exists, "a" is made with 0755 and "b" with 0700.
  make_each(dir, mode, FolderMode::OwnerWritable, ids);
  return ids;
}

std::optional<OwnerIds> ids_of_nearest_folder(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(".") : path;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ids_to_give(st) : std::nullopt;
    // Only a missing path is climbed: "a/b" goes to "a" and then ".", an absolute one stops at the
    // root.
    if (errno != ENOENT || !at.has_relative_path() || at == ".") return std::nullopt;
    const fs::path up = at.parent_path();
    at = up.empty() ? fs::path(".") : up;
  }
}

void make_private_folders(const fs::path& dir) {
  make_home_folders(dir, FolderMode::Private);
  struct stat st {};
  // make_each leaves an existing folder's mode alone, so it is narrowed here: 0750 & 077 is 050,
  // hence the chmod to 0700. A link, or another user's folder, is left alone.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), kPrivate) != 0)
    fail(dir, errno);
}

void make_own_private_folder(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // Given to that user, it would be refused below, and the user would find a folder of root's.
    if (const std::optional<OwnerIds> ids = ids_of_nearest_folder(dir); ids && ids->uid != ::geteuid()) {
      throw FolderError(dir, "not made in a folder of another user, as code is run from it", EACCES);
    }
  }
  make_private_folders(dir);
  // Looked at again after the making, as the folder may have been there before under another
  // owner.
  if (::stat(dir.c_str(), &st) != 0) fail(dir, errno);
  if (!S_ISDIR(st.st_mode)) fail(dir, ENOTDIR);
  if (st.st_uid != ::geteuid()) throw FolderError(dir, "the folder belongs to another user", EPERM);
}

}  // namespace hv::core

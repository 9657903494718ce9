#include "hv/core/private_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

namespace fs = std::filesystem;

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(const fs::path& path, int err) { throw IoError(path.string() + ": " + os_error_text(err), err); }

[[noreturn]] void refuse(const fs::path& path, std::string_view why) {
  throw Error(path.string() + ": " + std::string(why));
}

// The names of a '/'-separated text, without empty and "." parts.
std::vector<std::string> names_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

// Creates `dir` and its missing ancestors, as the system resolves them; a failure names the
// folder that could not be made.
void make_folders(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (part.empty() || part == "." || part == "..") continue;
    if (::mkdir(at.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) fail(at, ENOTDIR);
      continue;
    }
    fail(at, err);
  }
}

// The first part of `dir` that is there and is no folder (`dir` itself when none is).
fs::path first_non_folder(const fs::path& dir) {
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return at;
  }
  return dir;
}

UniqueFd open_folder(const fs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Where a file is, once the folders on the way were walked.
struct Place {
  UniqueFd dir;         // the folder holding the file; with `missing`, the deepest folder there is
  fs::path dir_shown;   // that folder in messages
  std::string name;     // the file's name in `dir`
  fs::path shown;       // the file in messages
  bool missing = false; // a folder on the way (or the base) does not exist; nothing was created
  bool exists = false;  // the file exists; `st` is its status (not followed)
  struct stat st {};
};

std::string read_link_at(int dir, const std::string& name, const fs::path& shown) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) fail(shown, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) fail(shown, ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
}

// The absolute path of an open folder, as the system names it.
std::string real_path_of(int fd, const fs::path& shown) {
  std::string buf(4096, '\0');
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n > 0 && static_cast<std::size_t>(n) < buf.size() && buf[0] == '/') {
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(shown, ec);
  if (ec) fail(shown, ec.value());
  return real.string();
}

// The part of the absolute `target` below `base` ("" for the base itself); none when the
// target lies elsewhere.
std::optional<std::string> below(const std::string& base, const std::string& target) {
  if (base == "/") return target.substr(1);
  if (target.compare(0, base.size(), base) != 0) return std::nullopt;
  if (target.size() == base.size()) return std::string();
  if (target[base.size()] != '/') return std::nullopt;
  return target.substr(base.size() + 1);
}

// Walks from `base` to base/relative. With `create`, missing folders are made on the way (the
// base as the system resolves it, those below it as `links` says); without, a missing one
// ends the walk with `missing`. With `all_folders`, every part of `relative` is a folder and
// the place's `dir` is the last one.
Place walk(const fs::path& base, const fs::path& relative, Links links, bool create, bool all_folders = false) {
  const fs::path base_path = base.empty() ? fs::path(".") : base;
  Place place;
  place.shown = base / relative;

  UniqueFd base_fd = open_folder(base_path);
  if (!base_fd.valid() && (errno == ENOENT || errno == ENOTDIR) && create) {
    // Names the folder that is missing and cannot be made, or the file in the way.
    make_folders(base_path);
    base_fd = open_folder(base_path);
  }
  if (!base_fd.valid()) {
    const int err = errno;
    if (err == ENOTDIR) fail(first_non_folder(base_path), err);
    if (err != ENOENT) fail(base_path, err);
    place.missing = true;
    place.dir_shown = base_path;
    return place;
  }
  const std::string base_real = links == Links::Beneath ? real_path_of(base_fd.get(), base_path) : std::string();

  if (links == Links::None && relative.has_root_path()) refuse(place.shown, "leads outside " + base_path.string());
  std::deque<std::string> todo;
  for (std::string& part : names_of(relative.native())) {
    if (links == Links::None && part == "..") refuse(place.shown, "leads outside " + base_path.string());
    todo.push_back(std::move(part));
  }

  std::vector<UniqueFd> stack;
  std::vector<std::string> names;
  std::optional<fs::path> via_link;
  int followed = 0;
  int steps = 0;
  auto cur = [&] { return stack.empty() ? base_fd.get() : stack.back().get(); };
  auto shown = [&](std::string_view last) {
    fs::path p = base;
    for (const std::string& n : names) p /= n;
    if (!last.empty()) p /= std::string(last);
    return p;
  };
  auto finish = [&](std::string name) {
    place.dir_shown = shown("");
    if (!name.empty()) place.shown = shown(name);
    place.name = std::move(name);
    place.dir = stack.empty() ? std::move(base_fd) : std::move(stack.back());
    return std::move(place);
  };

  while (!todo.empty()) {
    if (++steps > 4096) fail(shown(""), ELOOP);
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == "..") {
      if (stack.empty()) refuse(via_link ? *via_link : shown(".."), "a link leads outside " + base_path.string());
      stack.pop_back();
      names.pop_back();
      continue;
    }
    const bool last = todo.empty() && !all_folders;
    struct stat st {};
    if (::fstatat(cur(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) fail(shown(c), err);
      if (last) return finish(std::move(c));
      if (!create) {
        place.missing = true;
        return finish(std::string());
      }
      if (::mkdirat(cur(), c.c_str(), 0777) != 0 && errno != EEXIST) fail(shown(c), errno);
      todo.push_front(std::move(c));  // and look again: it may be a link made meanwhile
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      const fs::path link = shown(c);
      if (links != Links::Beneath) refuse(link, "refusing to write through a symbolic link");
      if (++followed > kMaxLinks) fail(link, ELOOP);
      const std::string target = read_link_at(cur(), c, link);
      std::vector<std::string> parts = names_of(target);
      if (!target.empty() && target.front() == '/') {
        const std::optional<std::string> rest = below(base_real, target);
        if (!rest) refuse(link, "a link leads outside " + base_path.string());
        stack.clear();
        names.clear();
        parts = names_of(*rest);
      }
      if (parts.empty() && last) fail(link, EISDIR);  // the link names the base itself
      todo.insert(todo.begin(), parts.begin(), parts.end());
      via_link = link;
      continue;
    }
    if (last) {
      place.exists = true;
      place.st = st;
      return finish(std::move(c));
    }
    if (!S_ISDIR(st.st_mode)) fail(shown(c), ENOTDIR);
    UniqueFd next(::openat(cur(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder swapped for a link since the look is not followed (ELOOP or ENOTDIR).
    if (!next.valid()) fail(shown(c), errno);
    stack.push_back(std::move(next));
    names.push_back(std::move(c));
  }
  if (!all_folders) fail(place.shown, EISDIR);  // the path names the base itself
  return finish(std::string());
}

// The place of a path the user typed: its folder as the system resolves it, the file itself
// not followed.
Place walk_path(const fs::path& path, bool create) {
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") fail(path, EISDIR);
  Place p = walk(path.parent_path(), path.filename(), Links::None, create);
  return p;
}

std::string temp_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  r ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kHex[(r >> (i * 4)) & 0xF];
  // Room for the suffix within the longest name a folder holds.
  return "." + name.substr(0, 200) + "." + suffix + ".tmp";
}

void check_existing(const Place& p, const WriteOptions& how) {
  if (!p.exists) return;
  if (S_ISDIR(p.st.st_mode)) fail(p.shown, EISDIR);
  if (!S_ISREG(p.st.st_mode)) refuse(p.shown, "not a regular file; refusing to replace it");
  if (how.no_replace) fail(p.shown, EEXIST);
}

void write_place(const Place& p, std::string_view bytes, const WriteOptions& how) {
  check_existing(p, how);
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::optional<unsigned> mode = how.mode;
  if (how.keep_owner && p.exists) {
    mode = static_cast<unsigned>(p.st.st_mode & 07777);
    uid = p.st.st_uid;
    gid = p.st.st_gid;
  }
  if (how.group) gid = static_cast<gid_t>(*how.group);

  std::string tmp;
  UniqueFd fd;
  int open_error = 0;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = temp_name(p.name);
    // O_EXCL never follows a link planted at the name; O_NOFOLLOW states it.
    fd = UniqueFd(::openat(p.dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode ? 0600 : 0666));
    open_error = errno;
    if (!fd.valid() && open_error != EEXIST) break;
  }
  if (!fd.valid()) fail(p.shown, open_error);

  auto abandon = [&](int err) {
    fd.close();
    ::unlinkat(p.dir.get(), tmp.c_str(), 0);
    fail(p.shown, err);
  };
  if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) abandon(errno);
    const bool same = (uid == static_cast<uid_t>(-1) || uid == st.st_uid) &&
                      (gid == static_cast<gid_t>(-1) || gid == st.st_gid);
    // Before the mode: a change of owner may clear the set-id bits.
    if (!same && ::fchown(fd.get(), uid, gid) != 0) abandon(errno);
  }
  if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode & 07777)) != 0) abandon(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) abandon(errno);
  if (fd.close() != 0) abandon(errno);

  if (!how.no_replace) {
    if (::renameat(p.dir.get(), tmp.c_str(), p.dir.get(), p.name.c_str()) != 0) abandon(errno);
    return;
  }
  if (::renameat2(p.dir.get(), tmp.c_str(), p.dir.get(), p.name.c_str(), RENAME_NOREPLACE) == 0) return;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) abandon(err);
  // A file system without the exclusive rename: a hard link is made only where no name is.
  if (::linkat(p.dir.get(), tmp.c_str(), p.dir.get(), p.name.c_str(), 0) != 0) abandon(errno);
  ::unlinkat(p.dir.get(), tmp.c_str(), 0);
}

// This user may make and rename files in the place's folder (or, when folders are missing,
// in the deepest one there is).
void check_folder_writable(const Place& p, const fs::path& base) {
  if (p.dir.valid()) {
    if (::faccessat(p.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(p.dir_shown, errno);
    return;
  }
  // The base itself is missing: the deepest ancestor there is.
  fs::path at = base.empty() ? fs::path(".") : base;
  for (;;) {
    const fs::path up = at.has_relative_path() ? at.parent_path() : at;
    at = up.empty() ? fs::path(".") : up;
    UniqueFd fd = open_folder(at);
    if (fd.valid()) {
      if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) fail(at, errno);
      return;
    }
    if (errno != ENOENT) fail(at, errno);
    if (at == "." || at == at.root_path()) return;
  }
}

void check_place(const Place& p, const fs::path& base, const WriteOptions& how) {
  check_existing(p, how);
  check_folder_writable(p, base);
  // Keeping another user's ownership takes the right to give files away.
  if (how.keep_owner && p.exists && ::geteuid() != 0 && p.st.st_uid != ::geteuid()) fail(p.shown, EPERM);
}

}  // namespace

void write_file(const fs::path& path, std::string_view bytes, const WriteOptions& how) {
  write_place(walk_path(path, true), bytes, how);
}

void write_file_beneath(const fs::path& base, const fs::path& relative, std::string_view bytes, Links links,
                        const WriteOptions& how) {
  write_place(walk(base, relative, links, true), bytes, how);
}

void create_folders_beneath(const fs::path& base, const fs::path& relative, Links links) {
  walk(base, relative, links, true, true);
}

bool is_folder_beneath(const fs::path& base, const fs::path& relative, Links links) {
  try {
    return !walk(base, relative, links, false, true).missing;
  } catch (const IoError& e) {
    if (e.errnum() == ENOTDIR) return false;
    throw;
  }
}

void check_write_beneath(const fs::path& base, const fs::path& relative, Links links, const WriteOptions& how) {
  check_place(walk(base, relative, links, false), base, how);
}

void check_write(const fs::path& path, const WriteOptions& how) {
  check_place(walk_path(path, false), path.parent_path(), how);
}

std::optional<std::string> read_file_beneath(const fs::path& base, const fs::path& relative, std::size_t max_bytes,
                                             Links links) {
  const Place p = walk(base, relative, links, false);
  if (p.missing || !p.exists) return std::nullopt;
  if (S_ISDIR(p.st.st_mode)) fail(p.shown, EISDIR);
  // Non-blocking, so that a FIFO standing there cannot hold the open.
  UniqueFd fd(::openat(p.dir.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    fail(p.shown, errno);
  }
  try {
    return read_regular_fd(fd.get(), max_bytes);
  } catch (const IoError& e) {
    fail(p.shown, e.errnum());
  } catch (const Error& e) {
    refuse(p.shown, e.full());
  }
}

void replace_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode) {
  write_file(path, bytes, WriteOptions::exact_mode(mode));
}

void replace_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode,
                             std::optional<unsigned> group) {
  WriteOptions how = WriteOptions::exact_mode(mode);
  how.group = group;
  write_file(path, bytes, how);
}

void replace_file_keeping_owner(const fs::path& path, std::string_view bytes, unsigned mode,
                                std::optional<unsigned> group) {
  WriteOptions how = WriteOptions::exact_mode(mode);
  how.group = group;
  how.keep_owner = true;
  write_file(path, bytes, how);
}

void write_private_file(const fs::path& path, std::string_view bytes) {
  write_file(path, bytes, WriteOptions::exact_mode(0600));
}

}  // namespace hv::core

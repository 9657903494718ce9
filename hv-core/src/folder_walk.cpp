#include "folder_walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"

namespace hv::core::detail {

namespace fs = std::filesystem;

void fail(const fs::path& path, int err) { throw IoError(path.string() + ": " + os_error_text(err), err); }

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

[[noreturn]] void refuse_outside(const fs::path& path, std::string_view why) {
  throw OutsideBaseError(path.string() + ": " + std::string(why));
}

UniqueFd open_folder(const fs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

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

// The part below the base (known by its real path) of an absolute link target; none when it
// leads elsewhere. A target may name the base by another path than its real one (a root given
// as a link, and named so by the image's own links): its leading parts are resolved as the
// system resolves them, the shortest first, until one is the base or lies inside it; what
// follows is left to the walk.
std::optional<std::string> beneath_part(const std::string& base_real, const std::string& target) {
  if (std::optional<std::string> rest = below(base_real, target)) return rest;
  const std::vector<std::string> parts = path_names(target);
  fs::path prefix = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix /= parts[i];
    std::error_code ec;
    const fs::path real = fs::canonical(prefix, ec);
    if (ec) return std::nullopt;
    if (std::optional<std::string> rest = below(base_real, real.string())) {
      for (std::size_t j = i + 1; j < parts.size(); ++j) *rest += (rest->empty() ? "" : "/") + parts[j];
      return rest;
    }
  }
  return std::nullopt;
}

// A walk from a base folder to base/relative, one name at a time (FolderWalk), taking links
// as `links` says. With `create`, missing folders are made on the way (the base as the system
// resolves it, those below it as `links` says); without, a missing one ends the walk with
// `missing`.
class Walker {
 public:
  Walker(const WalkBase& base, const fs::path& relative, Links links, const FolderMaking& making)
      : base_(base.path),
        base_path_(base.path.empty() ? fs::path(".") : base.path),
        given_fd_(base.fd),
        links_(links),
        making_(making) {
    place_.shown = base.path / relative;
    if (links == Links::None && relative.has_root_path()) refuse_outside(place_.shown, "leads outside " + base_path_.string());
    for (std::string& part : path_names(relative.native())) {
      if (links == Links::None && part == "..") refuse_outside(place_.shown, "leads outside " + base_path_.string());
      todo_.push_back(std::move(part));
    }
  }

  // With `all_folders`, every part of the relative path is a folder and the place's `dir` is
  // the last one.
  Place run(bool all_folders) {
    if (!open_base()) return std::move(place_);
    int steps = 0;
    while (!todo_.empty()) {
      if (++steps > 4096) fail(shown(""), ELOOP);
      std::string name = std::move(todo_.front());
      todo_.pop_front();
      if (name == "..") {
        step_up();
        continue;
      }
      const bool last = todo_.empty() && !all_folders;
      struct stat st {};
      if (::fstatat(folders_->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err != ENOENT) fail(shown(name), err);
        if (last) return finish(std::move(name));
        if (!making_.create) {
          place_.missing = true;
          return finish(std::string());
        }
        make_folder(std::move(name));
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        step_link(name, last);
        continue;
      }
      if (last) {
        place_.exists = true;
        place_.st = st;
        return finish(std::move(name));
      }
      // A folder swapped for a link since the look is not followed (ELOOP or ENOTDIR).
      if (const int err = folders_->down(name); err != 0) fail(shown(name), err);
      place_.made = made_ == name;
      made_.clear();
    }
    if (!all_folders) fail(place_.shown, EISDIR);  // the path names the base itself
    return finish(std::string());
  }

 private:
  // Opens the base (made first with `create`); false, with the place marked missing, when it
  // is not there.
  bool open_base() {
    if (given_fd_ >= 0) {
      // A folder open already (a locked one): it is where it is now, whatever its path.
      base_fd_ = UniqueFd(::fcntl(given_fd_, F_DUPFD_CLOEXEC, 0));
      if (!base_fd_.valid()) fail(base_path_, errno);
    } else {
      base_fd_ = open_folder(base_path_);
    }
    if (!base_fd_.valid() && (errno == ENOENT || errno == ENOTDIR) && making_.create) {
      // Names the folder that is missing and cannot be made, or the file in the way.
      make_folders(base_path_, making_.mode, making_.ids);
      base_fd_ = open_folder(base_path_);
      place_.made = true;
    }
    if (!base_fd_.valid()) {
      const int err = errno;
      if (err == ENOTDIR) fail(first_non_folder(base_path_), err);
      if (err != ENOENT) fail(base_path_, err);
      place_.missing = true;
      place_.dir_shown = base_path_;
      return false;
    }
    if (links_ == Links::Beneath) base_real_ = real_path_of(base_fd_.get(), base_path_);
    folders_.emplace(base_fd_.get());
    return true;
  }

  fs::path shown(std::string_view last) const {
    fs::path p = base_;
    for (const std::string& n : folders_->names()) p /= n;
    if (!last.empty()) p /= std::string(last);
    return p;
  }

  Place finish(std::string name) {
    place_.dir_shown = shown("");
    if (!name.empty()) place_.shown = shown(name);
    place_.name = std::move(name);
    place_.dir = folders_->at_base() ? std::move(base_fd_) : folders_->release();
    return std::move(place_);
  }

  // The ".." step: never above the base.
  void step_up() {
    place_.made = false;
    if (!folders_->up()) refuse_outside(via_link_ ? *via_link_ : shown(".."), "a link leads outside " + base_path_.string());
  }

  // Makes the missing folder `name` and looks at it again: it may be a link made meanwhile.
  void make_folder(std::string name) {
    if (const int err = make_folder_at(folders_->fd(), name.c_str(), making_.mode); err == 0) {
      made_ = name;
      if (making_.ids) give_owner_or_group_at(folders_->fd(), name.c_str(), *making_.ids);
    } else if (err != EEXIST) {
      fail(shown(name), err);
    }
    todo_.push_front(std::move(name));
  }

  // A link met on the way (or at the file, when `last`): its target's names go first, from
  // where the link is or, for an absolute one, from the base; one leading out is refused.
  void step_link(const std::string& name, bool last) {
    const fs::path link = shown(name);
    if (links_ != Links::Beneath) throw LinkRefusedError(link.string() + ": refusing to write through a symbolic link");
    if (++followed_ > kMaxLinks) fail(link, ELOOP);
    const std::string target = read_link_at(folders_->fd(), name, link);
    std::vector<std::string> parts = path_names(target);
    if (!target.empty() && target.front() == '/') {
      const std::optional<std::string> rest = beneath_part(base_real_, target);
      if (!rest) refuse_outside(link, "a link leads outside " + base_path_.string());
      folders_->restart();
      parts = path_names(*rest);
    }
    if (parts.empty() && last) fail(link, EISDIR);  // the link names the base itself
    place_.made = false;
    made_.clear();
    todo_.insert(todo_.begin(), parts.begin(), parts.end());
    via_link_ = link;
  }

  const fs::path& base_;
  const fs::path base_path_;
  const int given_fd_;  // a base open already (-1: none)
  const Links links_;
  const FolderMaking& making_;
  Place place_;
  UniqueFd base_fd_;
  std::string base_real_;  // Links::Beneath: the base's real path
  std::optional<FolderWalk> folders_;
  std::deque<std::string> todo_;
  std::optional<fs::path> via_link_;  // the last link followed, named when ".." leaves the base
  std::string made_;                  // the folder the walk has just made, until it goes down into it
  int followed_ = 0;
};


}  // namespace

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

Place walk(const WalkBase& base, const fs::path& relative, Links links, const FolderMaking& making, bool all_folders) {
  return Walker(base, relative, links, making).run(all_folders);
}

Place walk_path(const fs::path& path, const FolderMaking& making) {
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") fail(path, EISDIR);
  return walk(WalkBase{path.parent_path()}, path.filename(), Links::None, making);
}

// The file a link at `path` leads to, through a chain of links (the system's limit on their
// number holds); `path` itself when it is no link.
fs::path link_target(const fs::path& path) {
  fs::path at = path;
  for (int followed = 0;; ++followed) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (followed == kMaxLinks) fail(path, ELOOP);
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) fail(at, ec.value());
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
}

}  // namespace hv::core::detail

// Paths taken beneath an open folder, one name at a time, never through a symbolic link: the
// one walk under the file writer (private_file.hpp) and the working copy's reader.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/unique_fd.hpp"

namespace hv::core {

// The folders a walk has gone down from its base folder, each opened (O_PATH) without
// following a link; ".." goes back up, never above the base.
class FolderWalk {
 public:
  // `base` is borrowed: it stays open while the walk lives.
  explicit FolderWalk(int base) : base_(base) {}

  // The folder reached: the base at first.
  int fd() const { return open_.empty() ? base_ : open_.back().get(); }
  bool at_base() const { return open_.empty(); }
  // The names from the base down to the folder reached.
  const std::vector<std::string>& names() const { return names_; }

  // Goes down into the folder `name` of the one reached, following no link there: 0, or the
  // error (ELOOP for a link, ENOTDIR for another file, ENOENT when there is nothing).
  int down(const std::string& name);
  // The ".." step: back up one folder; false at the base, which the step would leave.
  bool up();
  // Back at the base.
  void restart();
  // The folder reached, now the caller's (not the base: at_base() must be false); the walk is
  // over.
  UniqueFd release();

 private:
  int base_;
  std::vector<UniqueFd> open_;
  std::vector<std::string> names_;
};

// Opens `relative` beneath the open folder `dir` with the open(2) `flags` (and `mode` for
// O_CREAT), following no symbolic link on the way or at its end and never leaving `dir`:
// ".." parts may go back up inside it. The system resolves the whole path at once where it
// can (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS); otherwise it is taken one name
// at a time (open_beneath_by_names). The descriptor is close-on-exec. On failure an invalid
// descriptor with errno set: ELOOP for a link, EXDEV for a path that leaves `dir` (an absolute
// one, or ".." above it), else the error of the open. No exception: it serves loops over
// many files.
UniqueFd open_beneath(int dir, std::string_view relative, int flags, mode_t mode = 0);

// What open_beneath does where the system cannot: a FolderWalk down to the last name, opened
// with O_NOFOLLOW. The same results.
UniqueFd open_beneath_by_names(int dir, std::string_view relative, int flags, mode_t mode = 0);

// The names of a '/'-separated path, without empty and "." parts ("..", kept, is the
// walker's to take).
std::vector<std::string> path_names(std::string_view text);

// Calls `each` with the name of every entry of the open folder `dir` but "." and "..", and its
// type as the listing gives it (DT_UNKNOWN where it gives none), until `each` returns false.
// The folder is listed through a descriptor of its own (so `dir` may be opened O_PATH). False
// when it cannot be listed.
bool list_folder(int dir, const std::function<bool(const char* name, unsigned char type)>& each);

}  // namespace hv::core

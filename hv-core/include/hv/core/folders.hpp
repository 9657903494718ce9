// Folders the program makes on the way to what it writes: the one place that makes them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "hv/core/error.hpp"
#include "hv/core/file_owner.hpp"

namespace hv::core {

// A folder that could not be made or used: "{path}: {reason}", the path and the reason kept.
class FolderError : public IoError {
 public:
  FolderError(std::filesystem::path path, std::string reason, int errnum);
  const std::filesystem::path& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  HV_ERROR_TYPE(FolderError)

 private:
  std::filesystem::path path_;
  std::string reason_;
};

enum class FolderMode : std::uint8_t {
  // 0777 less the umask: folders of ordinary files.
  Ordinary,
  // Exactly 0700, whatever the umask (000 included): folders on the way to a file for its owner
  // alone (a credential, the configuration, a cache of code that is run).
  Private,
};

// Makes the folder `name` in the open folder `dir` (AT_FDCWD: a path) with `mode`: 0 or the
// error (EEXIST when something is there). A private folder is given its mode outright, never
// through a link made at the name meanwhile.
int make_folder_at(int dir, const char* name, FolderMode mode);

// Creates `dir` and its missing ancestors, as the system resolves them, with `mode`, each
// given `ids` where this process may (file_owner.hpp). Throws FolderError naming the folder that
// could not be made, or the file in its way (ENOTDIR).
void make_folders(const std::filesystem::path& dir, FolderMode mode = FolderMode::Ordinary,
                  const std::optional<OwnerIds>& ids = std::nullopt);

// The owner and group to give what is made at `path` (ids_to_give): those of the deepest folder
// of `path`'s ancestors (or of `path` itself) that is there, when they are not this process's
// own (run by root in a user's home, what it makes there is the user's).
std::optional<OwnerIds> ids_of_nearest_folder(const std::filesystem::path& path);

// make_folders(dir, Private, ids), and `dir` itself, when it was there already, this user's
// and open to others, made owner-only.
void make_private_folders(const std::filesystem::path& dir, const std::optional<OwnerIds>& ids = std::nullopt);

// A folder of this user alone, for what is run from it (the caches of tool modules): made as
// make_private_folders makes it, and one of another user refused. Throws FolderError: "the
// folder belongs to another user" for one of another user.
void make_own_private_folder(const std::filesystem::path& dir);

}  // namespace hv::core

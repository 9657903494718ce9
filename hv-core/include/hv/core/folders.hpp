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
  // 0755 less the umask: folders others may look into, as ~/.cache or ~/.local are, which only
  // their owner changes (nobody else can put another folder in the place of the one below).
  OwnerWritable,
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

// A folder of the program's own among a user's folders (the configuration's, a state folder, a
// cache), made with its missing ancestors as the system resolves them: `dir` with `mode`, the
// folders on the way OwnerWritable (~/.cache, ~/.local, ~/.local/state are made as programs
// make them, for other programs to use too), and every folder made given the owner and
// group of the nearest folder that was there (ids_of_nearest_folder), where this process may: run
// by root with a user's HOME, they are the user's. Returns those ids (none: this process's own),
// for the files made in `dir`. Throws FolderError as make_folders.
std::optional<OwnerIds> make_home_folders(const std::filesystem::path& dir, FolderMode mode);

// make_home_folders(dir, Private), and `dir` itself, when it was there already, this user's and
// open to others, made owner-only.
void make_private_folders(const std::filesystem::path& dir);

// A folder of this user alone, for what is run from it (the caches of tool modules): made as
// make_private_folders makes it, and one of another user refused. Nothing is made where the
// nearest folder there is belongs to another user (root with a user's HOME): the folder would
// be that user's, which this process refuses to run code from. Throws FolderError: "the folder
// belongs to another user" (EPERM) for one of another user, "not made in a folder of another
// user, as code is run from it" (EACCES) where it would be made in one.
void make_own_private_folder(const std::filesystem::path& dir);

}  // namespace hv::core

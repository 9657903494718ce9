// The kinds of file the program writes, each with its own rules: what a file writer
// (private_file.hpp) is asked to do is one of these, made by its own function, and nothing
// else can be asked. The writes beneath a folder its lock keeps other writers out of (a working
// copy's) have kinds of their own (LockedFileKind), which only a lock's holder can use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "hv/core/file_owner.hpp"
#include "hv/core/folders.hpp"

namespace hv::core {

namespace detail {

// What a write does, as the kinds below set it (never set one by one).
struct WriteRules {
  // Exactly these permission bits (not reduced by the umask); none: 0666 less the umask.
  std::optional<unsigned> mode;
  // The group the new file is given.
  std::optional<gid_t> group;
  // The folders made on the way.
  FolderMode folders = FolderMode::Ordinary;
  // The new file keeps the permission bits, owner and group of the one it replaces, and a
  // process that may not give it that owner is refused (EPERM).
  bool keep_owner = false;
  // Never replace: an existing file is the error EEXIST, and the new file appears whole or not
  // at all (created under its name by an exclusive rename, not by a check and a rename).
  bool no_replace = false;
  // A symbolic link at the path (or a chain of them) is followed and its target replaced, the
  // link kept.
  bool through_link = false;
  // The new file keeps the permission bits of the one it replaces.
  bool keep_mode = false;
  // The new file keeps the owner and group of the one it replaces where this process may.
  bool keep_ids = false;
  // Neither the file nor its folder is flushed now; flush_deferred_writes() does it once.
  bool defer_flush = false;
  // Into a folder made empty for these writes and put in place whole afterwards: the file is
  // created under its own name, exclusively, with no temporary beside it.
  bool staged = false;
  // The writer holds a lock that keeps every other writer out: its temporaries need no lock of
  // their own against another's sweep.
  bool others_locked_out = false;
  // Given to a new file and to the folders the write makes, where this process may.
  std::optional<OwnerIds> new_ids;
  // A new file and the folders made get the owner and group of the nearest folder that was
  // there (ids_of_nearest_folder), where this process may.
  bool ids_of_nearest_folder = false;
};

}  // namespace detail

// What a write does with a file that is there already.
enum class IfThere : std::uint8_t {
  Replace,
  // Never replace it (the error EEXIST): the new file appears whole or not at all, for a file
  // whose name the program chose.
  Refuse,
};

class WriteOptions {
 public:
  // A file the user asked for at a path (a result, a report, evidence, a session's output):
  // 0666 less the umask, its folders 0777 less the umask.
  static WriteOptions user_file(IfThere there = IfThere::Replace);
  // A credential: exactly `bits` (for its owner alone, or its owner and `group` too), given
  // `group` when set; the folders made on the way to it are 0700, whatever the umask.
  static WriteOptions credential(unsigned bits, IfThere there = IfThere::Replace,
                                 std::optional<gid_t> group = std::nullopt);
  // The user's configuration, at the path the user set: exactly 0600 and folders 0700; a
  // symbolic link there (into a folder of dotfiles) is written through, its target replaced
  // and the link kept; the file replaced keeps its owner and group where this process may, and
  // a new one (with the folders made for it) gets those of the nearest folder that was there:
  // run by root with a user's HOME, the configuration is the user's.
  static WriteOptions configuration();
  // A setting of an installed service that others edit too: a new file gets exactly `bits`; a
  // replaced one keeps its bits, owner and group, and a user who may not give it that owner is
  // refused (EPERM) before anything is changed.
  static WriteOptions shared_setting(unsigned bits);
  // A cache of this user's alone (the tool modules, downloaded and compiled): exactly 0600,
  // folders 0700.
  static WriteOptions private_cache(IfThere there = IfThere::Replace);

  const detail::WriteRules& rules() const { return rules_; }

 private:
  explicit WriteOptions(detail::WriteRules rules) : rules_(rules) {}
  detail::WriteRules rules_;
};

// What is written beneath a folder that its lock keeps other writers out of (a working copy's
// root; LockedFolder, file_lock.hpp): the folders and new files get the folder's owner and
// group where this process may (run by root in a user's working copy, what it makes stays the
// user's), replaced files keep theirs, and nothing is flushed until flush_deferred_writes().
enum class LockedFileKind : std::uint8_t {
  // A file the user edits too: a replaced one keeps its permission bits.
  WorkingFile,
  // One of the folder's own records: 0644.
  Record,
  // A cache only the program reads: 0600.
  Cache,
  // A file of a folder made empty for these writes and put in place whole afterwards: created
  // under its own name, exclusively (anything there is the error EEXIST), no temporary.
  Staged,
};

}  // namespace hv::core

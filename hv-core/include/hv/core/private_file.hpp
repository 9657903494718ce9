// The one writer of files: every file the program writes goes through here, each as one of the
// kinds of file write_options.hpp names (a file the user asked for, a credential, the
// configuration, a shared setting, a private cache) or, beneath a folder whose lock the writer
// holds (a working copy), one of the kinds that lock gives (LockedFileKind). Two kinds of file
// alone do not go through it: the lock files (file_lock.hpp), made in place when missing, with
// their holder's process id noted in them, and replaced only when another name links to one: it
// is then given a file of its own, locked before it is renamed over it, and the other names
// keep the old file; and scratch files, which have no name at all (scratch_file.hpp).
//
// A file is replaced as a whole: the bytes go to a temporary file beside the target, whose
// name is new for every write (".<name>.<random>.tmp", created exclusively, never followed),
// are written, flushed to the device and renamed over the target, and the folder is flushed
// after the rename, so a reader sees either the old or the new content. The temporary is held
// locked while it is written, so two writers of the same file never remove each other's. A
// write removes what stopped writes of its own file left beside it (see FilesBeneath), never
// another file. A command that writes many files
// beneath a locked folder flushes none of them one by one, but each folder it wrote into once,
// at its end (flush_deferred_writes): a stop of the process still leaves every file old or
// new, only a power loss may not.
//
// The target is never written through: when it is a symbolic link or not a regular file the
// write is refused and nothing is changed (the exceptions are Links::Beneath and the
// configuration, below).
//
// Every error names its file: "{path}: {error}", the path being the one that failed (the
// target, a folder on the way or a link met there). A system error is an hv::IoError carrying
// its number; a refusal is one of the typed errors below. No caller needs to add the path
// again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "hv/core/byte_sink.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/unique_fd.hpp"
#include "hv/core/write_options.hpp"
#include "hv/core/write_temporary.hpp"

namespace hv::core {

// "{link}: a link leads outside {base}" (or "{path}: leads outside {base}" for a ".." part or
// an absolute path where no link may be taken): the place is not beneath the base.
class OutsideBaseError : public Error {
 public:
  explicit OutsideBaseError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(OutsideBaseError)
};

// "{link}: refusing to write through a symbolic link": a link where none may be taken.
class LinkRefusedError : public Error {
 public:
  explicit LinkRefusedError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(LinkRefusedError)
};

// "{path}: not a regular file; refusing to replace it" (reading: "{path}: not a regular
// file"): a FIFO, socket or device where a file is read or replaced.
class NotRegularFileError : public Error {
 public:
  explicit NotRegularFileError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(NotRegularFileError)
};

// How the folders between a base folder and the file are taken (a path the user typed goes to
// write_file, which takes it as the system resolves it).
enum class Links : std::uint8_t {
  // Beneath the base: a link on the way, or at the file itself, is followed while it stays
  // inside the base (an absolute one naming a place inside the base included, whether it
  // names the base by its real path or by a path through links to it); one that leads out is
  // refused with "{link}: a link leads outside {base}". For a root such as `agent enroll
  // --root`, under which a mounted system image may hold links of its own.
  Beneath,
  // Beneath the base and through no link at all, nor a ".." part: for names the platform
  // chose (evidence, bundles). A link is refused with "{link}: refusing to write through a
  // symbolic link".
  None,
};

// The bytes of a file written as they come (a download), never held whole: `fill` is handed the
// new file (its temporary beside the target) and writes it piece by piece; ByteSink::restart
// empties it. The file is put in place once fill returns. When fill throws, the temporary is
// removed and what fill threw is thrown as it is, the target left as it was. A failed write of
// a piece is an hv::IoError naming the target.
using FileFill = std::function<void(ByteSink& file)>;

// Writes `bytes` to `path`, creating its missing folders; the path as the system resolves it,
// but a link or a non-regular file at the path itself is refused.
void write_file(const std::filesystem::path& path, std::string_view bytes,
                const WriteOptions& how = WriteOptions::user_file());
// The same, the bytes written as they come.
void write_file(const std::filesystem::path& path, const FileFill& fill,
                const WriteOptions& how = WriteOptions::user_file());

// The file write_file(path, ..., how) replaces: `path`, or, for the configuration, the file a
// symbolic link there leads to.
std::filesystem::path written_file(const std::filesystem::path& path, const WriteOptions& how);

// Writes `bytes` to base/relative, the folders below `base` (and the file) taken as `links`
// says and the missing ones created the same way; `base` itself is taken as the system
// resolves it and created when missing. Messages name base/relative as joined.
void write_file_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                        std::string_view bytes, Links links, const WriteOptions& how = WriteOptions::user_file());
// The same, the bytes written as they come.
void write_file_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                        const FileFill& fill, Links links, const WriteOptions& how = WriteOptions::user_file());

// Creates base/relative and the folders on the way, as write_file_beneath would.
void create_folders_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                            Links links);
// The same beneath a locked folder, as FilesBeneath over it makes them (given the folder's
// owner and group where this process may).
void create_folders_beneath(const LockedFolder& folder, const std::filesystem::path& relative);

// Whether base/relative is a folder, reached as `links` says (false when something on the way
// is missing or not a folder; a link leading out is an error).
bool is_folder_beneath(const std::filesystem::path& base, const std::filesystem::path& relative, Links links);

// Whether write_file_beneath(base, relative, ..., links, how) could be made now, without
// changing anything: throws what the write would throw for a link, a folder or another
// non-regular file at the place, an existing file with `no_replace`, a file this user may not
// replace (another user's in a sticky folder, as /tmp), a missing folder on the way that is a
// link leading nowhere, and a folder where the file or its missing folders would be made that
// this user may not write to. For checking everything before something that cannot be taken
// back (result_target.hpp checks what a command names on its command line).
void check_write_beneath(const std::filesystem::path& base, const std::filesystem::path& relative, Links links,
                         const WriteOptions& how = WriteOptions::user_file());
// The same for write_file(path, ..., how).
void check_write(const std::filesystem::path& path, const WriteOptions& how = WriteOptions::user_file());
// The same for files written beneath the folder `dir` (made with its missing folders, as the
// system resolves it): a file in the way of the folder, a link leading nowhere in its place or
// on its way, and a folder this user may not write to.
void check_folder_write(const std::filesystem::path& dir);

// The whole content of the regular file base/relative (at most `max_bytes`), reached as
// `links` says; nothing when it, or a folder on the way, does not exist. Every other failure
// (a link leading out, a folder or FIFO at the place, a file too large, no permission) is an
// error naming the file.
std::optional<std::string> read_file_beneath(const std::filesystem::path& base,
                                             const std::filesystem::path& relative, std::size_t max_bytes,
                                             Links links);

// Files written one after another beneath one base folder, each as write_file_beneath(base,
// relative, bytes, Links::None, how) writes it: the folders on the way (made when missing)
// never through a link nor by a ".." part, the file replaced whole. The folder of one file is
// kept open for the next one in it. The write of a file removes what stopped writes of that
// same file left beside it (".NAME.<12 hex>.tmp" of its NAME, is_write_temporary), and only
// those no process holds: every writer holds its temporary file locked while it writes it (but
// beneath a locked folder, where no other writer can be), so a write of another process is never
// cut off, and a file of any other name (a user's
// ".notes.0123456789ab.tmp") is never touched. The folder is listed for them once, at the first
// write into it; a folder this writer made holds nothing, so it is not listed, nor are its
// files looked for before they are written.
class FilesBeneath {
 public:
  // Beneath `base` as the system resolves it (a folder the user named: evidence, results).
  FilesBeneath(std::filesystem::path base, const WriteOptions& how);
  // Beneath a folder whose lock the writer holds (its kind of file): written where the folder
  // is now, and its temporaries need no lock of their own, since no other writer is there. The
  // folder outlives the writer.
  FilesBeneath(const LockedFolder& folder, LockedFileKind kind);
  // The file's status as the write left it.
  struct stat write(std::string_view relative, std::string_view bytes);
  // The same, the bytes written as they come.
  struct stat write(std::string_view relative, const FileFill& fill);

  // Whether the file `name` in the open folder `folder` may be replaced, asked right before the
  // new file would take its place (its temporary written): a file someone may have changed since
  // the caller looked at it.
  using StillAsExpected = std::function<bool(int folder, const std::string& name)>;
  // As write, but where `still` answers false (or the file is gone) nothing is replaced: the
  // temporary is removed and none returned.
  std::optional<struct stat> write_if(std::string_view relative, std::string_view bytes, const StillAsExpected& still);
  // As write, but only where no file is: one there (made meanwhile, even between the look and
  // the rename, which never replaces) is left as it is and none returned.
  std::optional<struct stat> create(std::string_view relative, std::string_view bytes);

  // Lets go of the folder held open for the next file: a removal since may have taken it away
  // (the next write walks to its folder again; the folders swept stay swept).
  void let_go_of_folder() { folder_.close(); }

  struct PlaceCheck;

 private:
  // `fill` when there is one, else `bytes`; `check` as write_if and create ask.
  std::optional<struct stat> write_content(std::string_view relative, std::string_view bytes, const FileFill* fill,
                                           const PlaceCheck* check);

  std::filesystem::path base_;
  int base_fd_ = -1;  // a locked folder's (borrowed); -1: `base_` as the system resolves it
  detail::WriteRules how_;
  UniqueFd folder_;
  std::string folder_name_;
  std::filesystem::path folder_shown_;
  bool folder_made_ = false;  // the folder held is one this writer made
  std::set<std::string, std::less<>> swept_;
  // The temporaries left by stopped writes in the folder held, by the name of their file.
  std::multimap<std::string, std::string, std::less<>> leftovers_;
};

// Flushes to the device, once each, the folders that writes beneath a locked folder went to since
// the last call (the entries, not the files' data: a flush of the file system would wait for
// every file's data, measured at 0.2 to 0.4 s for a pull of 5,000 files). Failures are left
// to the system's own flush.
void flush_deferred_writes();

}  // namespace hv::core

// The one writer of files: every file the program writes goes through here.
//
// A file is replaced as a whole: the bytes go to a temporary file beside the target, whose
// name is new for every write (".<name>.<random>.tmp", created exclusively, never followed),
// are written, flushed to the device and renamed over the target, so a reader sees either the
// old or the new content, and two writers of the same file never remove each other's
// temporary file.
//
// The target is never written through: when it is a symbolic link or not a regular file the
// write is refused and nothing is changed (the one exception is Links::Beneath, below).
//
// Every error names its file: "{path}: {error}", the path being the one that failed (the
// target, a folder on the way or a link met there). A system error is an hv::IoError carrying
// its number. No caller needs to add the path again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hv::core {

// How the folders between a base folder and the file are taken (a path the user typed goes to
// write_file, which takes it as the system resolves it).
enum class Links : std::uint8_t {
  // Beneath the base: a link on the way, or at the file itself, is followed while it stays
  // inside the base (an absolute one naming a place inside the base included); one that
  // leads out is refused with "{link}: a link leads outside {base}". For a root such as
  // `agent enroll --root`, under which a mounted system image may hold links of its own.
  Beneath,
  // Beneath the base and through no link at all, nor a ".." part: for names the platform
  // chose (evidence, bundles). A link is refused with "{link}: refusing to write through a
  // symbolic link".
  None,
};

struct WriteOptions {
  // Exactly these permission bits (not reduced by the umask); none: 0666 less the umask.
  std::optional<unsigned> mode;
  // The group the new file is given.
  std::optional<unsigned> group;
  // A file someone else also edits: the new file keeps the permission bits, owner and group
  // of the one it replaces (`mode` and the process's own ids when there is none).
  bool keep_owner = false;
  // Never replace: an existing file is the error EEXIST, and the new file appears whole or
  // not at all (created under its name by an exclusive rename, not by a check and a rename).
  bool no_replace = false;

  // Exactly `bits`, nothing else asked.
  static WriteOptions exact_mode(unsigned bits) {
    WriteOptions how;
    how.mode = bits;
    return how;
  }
};

// Writes `bytes` to `path`, creating its missing folders; the path as the system resolves it,
// but a link or a non-regular file at the path itself is refused.
void write_file(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& how = {});

// Writes `bytes` to base/relative, the folders below `base` (and the file) taken as `links`
// says and the missing ones created the same way; `base` itself is taken as the system
// resolves it and created when missing. Messages name base/relative as joined.
void write_file_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                        std::string_view bytes, Links links, const WriteOptions& how = {});

// Creates base/relative and the folders on the way, as write_file_beneath would.
void create_folders_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                            Links links);

// Whether base/relative is a folder, reached as `links` says (false when something on the way
// is missing or not a folder; a link leading out is an error).
bool is_folder_beneath(const std::filesystem::path& base, const std::filesystem::path& relative, Links links);

// Whether write_file_beneath(base, relative, ..., links, how) could be made now, without
// changing anything: throws what the write would throw for a link, a folder or another
// non-regular file at the place, an existing file with `no_replace`, and a folder where the
// file or its missing folders would be made that this user may not write to. For checking
// everything before something that cannot be taken back.
void check_write_beneath(const std::filesystem::path& base, const std::filesystem::path& relative, Links links,
                         const WriteOptions& how = {});
// The same for write_file(path, ..., how).
void check_write(const std::filesystem::path& path, const WriteOptions& how = {});

// The whole content of the regular file base/relative (at most `max_bytes`), reached as
// `links` says; nothing when it, or a folder on the way, does not exist. Every other failure
// (a link leading out, a folder or FIFO at the place, a file too large, no permission) is an
// error naming the file.
std::optional<std::string> read_file_beneath(const std::filesystem::path& base,
                                             const std::filesystem::path& relative, std::size_t max_bytes,
                                             Links links);

// ---- The forms the callers grew up with

// write_file with exactly `mode` and, when given, the group `group`.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                             std::optional<unsigned> group);

// write_file keeping the replaced file's mode, owner and group (`mode` for a new file);
// `group`, when given, sets the group instead.
void replace_file_keeping_owner(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                std::optional<unsigned> group = std::nullopt);

// Files holding credentials: readable and writable by the owner only (mode 0600).
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hv::core

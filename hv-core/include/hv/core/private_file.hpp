// Replacing a file as a whole: the bytes go to "<path>.tmp" beside the target, created
// exclusively (a leftover one is removed first, never followed), written, flushed to the
// device and renamed over the target, so a reader sees either the old or the new content.
//
// The target is never written through: when it is a symbolic link or not a regular file
// the write is refused and nothing is changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace hv::core {

// Replaces `path` with `bytes`; the new file has exactly `mode` (permission bits, not
// reduced by the umask). Missing parent directories are created. Throws hv::IoError, or
// hv::Error when the target is a symbolic link or not a regular file. No context is added.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
// The same, the new file given the group `group` when there is one. Throws hv::IoError also
// when the group cannot be given (nothing is changed then).
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                             std::optional<unsigned> group);

// Replaces a file that someone else also edits, the same way, never truncating it in place:
// the new file keeps the permission bits, owner and group of the one it replaces (`mode` and
// the process's own ids when there is none); `group`, when given, sets the group instead.
// Throws hv::IoError also when the owner or group cannot be kept (nothing is changed then).
void replace_file_keeping_owner(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                std::optional<unsigned> group = std::nullopt);

// Files holding credentials: readable and writable by the owner only (mode 0600).
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hv::core

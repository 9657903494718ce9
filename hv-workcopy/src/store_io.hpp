// What the parts of the working-copy store share: the error of a failed read and of a failed
// system call, the write of a record, and the components of a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::cmd {

// "reading {path}" with the cause.
inline hv::Error reading_error(const std::filesystem::path& p, const hv::Error& cause) {
  return hv::with_context("reading " + hv::core::path_text(p), cause);
}

[[noreturn]] inline void throw_errno(int err) { throw hv::IoError(err); }

class WritePermit;

// Replaces one of the working copy's own records (base.json, pull.json, the import record),
// ROOT/relative ("{marker}/{name}"), as the working files are replaced (a temporary file beside
// it, renamed over it, the folders never taken through a link), mode 0644. Throws the writer's
// error, which names the file.
void write_record(const WritePermit& permit, std::string_view relative, std::string_view bytes);


// Opens files for reading beneath an open folder as the walk reads them: no link on the way
// or at the file is followed, and a FIFO in a file's place is not waited on. The folder of one
// file is kept open for the next one in it (files come in path order).
class FileOpenerBeneath {
 public:
  // `dir` is borrowed: -1 when the folder could not be opened, `dir_errno` saying why.
  explicit FileOpenerBeneath(int dir, int dir_errno = 0) : dir_(dir), dir_errno_(dir_errno) {}
  // The file, or an invalid descriptor with errno set (EXDEV for a path that would leave the
  // folder).
  hv::core::UniqueFd open(std::string_view relative);

 private:
  int dir_;
  int dir_errno_;
  std::string folder_;
  hv::core::UniqueFd folder_fd_;
  int folder_errno_ = 0;
};

// A path a record of the marker names (a file a stopped command writes, removes or left
// deleted): it is acted on beneath the root, so it must be a spec path (relative, no empty, "."
// or ".." segment, no hidden name, ending in ".toml"). Throws "invalid field `{field}`: {path}
// is no spec path ({why})" for any other, so that the record is refused as unreadable.
void check_record_path(std::string_view field, std::string_view path);

// Path components that count: empty ones (from a trailing separator) are left out.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& p);

}  // namespace hv::cmd

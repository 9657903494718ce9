// Single files written into or removed from a working copy, beneath the root folder its lock
// holds: every write takes the permit that only holding the lock gives (lock.hpp).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/private_file.hpp"

namespace hv::cmd {

class WritePermit;

// Refuses a relative path that could lead outside `dir`: one that is absolute, has a ".."
// part, or passes through a symbolic link below `dir` (the walk skips links, so a linked
// folder is never part of the tree). Throws "{path} is a symbolic link" or "{path} is outside
// {dir}".
void refuse_paths_leaving(const std::filesystem::path& dir, std::string_view relative);

// The stats of a file as it was left by a write of this program.
struct WrittenStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// Writes files of one kind beneath the folder `below` of the root ("" for the root itself),
// one after another, as write_file_creating_dirs does; the folder of one file stays open for
// the next one in it. A working file's write that something stands in the way of (a folder at
// its place, a file or link where a folder on its way goes) throws InTheWayError (in_the_way.hpp)
// naming it.
class TreeWriter {
 public:
  explicit TreeWriter(const WritePermit& permit, std::string_view below = {},
                      hv::core::LockedFileKind kind = hv::core::LockedFileKind::WorkingFile);
  WrittenStamp write(std::string_view relative, std::string_view text);
  // As write, where `still` allows it right before the file is replaced
  // (hv::core::FilesBeneath::write_if); none when the file there was kept as it is.
  std::optional<WrittenStamp> write_if(std::string_view relative, std::string_view text,
                                       const hv::core::FilesBeneath::StillAsExpected& still);
  // As write, only where no file is (hv::core::FilesBeneath::create); none when one is.
  std::optional<WrittenStamp> create(std::string_view relative, std::string_view text);
  // After a removal, which may have taken away the folder held open for the next file.
  void after_removal() { files_.let_go_of_folder(); }

 private:
  std::optional<WrittenStamp> written(const std::optional<struct stat>& st);
  // Throws the failure `e` of the write of `relative`, "writing {file}: ...".
  [[noreturn]] void fail_writing(std::string_view relative, const hv::Error& e) const;

  int root_ = -1;  // the locked root (borrowed)
  std::string below_;
  hv::core::FilesBeneath files_;
  bool staged_ = false;
};

// Writes `text` to the working file ROOT/relative, creating missing parent directories, and
// returns the file's stats as the write left it. The file is replaced whole
// (hv::core::FilesBeneath): an interrupted write leaves the old file or the new one, never a
// part, and the next write into the folder removes its temporary file. The folders below the
// root are never taken through a link, nor is a link at the target written through, and a
// FIFO, socket or device there is refused before anything is written; a replaced file keeps its
// permission bits, owner and group. Throws "writing {file}: ..." with the typed refusal or the
// system's error, naming the place that failed.
WrittenStamp write_file_creating_dirs(const WritePermit& permit, std::string_view relative, std::string_view text);

// Removes ROOT/below/relative when it exists, then every parent directory up to (not
// including) ROOT/below that became empty; refuse_paths_leaving first. A folder in a working
// file's place (`below` empty) is no file and stays. Throws "removing {file}: {system error}"
// when the file cannot be removed.
void remove_file_and_empty_dirs(const WritePermit& permit, std::string_view relative, std::string_view below = {});
// What remove_file_and_empty_dirs does once the file is gone: removes the folders on the way to
// ROOT/relative that are empty, the deepest first, up to (not including) ROOT. A removal that
// was stopped between the file and its folders is finished so.
void prune_empty_dirs(const WritePermit& permit, std::string_view relative);

// remove_file_and_empty_dirs, where `still` (when given) allows it: asked right before the
// file goes, about a file that is there. False when the file was kept as it is.
bool remove_file_if(const WritePermit& permit, std::string_view relative,
                    const hv::core::FilesBeneath::StillAsExpected* still, std::string_view below = {});

}  // namespace hv::cmd

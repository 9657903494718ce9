// Where a command puts what it got from the platform, as the user named it on the command line:
// a result file, an evidence folder, a screenshot, an enrollment's credential. Each is checked
// before the platform is asked for anything, so that no run's outcome and no one-time credential
// waits on a place that cannot take it; every such command checks its targets here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hv/core/write_options.hpp"

namespace hv::core {

struct ResultTarget {
  enum class Kind : std::uint8_t { File, Folder };

  // A file written as `how` says (private_file.hpp's write_file).
  static ResultTarget file(std::string option, std::filesystem::path given,
                           const WriteOptions& how = WriteOptions::user_file());
  // A folder files are written beneath (made with its missing folders); `names` are the files
  // of names known now that the command writes in it ("result.json").
  static ResultTarget folder(std::string option, std::filesystem::path given, std::vector<std::string> names = {});

  std::string option;           // as the command line names it: "--junit"
  std::filesystem::path given;  // as typed
  Kind kind = Kind::File;
  WriteOptions how = WriteOptions::user_file();
  std::vector<std::string> names;
};

// Whether each target, joined to `cwd` (an absolute one stays as it is), could take its result
// now, without changing anything (private_file.hpp's checks):
// - a file: a link at it (leading anywhere or nowhere), a folder or another non-regular file
//   there, a file this user may not replace (another user's in a sticky folder, as /tmp), a
//   file or a link leading nowhere where a folder on its way is to be, and a folder that would
//   hold it that this user may not write to (a read-only file system included);
// - a folder (a link to one is taken as the folder it leads to): the same for the folder and
//   its way, and for each file of a known name in it.
// The first target that could not is refused with the usage error "{option} {given} cannot be
// written: {why}", `why` naming the path that failed.
void check_result_targets(const std::filesystem::path& cwd, const std::vector<ResultTarget>& targets);

}  // namespace hv::core

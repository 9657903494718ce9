// What stands where a command must write a working file and is not the command's to take away:
// a folder at the file's place, a file (or a link, or a FIFO) where a folder on its way goes, a
// link or a FIFO at the file. A write never goes through it nor replaces it: it is the user's
// (or, where a rebase's merge leaves a file where its revision makes a folder, the command's own
// work the user must look at). The command leaves it as it is, writes the rest, and stops naming
// it with the way out: move it aside and run the command again, which then finishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::cmd {

struct InTheWay {
  enum class What : std::uint8_t { Folder, File, Link, Special };
  // Beneath the root, '/'-separated: the file's own path, or the part of it where a folder goes.
  std::string path;
  What what = What::Folder;

  bool operator==(const InTheWay&) const = default;
};

// "conf/d.toml (a folder)", "conf (a file)", "x.toml (a symbolic link)", "x.toml (a FIFO, socket
// or device)".
std::string in_the_way_text(const InTheWay& found);

// Adds `found` to `list` unless it is there already: a file where a folder goes stands in the
// way of every file below it, and is named once.
void note_in_the_way(std::vector<InTheWay>& list, const InTheWay& found);

// "{n} path(s) in the way of the {run} were left as they are: {the first twenty, then how many
// more}", `run` being "pull of r2", "rebase to r2", "restore".
std::string in_the_way_list(const std::vector<InTheWay>& found, std::string_view run);

// What stands at ROOT/relative, or on the way to it, that a write of the file there cannot go
// through (`root` open; nothing is followed or changed); none when nothing does: a missing
// folder or file is no obstacle, the write makes it.
std::optional<InTheWay> find_in_the_way(int root, std::string_view relative);

// The failure of a write of a working file that something stands in the way of: the writer's
// own error ("writing {file}: Is a directory (os error 21)", ...), with what stands there.
class InTheWayError;

// The failure of a command that stopped at it, with the way out: "{its error}; {what stands
// there} is in the way: move it aside and run {again} again" (`again`: "the import").
hv::Error in_the_way_failure(const InTheWayError& e, std::string_view again);

class InTheWayError : public hv::Error {
 public:
  InTheWayError(std::string message, InTheWay found) : hv::Error(std::move(message)), found_(std::move(found)) {}
  const InTheWay& found() const { return found_; }
  HV_ERROR_TYPE(InTheWayError)

 private:
  InTheWay found_;
};

}  // namespace hv::cmd

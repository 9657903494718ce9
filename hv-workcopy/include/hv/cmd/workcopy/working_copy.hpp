// The working copy as a command finds it: its root, its base record and what a stopped command
// left (an interrupted pull, a new base not wholly in place). The marker's entries are mapped in
// marker_map.hpp.
//
// Every command that needs the working copy finds it anew; one that writes into it holds its
// lock (lock.hpp) from before it reads the records to its end, and writes with the permit the
// lock gives, beneath the folder the lock was taken in; a reader writes its caches only when it
// may take the lock at once. The base record is never rewritten in place: a new record replaces
// the old one through a temporary file and a rename. The pristine tree is changed in place, only
// where the new base differs from it, through a record written first (so that whoever takes the
// lock next finishes a change that was stopped, and readers meanwhile never trust the tree); no
// folder is renamed, so this works in an overlay's lower layer too. The working files of a pull
// cannot all change at once either: the pull records itself first, so that what an interrupted
// one leaves is known for what it is (InterruptedPull) and the next pull can finish it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"

namespace hv::cmd {

// A pull that was recorded before it wrote the working files and has not finished (it was
// stopped, or it failed): the working files are partly the base's, partly those of the
// revision it was writing.
struct InterruptedPull {
  // The revision the pull was writing.
  std::int64_t revision = 0;
  // It was the directory's first pull: there is no base record nor pristine tree yet.
  bool first = false;
  // Why the record cannot be read ("reading {record}: ..."), when it cannot: the revision is
  // then unknown (0).
  std::string unreadable = {};
  // The files the user deleted while it ran, which it left deleted (their deletion is the
  // user's change, not the pull's), in path order.
  std::vector<std::string> deleted = {};

  bool operator==(const InterruptedPull&) const = default;
};

// A new base that its command recorded and did not put wholly in place (it was stopped): the
// pristine tree is partly the old base's, partly the new one's, until the next command that
// takes the lock finishes it.
struct StoppedBaseUpdate {
  // The revision of the new base, and the command that was putting it in place ("pull",
  // "rebase").
  std::int64_t revision = 0;
  std::string command = {};
  // Why the record cannot be read, when it cannot.
  std::string unreadable = {};

  bool operator==(const StoppedBaseUpdate&) const = default;
};

struct WorkingCopy {
  // The directory that holds `.halvorn`, as derived from the start directory by dropping
  // trailing components; never resolved or made canonical.
  std::filesystem::path root;
  // (Of an interrupted first pull: none, read as revision 0.)
  BaseInfo base;
  std::optional<InterruptedPull> pull = std::nullopt;
  std::optional<StoppedBaseUpdate> update = std::nullopt;

  bool operator==(const WorkingCopy&) const = default;
};

// The first of the start directory and its lexical parents that holds
// `.halvorn/base.json` or `.halvorn/pull.json` as a regular file (links followed), with its
// records read; none when no such directory exists. A pull record that no longer counts (the
// base moved since its pull started) is no interrupted pull. Where a swap of the whole marker
// that an earlier version made was stopped between its renames, the records are read from the
// whole marker beside its place; nothing is changed and no lock is taken. Throws the system's error when the base
// record cannot be read and "reading {record}" when it does not parse. A pull record is read
// with its limit (kPullRecordMaxBytes); one that cannot be read or parsed is no error
// here but the pull's `unreadable`, for refuse_interrupted_pull to name.
std::optional<WorkingCopy> find_working_copy(const std::filesystem::path& start);
// The number of the change set recorded by the working copy above `start`, if any.
std::optional<std::int64_t> recorded_change_set_number(const std::filesystem::path& start);

// Throws "a pull of r{} was interrupted; run `halvornctl spec pull` again to finish it" when
// the working copy's pull did not finish: its files are then no overlay of its base. When its
// record cannot be read: "a pull was interrupted and its record cannot be read ({why}); run
// `halvornctl spec pull` to finish it with the latest revision". A new base not wholly in place
// is refused as its command's stop ("a pull of r{} was interrupted; ...", "a rebase to r{} was
// stopped part way; run `halvornctl rebase` again to finish it"): the pristine tree is then
// neither base's. Without either: refuse_stopped_rebase (rebase_record.hpp).
void refuse_interrupted_pull(const WorkingCopy& wc);

// find_working_copy, or the error "not in a working copy (run `halvornctl spec pull` first)";
// refuse_interrupted_pull.
WorkingCopy require_working_copy(const std::filesystem::path& start);
// require_working_copy, but a working copy whose interrupted pull was not its first (and whose
// record can be read) is let through: its base record and pristine tree are whole (a pull
// replaces them only after the working files), so what merges the working files with the
// base can go on.
WorkingCopy require_whole_base(const std::filesystem::path& start);

}  // namespace hv::cmd

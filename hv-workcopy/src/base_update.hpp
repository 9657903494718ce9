// A new base put into the pristine tree in place, file by file, so that a pull or rebase writes
// and removes only the pristine files the revision changes (as git's checkout touches only the
// index entries that change), and no folder is ever renamed (an overlay's lower layer holds the
// tree). The change cannot happen at once, so it is recorded first and can be finished by
// whoever comes next:
//
//   1. the new texts are written into ROOT/.halvorn/base-update/ at their paths (a folder of
//      the marker nothing reads), then
//   2. the record ROOT/.halvorn/base-update.json names the files the change removes and those
//      it writes, the base record it ends with and the command that made it; from here on the
//      change is decided and is only ever finished, never undone;
//   3. the stat cache goes, the removed files go, each new text is renamed from base-update/
//      over its place in ROOT/.halvorn/base (a file renamed over a file), the record of the new
//      base's digests staged beside them takes the old one's place, the base record is
//      replaced, and the record of the change goes.
//
// A command stopped before 2 leaves the old base whole (and base-update/, which the next writer
// removes); one stopped after it leaves a change that the next command to take the lock
// finishes before it reads anything (finish_base_update), from what is on disk alone, so no
// revision has to be fetched again. Until then readers refuse the working copy
// (refuse_interrupted_pull), never trusting a pristine file the change may have reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/base_info.hpp"

namespace hv::cmd {

class WritePermit;

// The command of a change that puts the pristine files of the base the working copy stands on
// right (mend_pristine_tree): readers name it as a pull, and it leaves every record as it is.
inline constexpr const char* kMendCommand = "mend";

struct BaseUpdate {
  // The base record the change ends with.
  BaseInfo base;
  // The revision of the base it started from; none where the pristine tree had no base record.
  std::optional<std::int64_t> from;
  // The command that made it ("pull", "rebase", kMendCommand): a reader names a rebase as such,
  // any other as a pull.
  std::string command;
  // The pristine files it removes and those it writes, each in path order.
  std::vector<std::string> remove;
  std::vector<std::string> write;

  bool operator==(const BaseUpdate&) const = default;
};

// Pretty JSON, members in byte order: "base" (the base record's object), "command", "from",
// "remove", "state": "in progress", "write".
std::string base_update_text(const BaseUpdate& update);
// Throws hv::Error with the reader's message for anything but such a record.
BaseUpdate parse_base_update(std::string_view bytes);

// Puts the change in place as above: `texts` are the texts of `update.write`, in its order, and
// `digests` the bytes of the new base's record of digests (base_digests.hpp), staged with them
// and put in place before the base record (none: the record in place is the new base's). Throws the first failure naming its file; what is
// done by then stays (before the record: the old base whole; after it: a change the next writer
// finishes).
void put_base_update(const WritePermit& permit, const BaseUpdate& update, const std::vector<std::string_view>& texts,
                     std::string_view digests);

// Finishes the change a stopped command recorded (and removes a staged folder a command
// stopped before its record left); nothing when there is none. Throws, naming the way out,
// when the record cannot be read or the change cannot be finished.
void finish_base_update(const WritePermit& permit);

// A test-only stop: with HALVORNCTL_TEST_KILL_AFTER_BASE_WRITES=N in the environment, the
// process kills itself (SIGKILL) right after the N-th write, rename or removal of a new base
// (a staged text, the record, a pristine file, the base record), as a user's kill or a power
// cut would stop it there. No effect otherwise.
void note_base_write();
// The same stop set by a test of this library (0: none), in a process it made for the command.
void stop_after_base_writes(long writes);

}  // namespace hv::cmd

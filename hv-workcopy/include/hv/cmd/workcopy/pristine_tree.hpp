// The pristine tree ROOT/.halvorn/base, one for the working copy whatever revision it stands on,
// and a new base put into it together with the base record.
//
// A pull or rebase onto another revision, like one onto the revision already there, changes
// the pristine tree in place: only the files the revision changes (or that are missing or
// damaged) are written, only those it lacks removed (base_update.hpp, which makes the change
// finishable wherever it stops). A working copy an earlier version made holds its pristine tree
// in ROOT/.halvorn/trees/rN (the tree of a base record of revision N, while it is there), or in
// ROOT/.halvorn/base already; the next new base of the first kind is written whole into
// ROOT/.halvorn/base, and the trees go once the base record no longer needs them. No folder is
// ever renamed, so all this works in an overlay's lower layer too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

class WritePermit;

// The folder of the pristine tree of the base record `wc` was read with: ROOT/.halvorn/base
// (ROOT/.halvorn/trees/rN where an earlier version made the working copy and that folder of the
// base record's revision is there). A link on the way is refused.
std::filesystem::path pristine_dir(const WorkingCopy& wc);
// The same for the working copy at `root` as its base record is on disk now (a writer's look,
// under the lock). Throws the record's reading errors.
std::filesystem::path pristine_dir_at(const std::filesystem::path& root);

// Replaces the pristine tree and the base record together, as a rebase does, so that they
// always belong to each other: only the pristine files that differ from `tree` are written (each
// replaced whole) and only those it lacks removed, through the record of the change
// (base_update.hpp), the base record last; no folder is renamed. The record is replaced only
// when it changed. The records of the move (a pull record, a rebase record) and the caches of the
// old tree go; every other file of the marker (the import record, the lock) stays; and what
// earlier versions left (their trees, the folders their swaps left beside the marker) is removed.
// A stop anywhere leaves the old base whole, or a change the next writer finishes.
void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree);

// What differs between the pristine tree and a new tree, as the caller found it (a pull that
// compared the new tree's digests with the pristine tree's), so that no pristine file is read
// for it: the files to write (path, text) and those to remove, each in path order.
struct PristineChanges {
  std::vector<std::pair<std::string_view, std::string_view>> write;
  std::vector<std::string_view> prune;
  // The digests of the new tree's texts, in path order (none: taken here).
  const std::vector<hv::core::Sha256Digest>* digests = nullptr;
  // The pristine folders the check could not list (PristineCheck::unlistable): given back to
  // their owner before anything is written (give_back_pristine_folders).
  std::vector<std::string> unlistable = {};
};

// What a command that changes the pristine tree in place (a pull, a rebase, a mend) does before it
// writes anything, working files included: the pristine folders it writes or removes files in
// (every folder on the way of `paths`, below the pristine tree) and those a look at the whole tree
// found unlistable (`unlistable`) are given back to their owner where the owner's read, write or
// search permission was taken away (the rest of the mode stays). They are the program's own; what
// they hold is then put right like what a missing folder held. Only the folders on the way of
// what changes are looked at. Throws where one cannot be given back (another user's folder),
// naming it by its working-copy path and the way out: "the pristine folder {path} cannot be
// listed and its permissions cannot be given back; have its owner or root give it back to you
// (`chown -R`), then run the command again: {system error}".
void give_back_pristine_folders(const WritePermit& permit, const std::vector<std::string_view>& paths,
                                const std::vector<std::string>& unlistable);
// The same for what a pull writes and removes of the pristine tree.
void give_back_pristine_folders(const WritePermit& permit, const PristineChanges& changes);

// write_base_tree_and_info for the command `command` ("pull", "rebase": the one a stop names),
// the changes as `changes` tells where given, else as the pristine tree's digests tell (or its
// files, read, where those do not hold).
void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree,
                              const PristineChanges* changes, const char* command);

// write_base_tree_and_info of the revision already there, whose pristine tree holds it as it
// is: the leftovers of earlier pulls removed and the base record replaced when it changed (the
// change set). False, with nothing written, where the marker does not stand on a pristine tree
// of `wc.base.revision` in ROOT/.halvorn/base.
bool keep_base_tree(const WritePermit& permit, const WorkingCopy& wc);

}  // namespace hv::cmd

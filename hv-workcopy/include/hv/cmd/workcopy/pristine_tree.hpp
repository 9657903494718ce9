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
  // their owner before anything is written.
  std::vector<std::string> unlistable = {};
};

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

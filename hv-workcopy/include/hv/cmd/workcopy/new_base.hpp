// A new base known by the digests of its revision's archive (archive.hpp) rather than by all its
// texts: what a rebase puts in place of the pristine tree, holding only the texts of the files
// the revision changes (and of the pristine files it puts right).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"

namespace hv::cmd {

// The changes that make the pristine tree of `base` (as `check` found it) the revision `tree`:
// the files to write (those the base does not hold with the tree's size and digest: changed,
// new, damaged or missing; views into `tree`) and those to remove (the base's that the tree
// lacks, and what the pristine tree holds beside the base), each in path order; and the new
// base's files as the caches record them, each file left as it was with the stats the check
// saw of it (so that only the files written are looked at again).
struct PristineUpdate {
  std::vector<std::string_view> write;
  std::vector<std::string> remove;
  std::vector<PristineFileFacts> facts;
};
PristineUpdate pristine_update_to(const RecordedBase& base, const PristineCheck& check, const ArchiveDigests& tree);
// give_back_pristine_folders (pristine_tree.hpp) of what `update` writes and removes: called
// before the command writes anything.
void give_back_pristine_folders(const WritePermit& permit, const PristineUpdate& update);

// write_base_tree_and_info of a revision known by its archive's digests, onto the pristine tree
// of the base `base` and `check` were had of, changed as `update` says (pristine_update_to of
// the archive) with the texts of `texts`, which must hold every file it writes; the record of
// the new base's digests is made of `update.facts`. `whole` gives the revision's texts where the
// pristine tree is to be written whole (an earlier version's layout, once). Throws as
// write_base_tree_and_info.
void write_base_of_archive(const WritePermit& permit, const WorkingCopy& wc, const PristineUpdate& update,
                           const SpecTree& texts,
                           const std::function<SpecTree()>& whole);

}  // namespace hv::cmd

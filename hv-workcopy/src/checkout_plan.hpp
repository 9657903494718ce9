// What a pull writes, decided before it writes anything: the working files it removes, writes
// and leaves alone, and the pristine files it writes and removes. A file, working or pristine,
// is written only where the revision changes it (or it is missing or damaged); a file the
// revision leaves alone is never opened for writing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/sha256.hpp"
#include "pristine_index.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"

namespace hv::cmd {

// The new tree's files, each with its digest, in path order.
struct TreeFile {
  const std::string* path = nullptr;
  const std::string* text = nullptr;
  const hv::core::Sha256Digest* digest = nullptr;
  // The working file at its path as the check saw it; none when it saw none.
  const CheckedFile* checked = nullptr;
};

struct CheckoutPlan {
  // Working files to remove: those of the old base and of an interrupted pull's revision that
  // the new tree lacks.
  std::vector<std::string_view> remove;
  // Files of the new tree to write into the working copy, and those left as they are.
  std::vector<TreeFile, hv::core::LargePageAllocator<TreeFile>> write;
  std::vector<TreeFile, hv::core::LargePageAllocator<TreeFile>> left;
  // The pristine files that do not hold the new tree's text, and those the new tree lacks: what
  // the new base writes and removes of the pristine tree `before` (of the revision the working
  // copy stands on, the files damaged or missing only).
  PristineChanges pristine;

  // Whether a working or pristine file is written or removed.
  bool writes_files() const {
    return !remove.empty() || !write.empty() || !pristine.write.empty() || !pristine.prune.empty();
  }
};

// The files of `tree`, each with its digest, in path order (the texts' digests taken side by
// side into `digests`, which must outlive them).
using TreeFiles = std::vector<TreeFile, hv::core::LargePageAllocator<TreeFile>>;
TreeFiles files_of(const SpecTree& tree, std::vector<hv::core::Sha256Digest>& digests);

// The plan for the files of `tree` (files_of). A file the check read is written when it does not
// hold the new text; one it vouched for as holding its base text, when the new text is not that
// (`before`); one it did not see, always. `interrupted`: the tree of the revision an interrupted
// pull was writing, whose files the new tree lacks go too. Of the pristine tree, every file that
// does not hold the new text (changed, missing or damaged) is written, and what it holds beside
// the base removed.
CheckoutPlan plan_checkout(const SpecTree& tree, const TreeFiles& files, const PristineIndex& before,
                           const CheckedFiles& checked, const SpecTree* interrupted);

}  // namespace hv::cmd

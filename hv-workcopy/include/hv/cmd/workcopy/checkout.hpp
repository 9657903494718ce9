// A pulled revision written into the working copy (write_checkout), or kept where it is already
// there (keep_checkout).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"

namespace hv::cmd {

class WritePermit;

struct StatusOptions;
struct CheckedFiles;

struct CheckoutOptions {
  // The change set the new base record names.
  std::optional<ChangeSetRef> change_set = std::nullopt;
  // How the stat cache of what it wrote is made.
  const StatusOptions* cache_options = nullptr;
  // The tree of the revision an interrupted pull was writing.
  const SpecTree* interrupted = nullptr;
  // What the command's check found of the working files (checked_files.hpp); none: the working
  // files as they are when the checkout begins, read whole, each taken for what it holds.
  const CheckedFiles* checked = nullptr;
  // Where given, told the paths of the pristine files it put right: those that did not hold
  // the old base's recorded texts, and those the old base lacks (base_check.hpp).
  std::vector<std::string>* mended = nullptr;
};

// Writes a pulled revision into the working copy the permit's lock holds (where its root is
// now): records the pull (ROOT/.halvorn/pull.json) when it writes a file, removes the working
// files that the previous pristine tree held and the new tree lacks (and those of
// `interrupted`, the tree of the revision an interrupted pull was writing), writes every file of
// the new tree that the new revision changes or that is missing, then replaces the pristine tree
// and the base record together, which ends the pull. A file the revision leaves alone is never
// opened for writing, and working files that were only local stay. Right before it replaces or
// removes a file it makes sure the file still holds what the check found (CheckedWriter): one
// that does not (changed or deleted while the pull ran) is left as it is, and so is what stands
// where a file goes (in_the_way.hpp); once the rest is written the pull stops, recorded (with the
// files the user deleted), naming them ("{n} file(s) changed while the pull of r{R} ran and were
// left as they are: ...", with the way out). Leaves the stat cache of what it wrote behind. A
// pull of the revision the working copy stands on mends the pristine tree where it differs and
// leaves the rest, caches included, as they are.
WorkingCopy write_checkout(const WritePermit& permit, const SpecTree& tree, std::int64_t revision,
                           const CheckoutOptions& options = {});
// The same with the working copy's lock at `root` taken for this one write (ROOT made when
// missing): for a caller that holds no lock.
WorkingCopy write_checkout(const std::filesystem::path& root, const SpecTree& tree, std::int64_t revision,
                           const CheckoutOptions& options = {});

class ArchiveDigests;
// A checkout of the revision the working copy already has, known by its files' digests
// (archive.hpp), where it would write nothing: the pristine tree holds every file of it and no
// other (by the pristine tree's digests, as status trusts them), and the check
// (`options.checked`, needed) saw each working file holding its text. Then only the base record
// is replaced, when its change set changed, and the leftovers of earlier pulls go. None, with
// nothing written, where anything differs (or a pull was interrupted): the caller then writes
// the checkout from the texts.
std::optional<WorkingCopy> keep_checkout(const WritePermit& permit, const ArchiveDigests& tree, std::int64_t revision,
                                         const CheckoutOptions& options);

}  // namespace hv::cmd

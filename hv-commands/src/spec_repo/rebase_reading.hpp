// What a rebase reads, and nothing else: the files the revision changes (by its archive's digests
// against the base's record of digests) and those the user changed (as status finds them,
// through the stat cache and the base's digests). A file the revision changes that the user left
// as the base has it takes the revision's text outright; the files both changed are merged from
// their three texts. A file only the user changed stays as it is, as does every other file: none
// of them is read, and the revision's texts are kept only for what it changes. Where a stopped
// pull or rebase is finished, the files either side changed and those the stopped rebase wrote
// are all merged, each from the base it was written from.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hv/cmd/context.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/scratch_file.hpp"

namespace hv::cmd {

class ApiClient;

using PathSet = std::set<std::string, std::less<>>;

// The paths a rebase merges, and those that take the revision's text outright, with the texts of
// the merged ones: the old base's (checked against its digests), the working files', the
// revision's.
struct RebaseReading {
  PathSet merged;
  std::vector<std::string> direct;
  SpecTree base;
  SpecTree working;
  SpecTree theirs;
};

// What a rebase found before it writes anything.
struct RebaseFound {
  // Every working file the check saw, with the texts of those the user changed.
  CheckedFiles checked;
  // The old base by its record of digests, and which of its files the pristine tree holds (as
  // far as the rebase read them).
  std::optional<RecordedBase> base;
  PristineCheck pristine;
  // The revision's archive, its files' digests, and the texts kept of it: those of the files it
  // changes, of the merged files and of the damaged pristine files.
  std::optional<hv::core::ScratchFile> archive;
  ArchiveDigests theirs;
  SpecTree kept;
  // The paths the revision changes, in path order.
  std::vector<std::string> changes;
  RebaseReading reading;
};

// Thrown where the platform's copy of the base revision holds another text than the base's record
// of digests names: the record is made again from that copy, and what changed found again.
struct BaseRecordDisagrees : std::exception {
  const char* what() const noexcept override { return "the record of the base's digests disagrees with the platform"; }
};

// What a rebase of the locked working copy `wc` (`in_lock`: reached beneath the folder the lock
// holds) to revision `latest` reads, finishing the rebase `stopped` where there is one: the
// user's changes as status finds them (the check begun at `cache_options.now_ns`), the base's
// record, the revision's archive by its digests, then the texts of the merged paths (the only
// pristine files read, each checked as it is read; those found damaged are marked in `pristine`,
// for the new base to put right); a merged file whose base text the pristine tree no longer
// holds takes it from the platform's copy of its revision.
RebaseFound find_what_changed(const CommandContext& ctx, const WorkingCopy& wc, const WorkingCopy& in_lock,
                              const std::optional<RebaseRecord>& stopped, const StatusOptions& cache_options,
                              std::int64_t latest);

// The texts of `paths` in revision `revision`, of those it holds (only those are kept of its
// archive); none when the platform no longer has the revision.
std::optional<SpecTree> texts_of_revision(const ApiClient& client, std::int64_t revision, const PathSet& paths);

// The files of `tree` at `paths`.
SpecTree files_at(const SpecTree& tree, const PathSet& paths);

}  // namespace hv::cmd

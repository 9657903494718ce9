// What a working file is judged against: the base revision's files as recorded when the revision
// was unpacked, the size and SHA-256 digest of each (ROOT/.halvorn/base-digests). The pristine
// tree (ROOT/.halvorn/base) only holds the texts: it is plain files the user's tree-wide tools
// reach (`grep -rl old . | xargs sed -i s/old/new/` edits it as it edits the working file), so a
// pristine text is believed only where it holds its digest. One that does not is damage: named,
// never a reason to take a user's edit as unchanged, and put right from the platform by the next
// pull (or rebase).
//
// Every comparison of a working file with its base goes through here: status, diff and the
// previews (through the stat cache, stat_cache.hpp), restore's stat cache, the pull's check and
// writes, rebase and submit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

struct PristineCheck;
class WritePermit;

// The files of a working copy's base, in path order, each with its size and digest.
class RecordedBase {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The record of the base revision of `wc` (whose root may be a path that leads to where a lock
  // was taken). Where the working copy holds none for that revision (an earlier version made it,
  // or the record was removed or is damaged), the pristine tree as it stands is taken for it,
  // read whole: it is all there is. An interrupted first pull has no base: empty. Throws the
  // pristine tree's reading errors where it is read.
  explicit RecordedBase(const WorkingCopy& wc);
  // The record alone: none where the working copy holds none for its base (nothing is read).
  static std::optional<RecordedBase> if_recorded(const WorkingCopy& wc);
  ~RecordedBase();
  RecordedBase(RecordedBase&&) noexcept;
  RecordedBase& operator=(RecordedBase&&) noexcept;

  // False where the pristine tree as it stands was taken for the record.
  bool recorded() const;
  std::size_t size() const;
  std::string_view path(std::size_t i) const;
  // The path as the names are on disk, when it differs from `path`.
  std::string_view raw_path(std::size_t i) const;
  std::uint64_t file_size(std::size_t i) const;
  hv::core::Sha256Digest digest(std::size_t i) const;
  std::size_t find(std::string_view path) const;

  // Whether file `i` is exactly the text of this size and digest (or this text).
  bool holds(std::size_t i, std::uint64_t size, const hv::core::Sha256Digest& digest) const;
  bool holds(std::size_t i, std::string_view text) const;
  // Whether `text` counts as file `i`'s text (content_unchanged): it holds it, or its canonical
  // text does. `load` keeps what loading it found where the bytes differ.
  bool counts_as(std::size_t i, std::string_view text, std::optional<WorkingFileLoad>& load) const;
  // The same by path; false for a path the base lacks.
  bool counts_as(std::string_view path, std::string_view text) const;

  // The pristine tree's text of file `i` where the tree as it stands was taken for the record
  // (it was read whole); none otherwise.
  std::optional<std::string_view> text_read(std::size_t i) const;
  // The pristine tree's folders as the record's writer saw them, where they are still so, with
  // whether that writer had just written the tree (for the stat cache made beside the record);
  // none otherwise.
  std::optional<std::pair<std::vector<SpecDirStat>, bool>> unchanged_folders() const;

 private:
  RecordedBase();
  friend PristineCheck check_pristine_tree(const WorkingCopy& wc, const RecordedBase& base);
  friend PristineCheck recorded_pristine_check(const RecordedBase& base);
  friend void record_pristine_check(const WritePermit& permit, const RecordedBase& base, const PristineCheck& check,
                                    std::int64_t check_start_ns);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a look at the whole pristine tree found against the record: which of the base's files
// it holds with their digests, and what else it holds.
struct PristineCheck {
  // Per file of the base, in its order: 1 where the pristine file holds the digest.
  std::vector<std::uint8_t> intact;
  // The pristine files the base lacks, in path order.
  std::vector<std::string> strays;
  // Per file of the base: the stats of the pristine file that holds the digest, as seen (inode
  // 0 where none was seen, or the tree was taken as it stands).
  struct Stats {
    std::uint64_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
  };
  std::vector<Stats> stats;
  // How many files the check read (their stats had moved since the record vouched for them).
  std::size_t read = 0;
  // The pristine folders whose permissions kept them from being listed, taken for empty
  // (stat_pristine_files): their files count as missing, and they are given back to their owner
  // when the tree is put right.
  std::vector<std::string> unlistable;

  // The paths of the base's files the pristine tree does not hold (missing, or another text),
  // in path order.
  std::vector<std::string> damaged(const RecordedBase& base) const;
  bool whole() const;
};

// Looks at every file of the pristine tree of `wc`: one whose stats are those recorded beside
// its digest holds it without being read; every other one is read and its digest taken. A tree
// taken as it stands for the record is whole. Throws the reading errors of a file that is there
// (only one that is gone, or holds no UTF-8, counts as damage).
PristineCheck check_pristine_tree(const WorkingCopy& wc, const RecordedBase& base);

// What the record says of the pristine tree, nothing looked at: each of the base's files holds its
// digest (a pristine file is checked when it is read, and put right when it is written), with the
// stats the record trusts for it. What a pull or rebase to another revision starts from: its cost
// follows what changed, not the size of the tree.
PristineCheck recorded_pristine_check(const RecordedBase& base);

// Records what a check of the whole pristine tree that found it whole saw: the record of digests
// of the locked working copy's base is written again with the stats the check took (trusted once
// they had settled before `check_start_ns`), so that files whose stats had moved (a copy made
// with `cp -a`, a `chmod -R`) are read once, not by every check.
void record_pristine_check(const WritePermit& permit, const RecordedBase& base, const PristineCheck& check,
                           std::int64_t check_start_ns);

// The texts of files `which` (indices of `base`) as the pristine tree holds them: none where its
// file is missing or does not hold the digest. Throws the reading errors of a file that is there.
std::vector<std::optional<std::string>> read_checked_base_files(const WorkingCopy& wc, const RecordedBase& base,
                                                                const std::vector<std::size_t>& which);

// The base as far as the pristine tree holds it: the texts of the files that hold their digests,
// the paths of those that do not (in path order), and the check the reading made of them.
struct CheckedBaseTree {
  SpecTree texts;
  std::vector<std::string> damaged;
  PristineCheck check;
};
CheckedBaseTree read_checked_base_tree(const WorkingCopy& wc, const RecordedBase& base);
CheckedBaseTree read_checked_base_tree(const WorkingCopy& wc);

// Puts the pristine tree of the base the locked working copy `wc` stands on right from `tree`, the
// files of its revision as the platform gives them: each of the base's files that `check` found
// damaged is written where `tree` holds the recorded text (others stay as they are), and what the
// tree holds beside the base is removed. The base record and every other record stay; the change
// goes through the record of a new base (a stop is finished by the next writer). The paths put
// right, in path order.
std::vector<std::string> mend_pristine_tree(const WritePermit& permit, const WorkingCopy& wc, const RecordedBase& base,
                                            const PristineCheck& check, const SpecTree& tree);

// What a reader says where the working copy holds no record of its base's digests, once: "the
// base r{R} cannot be verified: ...; run `halvornctl spec pull` to check it against the platform".
std::string unverified_base_text(const WorkingCopy& wc);

class ArchiveDigests;

// Why the record of the digests of the base of `wc` cannot be used ("is missing", "is damaged",
// "is r{N}'s"); none where it is the record of its base revision.
std::optional<std::string> base_record_fault(const WorkingCopy& wc);
// Whether `base` (a record) names other files, sizes or digests than `archive`, the platform's
// copy of its revision.
bool record_disagrees(const RecordedBase& base, const ArchiveDigests& archive);
// Makes the record of the digests of the base of the locked working copy `wc` again from
// `archive`, the platform's copy of its revision (never from the tree as it stands); the stat
// cache made with the old record goes with it.
void rebuild_base_record(const WritePermit& permit, const WorkingCopy& wc, const ArchiveDigests& archive);

// What names the damage, once: "{n} file(s) of the pristine tree {dir} do not match r{R} as
// recorded: {paths}" (changed, missing, or there beside the base).
std::string pristine_damage_text(const WorkingCopy& wc, const std::vector<std::string>& paths);

// The base's texts as the pristine tree holds them, each checked against the digest recorded
// when the revision was unpacked (base_check.hpp). Throws "{n} file(s) of the pristine tree
// {dir} do not match r{R} as recorded: {paths}; run `halvornctl spec pull` to put them right"
// where one does not hold it, or is missing.
SpecTree read_base_tree(const WorkingCopy& wc);

}  // namespace hv::cmd

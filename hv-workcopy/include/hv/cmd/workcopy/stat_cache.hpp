// The changes of the working copy as status and diff show them, found with the help of a
// private stat cache: ROOT/.halvorn/stat-cache remembers, for every path of the two trees,
// which trees hold it and, for a working file, its size, modification and change times in
// nanoseconds, inode, and whether its text was found to be the base text (or to have it as
// its canonical text). A working file whose stats are unchanged is not read again; the
// pristine tree is looked at directory by directory (see StatCache::base_dirs), and while it
// is unchanged its files are not looked at at all.
//
// The cache is only an accelerator: a missing, corrupt or stale cache (or one written by
// another build of the program) gives the same answer, only more slowly. Two kinds of entry:
//
// - What a run saw of a file it did not write: trusted only when the file's times lie more
//   than kRacyWindow before the moment that run started, since the file could have changed
//   again without its stats showing it; a racy entry's file is read again.
// - What a command saw of a file it had just written itself (pull, rebase, restore: it knows
//   the text, so the outcome too): trusted when the file's times lie before the cache file's
//   own modification time. The cache is written after every file it describes, on the same
//   file system, so any later change of such a file moves its times past them. (A change
//   made while the command runs is not guarded against: the working copy is nobody else's
//   then.) The files written in the cache's last clock tick are read again.
#pragma once

#include <chrono>
#include <deque>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

// Times this close to the start of the run that wrote the cache, or later, are racy. It
// covers file systems that keep whole seconds (or two) as well as the kernel's coarse clock.
inline constexpr std::chrono::nanoseconds kRacyWindow = std::chrono::seconds(2);

struct StatCacheEntry {
  std::string path;
  // The path as the names are on disk, when it differs from `path` (names that are not UTF-8).
  std::string raw_path;
  bool in_base = false;
  bool in_working = false;
  // The stats were taken from the working file right after this program wrote it.
  bool written = false;
  // For a path of both trees: what comparing the working file with the base file found.
  enum class Outcome : std::uint8_t { Unknown = 0, Same = 1, Changed = 2 };
  Outcome outcome = Outcome::Unknown;
  // The working file's stats.
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const StatCacheEntry&) const = default;
};

struct StatCache {
  // When the run that wrote it started (CLOCK_REALTIME, nanoseconds).
  std::int64_t written_from_ns = 0;
  // Which build of the program wrote it: a canonical text is only trusted from the same.
  std::string producer;
  std::vector<StatCacheEntry> entries;
  // The directories of the pristine tree. While none of them changed, the pristine tree is
  // the one the entries describe and its files are not looked at: it is the program's own
  // record, only ever replaced whole (a new tree swapped in by a rename), so only a file
  // added, removed or renamed in it by hand, never an edit made in place, is something to
  // look for.
  std::vector<SpecDirStat> base_dirs;
  // The directories were looked at by the command that had just written the pristine tree:
  // trusted as written entries are.
  bool base_written = false;

  bool operator==(const StatCache&) const = default;
};

// The cache file's bytes, and back: none for anything that is not a whole, intact cache.
std::string stat_cache_bytes(const StatCache& cache);
std::optional<StatCache> parse_stat_cache(std::string_view bytes);

// What status and diff show: the changes (as working_copy_status gives them) and the base
// files of the changed paths the base holds, with their texts when `base_texts` is asked
// for (else with empty texts: only the paths). `loads` holds what loading a changed working
// file found, for the changed files the comparison had to load.
struct CachedChanges {
  FileChanges changes;
  SpecTree base;
  std::map<std::string, WorkingFileLoad> loads;
  // The changed paths whose base text the pristine tree does not hold (in `base` with an empty
  // text), in path order.
  std::vector<std::string> damaged;
  // Judged against the pristine tree as it stands (ChangeVisitor::unverified_base).
  bool unverified = false;
};

struct StatusOptions {
  bool base_texts = true;
  // The start of this run (CLOCK_REALTIME_COARSE when absent); tests set it.
  std::optional<std::int64_t> now_ns;
  // Who writes the cache (the running program's identity when absent); tests set it.
  std::optional<std::string> producer;
};

// working_copy_status through the stat cache, which is brought up to date when it changed
// (replaced atomically; a failure to write it is ignored). Throws the errors of
// working_copy_status.
CachedChanges cached_working_copy_status(const WorkingCopy& wc, const StatusOptions& options = {});

// One change as visit_working_copy_changes hands it over; the views hold during the call only.
struct ChangeSeen {
  std::string_view path;
  // The working file's text; none for a file the working copy no longer has.
  std::optional<std::string_view> text;
  // The base holds the path, with this text (when `base_texts` is asked for).
  bool in_base = false;
  std::optional<std::string_view> base_text;
  // What loading the working text found, when the comparison had to load it (may be taken).
  WorkingFileLoad* load = nullptr;
  // The base text was asked for and the pristine tree does not hold it (base_check.hpp): it is
  // not known here (no `base_text`).
  bool base_damaged = false;
};

class ChangeVisitor {
 public:
  virtual ~ChangeVisitor() = default;
  // Before the first change: about how many bytes of working texts the changes may carry.
  virtual void expect(std::uint64_t /*text_bytes*/) {}
  virtual void change(ChangeSeen& change) = 0;
  // After the changes: every working file the run saw, with its stats as they were before the
  // file was read (as the cache holds them, for a file it vouched for), about `files` of them
  // told first. The views hold during the call only.
  virtual void expect_seen(std::size_t /*files*/) {}
  virtual void seen(const SpecFileSeen& /*file*/) {}
  // Before the changes, where the working copy holds no record of its base's digests (removed,
  // damaged, another revision's, or an earlier version's working copy): the changes are judged
  // against the pristine tree as it stands, which nothing vouches for.
  virtual void unverified_base() {}
};

// cached_working_copy_status, handing each change over in path order as it is found rather than
// keeping them all: only a batch of texts is held at a time. A failure can come after some
// changes were handed over.
void visit_working_copy_changes(const WorkingCopy& wc, ChangeVisitor& visitor, const StatusOptions& options = {});

// What the caches record of a file of the pristine tree: its path, size and digest.
struct PristineFileFacts {
  std::string_view path;
  std::uint64_t size = 0;
  hv::core::Sha256Digest digest{};
  // The pristine file's stats as the command found it holding the digest, where it did not
  // write it (then `stat_now` is false); else taken once the tree is in place.
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool stat_now = true;
};

// The stat cache a command leaves behind after it wrote the pristine tree and working files
// (pull, rebase): made before the command looks at or writes any file, told about the working
// files, then written once the pristine tree is in place.
class StatCacheRecord {
 public:
  using Outcome = StatCacheEntry::Outcome;

  explicit StatCacheRecord(const WorkingCopy& wc, const StatusOptions& options = {});

  // A working file the command has just written; `outcome` compares its text with the
  // pristine tree's.
  void written(std::string path, const WrittenStamp& stamp, Outcome outcome);
  // A working file the command read (stats taken from the open file before the read, after
  // this record was made) and left as it was. The views of `seen` must hold until replace().
  void read(const SpecFileSeen& seen, Outcome outcome);
  // Room for `more` files told beside those told so far.
  void expect(std::size_t more) { told_.reserve(told_.size() + more); }

  // Replaces the cache with what it was told, for the pristine tree `pristine` now in place
  // (its directories are looked at now), in the marker beneath the folder the permit holds:
  // every path of it that it was not told of has no working file. `digests`, when given, are
  // those of its texts in path order. Only an accelerator: a failure is ignored.
  void replace(const WritePermit& permit, const SpecTree& pristine,
               const std::vector<hv::core::Sha256Digest>* digests = nullptr);
  // The same, the pristine tree told by its files' facts, in path order.
  void replace(const WritePermit& permit, const std::vector<PristineFileFacts>& pristine);

 private:
  // A working file told, written by the command on the device `written_on`, or read by it.
  struct Told {
    SpecFileSeen seen;
    Outcome outcome = Outcome::Unknown;
    std::optional<std::uint64_t> written_on;
  };

  WorkingCopy wc_;
  std::int64_t started_ns_ = 0;
  std::string producer_;
  std::vector<Told> told_;
  // The paths of the files written (those read are the caller's).
  std::deque<std::string> written_paths_;
};

// A working file a command wrote (with the stamp the write left and its text) or removed
// (neither).
struct WorkingFileNote {
  std::string path;
  std::optional<WrittenStamp> stamp;
  std::optional<std::string> text;
};

// After a command wrote or removed working files of the working copy whose lock gave `permit`:
// the cache, when it is one this program can trust, is told of them all at once (read and
// checked against the pristine tree, the base files of only these paths read, all beneath the
// folder the permit holds), so that the next status need not read them. Their records go into
// the cache's amendments (ROOT/.halvorn/stat-cache-amends, rewritten with them): the cache
// itself is written again only once the amendments grow to a fair part of it. Of two notes of
// one path the last stands. Only an accelerator: a failure is ignored.
void record_working_files(const WritePermit& permit, const WorkingCopy& wc, const std::vector<WorkingFileNote>& notes,
                          const StatusOptions& options = {});

}  // namespace hv::cmd

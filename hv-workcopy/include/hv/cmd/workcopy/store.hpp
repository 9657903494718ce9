// The working copy on disk: the `.halvorn` marker at its root with the base record
// `base.json` and the pristine tree, the spec files of a tree, and the few writes that change
// them.
//
//   ROOT/.halvorn/base.json   the base record; a regular file of this name makes ROOT a
//                             working copy
//   ROOT/.halvorn/base/       the pristine tree: the files of the base record's revision (an
//                             earlier version kept it in ROOT/.halvorn/trees/rN, which is read
//                             while it is there and moved by the next new base)
//   ROOT/.halvorn/pull.json   a pull in progress: written before the pull writes a working
//                             file, it names the base it started from and counts until the
//                             base record moves off it
//   ROOT/.halvorn/base-update.json
//                             a new base going into the pristine tree (base_update.hpp)
//   ROOT/...                  the working files at their spec paths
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy_types.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/private_file.hpp"

namespace hv::cmd {

// The base record: the revision the working copy stands on and the change set its changes
// were last submitted as.
struct BaseInfo {
  std::int64_t revision = 0;
  std::optional<ChangeSetRef> change_set;

  bool operator==(const BaseInfo&) const = default;
};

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

// Spec path ('/'-separated, relative) to the file's UTF-8 text, ordered by the path's bytes.
using SpecTree = std::map<std::string, std::string>;

// The marker directory's name, and the names inside it.
inline constexpr const char* kMarkerDir = ".halvorn";
inline constexpr const char* kBaseRecordFile = "base.json";
inline constexpr const char* kPristineDir = "base";
inline constexpr const char* kPullRecordFile = "pull.json";
// A pull record holds two revision numbers and at most the path of every file the user deleted
// while it ran, each once: nothing larger is read (as a rebase record).
inline constexpr std::size_t kPullRecordMaxBytes = std::size_t{64} << 20;

// ---- The base record

// The record as written: pretty JSON with "revision" then "change_set" (left out when
// absent), the change set's "id", "number" and "state" (left out when absent), two-space
// indentation and one final line feed.
std::string base_info_text(const BaseInfo& base);

// The record as read: one JSON object (or its array form) with "revision" required and
// "change_set" optional; other members are skipped. Throws hv::Error with the reader's
// message ("missing field `revision`", "duplicate field `id`", ...).
BaseInfo parse_base_info(std::string_view bytes);

// The record of a pull in progress: the revision it writes and the base revision it started
// from, none for a first pull. A record an earlier version wrote does not name its start.
struct PullRecord {
  std::int64_t revision = 0;
  bool names_start = false;
  std::optional<std::int64_t> from;
  // The files the user deleted while it ran (InterruptedPull::deleted).
  std::vector<std::string> deleted = {};
};

// The record of a pull in progress, written as the base record is: "deleted" (the files the
// user deleted while it ran, left out when none), "from" (the base revision it starts from,
// null for a first pull), the revision it writes, and "state": "in progress".
std::string pull_record_text(std::int64_t revision, std::optional<std::int64_t> from = std::nullopt,
                             const std::vector<std::string>& deleted = {});
// A pull record: "revision" required, "from" and "deleted" read when present (other members
// are skipped). Throws hv::Error with the reader's message.
PullRecord parse_pull_record(std::string_view bytes);

// ---- Finding the working copy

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

// ---- Trees

// The spec files under `dir`, paths relative to it. Hidden entries (names beginning with
// "."), symbolic links, files that do not end in ".toml" and paths that break the spec path
// rule are skipped; a directory whose name ends in ".toml" is walked into. A missing
// directory gives the empty tree. Throws "reading {dir}" when a directory cannot be listed
// and "reading {file}" when a spec file cannot be read or is not valid UTF-8.
SpecTree walk_spec_files(const std::filesystem::path& dir);

// What walk_spec_files sees of one spec file, shown to a SpecFileFilter or kept by the walks
// below (then as views into the walk's own blocks).
struct SpecFileSeen {
  std::string_view path;
  // The path as the names are on disk, when it differs from `path` (names that are not UTF-8).
  std::string_view raw_path;
  // False when the entry was no regular file by the time it was looked at; the stats are then
  // zero.
  bool regular = false;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};
// Whether the walk keeps a file in its result. It runs on the walking threads, several at
// once; the views hold only during the call.
using SpecFileFilter = std::function<bool(const SpecFileSeen&)>;

// A directory of a tree: its path below the tree's top as on disk ("" for the top, else
// ending in "/") and its stats.
struct SpecDirStat {
  std::string path;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const SpecDirStat&) const = default;
};

// What a walk of a tree found: spec files (with their texts when the walk read them) and the
// stats of every directory listed (hidden ones and links are not). Paths and texts are views
// into blocks this object owns; the files come in no particular order.
struct SpecTreeRead {
  struct File {
    SpecFileSeen seen;
    std::string_view text;
  };
  std::vector<File, hv::core::LargePageAllocator<File>> files;
  std::vector<SpecDirStat> dirs;
  std::shared_ptr<const void> storage_;
};

// The paths walk_spec_files(dir) would read, in no particular order; no file is looked into.
std::vector<std::string> list_spec_files(const std::filesystem::path& dir);

// The spec files walk_spec_files(dir) would read, with their stats, and the directories it
// would list; nothing is read. With a filter, only the files it keeps (the directories all
// the same). Throws walk_spec_files's listing errors.
SpecTreeRead stat_spec_files(const std::filesystem::path& dir, const SpecFileFilter& keep = nullptr);

// The walk of walk_spec_files(dir), with its errors, keeping the texts where they were read,
// with the stats of the open file each was read from when `file_stats` is asked for, and of
// every directory listed when `dir_stats` is; with at most `max_threads` threads (0: one per
// processor the process may run on, at most 8).
SpecTreeRead read_spec_tree(const std::filesystem::path& dir, bool file_stats = true, bool dir_stats = true,
                            std::size_t max_threads = 0);

// Reads files that a walk of `dir` saw, as walk_spec_files reads them and with its errors
// ("reading {file}"); of several failures, the one of the first path is thrown. Files of one
// folder that come one after another are opened relative to it. On up to `max_threads`
// threads when there are many.
std::vector<std::string> read_seen_files(const std::filesystem::path& dir, const std::vector<SpecFileSeen>& files,
                                         std::size_t max_threads = 8);
// The same where a file may be gone: none for one that is not there as a regular file holding
// UTF-8 (missing, a folder, link or FIFO in its place, other bytes); a failure to read one that
// is there is thrown as read_seen_files throws it.
std::vector<std::optional<std::string>> read_seen_files_if_there(const std::filesystem::path& dir,
                                                                 const std::vector<SpecFileSeen>& files,
                                                                 std::size_t max_threads = 8);
// The same of the pristine tree's files, the program's own copies of the base: one that cannot be
// read (its permissions, or a folder's on its way, taken away) holds nothing the base vouches for,
// and is none, as a missing one is (damage, put right like it).
std::vector<std::optional<std::string>> read_pristine_files_if_there(const std::filesystem::path& dir,
                                                                     const std::vector<SpecFileSeen>& files);

// The folder of the pristine tree of the base record `wc` was read with: ROOT/.halvorn/base
// (ROOT/.halvorn/trees/rN where an earlier version made the working copy and that folder of the
// base record's revision is there). A link on the way is refused.
std::filesystem::path pristine_dir(const WorkingCopy& wc);
// The same for the working copy at `root` as its base record is on disk now (a writer's look,
// under the lock). Throws the record's reading errors.
std::filesystem::path pristine_dir_at(const std::filesystem::path& root);

// The base's texts as the pristine tree holds them, each checked against the digest recorded
// when the revision was unpacked (base_check.hpp). Throws "{n} file(s) of the pristine tree
// {dir} do not match r{R} as recorded: {paths}; run `halvornctl spec pull` to put them right"
// where one does not hold it, or is missing.
SpecTree read_base_tree(const WorkingCopy& wc);
// True when walk_spec_files(dir) would find a file; stops at the first and reads none.
bool has_spec_files(const std::filesystem::path& dir);
// The working files: walk_spec_files of ROOT.
SpecTree read_working_tree(const WorkingCopy& wc);

// ---- Writes
//
// Every write into a working copy takes the permit that only holding its lock gives
// (lock.hpp), and goes beneath the root folder the lock holds.

class WritePermit;

// Replaces ROOT/.halvorn/base.json with the record of `wc.base` (temporary file and rename).
void write_base_info(const WritePermit& permit, const WorkingCopy& wc);

// Records a pull of `revision` (ROOT/.halvorn/pull.json; temporary file and rename), starting
// from the base record on disk, as a pull does before it writes a working file; and, when it
// stops, with the files the user deleted while it ran (`deleted`).
void write_pull_record(const WritePermit& permit, std::int64_t revision, const std::vector<std::string>& deleted = {});

// Replaces the pristine tree and the base record together, as a rebase does, so that they
// always belong to each other: only the pristine files that differ from `tree` are written (each
// replaced whole) and only those it lacks removed, through the record of the change
// (base_update.hpp), the base record last; no folder is renamed. The record is replaced only
// when it changed. The records of the move (a pull record, a rebase record) and the caches of the
// old tree go; every other file of the marker (the import record, the lock) stays; and what
// earlier versions left (their trees, the folders their swaps left beside the marker) is removed.
// A stop anywhere leaves the old base whole, or a change the next writer finishes.
void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree);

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

// Refuses a relative path that could lead outside `dir`: one that is absolute, has a ".."
// part, or passes through a symbolic link below `dir` (the walk skips links, so a linked
// folder is never part of the tree). Throws "{path} is a symbolic link" or "{path} is outside
// {dir}".
void refuse_paths_leaving(const std::filesystem::path& dir, std::string_view relative);

// The stats of a file as it was left by a write of this program.
struct WrittenStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// Writes files of one kind beneath the folder `below` of the root ("" for the root itself),
// one after another, as write_file_creating_dirs does; the folder of one file stays open for
// the next one in it. A working file's write that something stands in the way of (a folder at
// its place, a file or link where a folder on its way goes) throws InTheWayError (in_the_way.hpp)
// naming it.
class TreeWriter {
 public:
  explicit TreeWriter(const WritePermit& permit, std::string_view below = {},
                      hv::core::LockedFileKind kind = hv::core::LockedFileKind::WorkingFile);
  WrittenStamp write(std::string_view relative, std::string_view text);
  // As write, where `still` allows it right before the file is replaced
  // (hv::core::FilesBeneath::write_if); none when the file there was kept as it is.
  std::optional<WrittenStamp> write_if(std::string_view relative, std::string_view text,
                                       const hv::core::FilesBeneath::StillAsExpected& still);
  // As write, only where no file is (hv::core::FilesBeneath::create); none when one is.
  std::optional<WrittenStamp> create(std::string_view relative, std::string_view text);
  // After a removal, which may have taken away the folder held open for the next file.
  void after_removal() { files_.let_go_of_folder(); }

 private:
  std::optional<WrittenStamp> written(const std::optional<struct stat>& st);
  // Throws the failure `e` of the write of `relative`, "writing {file}: ...".
  [[noreturn]] void fail_writing(std::string_view relative, const hv::Error& e) const;

  int root_ = -1;  // the locked root (borrowed)
  std::string below_;
  hv::core::FilesBeneath files_;
  bool staged_ = false;
};

// Writes `text` to the working file ROOT/relative, creating missing parent directories, and
// returns the file's stats as the write left it. The file is replaced whole
// (hv::core::FilesBeneath): an interrupted write leaves the old file or the new one, never a
// part, and the next write into the folder removes its temporary file. The folders below the
// root are never taken through a link, nor is a link at the target written through, and a
// FIFO, socket or device there is refused before anything is written; a replaced file keeps its
// permission bits, owner and group. Throws "writing {file}: ..." with the typed refusal or the
// system's error, naming the place that failed.
WrittenStamp write_file_creating_dirs(const WritePermit& permit, std::string_view relative, std::string_view text);

// Removes ROOT/below/relative when it exists, then every parent directory up to (not
// including) ROOT/below that became empty; refuse_paths_leaving first. A folder in a working
// file's place (`below` empty) is no file and stays. Throws "removing {file}: {system error}"
// when the file cannot be removed.
void remove_file_and_empty_dirs(const WritePermit& permit, std::string_view relative, std::string_view below = {});
// What remove_file_and_empty_dirs does once the file is gone: removes the folders on the way to
// ROOT/relative that are empty, the deepest first, up to (not including) ROOT. A removal that
// was stopped between the file and its folders is finished so.
void prune_empty_dirs(const WritePermit& permit, std::string_view relative);

// ---- Paths

// The '/'-separated path of `argument` (joined onto `cwd` unless absolute) below the root,
// both normalised lexically; the empty text for the root itself. Throws
// "{argument} is outside the working copy {root}".
std::string spec_path_in_working_copy(const WorkingCopy& wc, const std::filesystem::path& cwd,
                                      std::string_view argument);
std::string spec_path_below_root(const std::filesystem::path& root, const std::filesystem::path& cwd,
                                 std::string_view argument);

// The path with "." dropped and ".." removing the previous name, without touching the disk;
// ".." never climbs above a root.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The components of `path` below `base` as text joined with "/" (the whole path when it is
// not below `base`; the empty text when it equals `base`). Invalid UTF-8 becomes U+FFFD.
std::string relative_slash_path(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace hv::cmd

// What a command that writes the working files (pull, rebase) found of them when it checked
// them, and the writes that keep to it: right before such a command replaces, makes or removes
// a working file, it makes sure the file still holds what its check found. A file that holds
// anything else (a user's edit saved while the command ran) is left as it is and named, never
// replaced by a text the user never saw.
//
// The look is cheap: the file's stats against those the check saw, trusted when they had
// settled before the check began (as the stat cache trusts them); the file's text only where
// they moved, or were too recent to vouch for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/in_the_way.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/large_pages.hpp"

namespace hv::cmd {

// (The views are into CheckedFiles::storage.)
struct CheckedFile {
  std::string_view path;
  // The path as the names are on disk, when it differs from `path`.
  std::string_view raw_path;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  // The text the check read; none where it found the file
  // to hold its base text (as content_unchanged has it) without reading it.
  std::optional<std::string_view> text;
};

struct CheckedFiles {
  // When the check began (CLOCK_REALTIME_COARSE, nanoseconds): stats with times from
  // kRacyWindow before it on vouch for nothing alone.
  std::int64_t from_ns = 0;
  // Every working file the check saw, in path order, each path once. A path that is not here
  // had no file.
  std::vector<CheckedFile, hv::core::LargePageAllocator<CheckedFile>> files;
  std::shared_ptr<const void> storage;

  const CheckedFile* find(std::string_view path) const;
};

// The file as a walk sees it (its stats, regular), for the stat cache to be told of it.
SpecFileSeen seen_of(const CheckedFile& file);

// The start of a check: now, as the stat cache reads its clock.
std::int64_t check_start_now();

// The working files under `root` as they are now, read whole (their texts kept): the check of a
// command that takes each file for what it holds. Throws the walk's errors.
CheckedFiles read_checked_files(const std::filesystem::path& root, std::int64_t from_ns);
// The same of a walk already made (with its files' stats), begun at `from_ns`.
CheckedFiles checked_files_of(SpecTreeRead read, std::int64_t from_ns);

// The check before a pull over a working copy: its changes against the base as status finds
// them (through the stat cache; `options.now_ns` is the start of the check, base texts are not
// read), counted in `changed`, and every working file seen, those without a change vouched for
// as holding their base text. Throws the errors of cached_working_copy_status.
CheckedFiles check_working_copy(const WorkingCopy& wc, const StatusOptions& options, std::size_t& changed);
// The same, the changes kept: their paths in `changed` (in path order, deletions among them) and
// the texts the check read of the changed working files as theirs (CheckedFile::text), while
// the files vouched for as holding their base text keep none. Memory follows the changes.
CheckedFiles check_working_copy(const WorkingCopy& wc, const StatusOptions& options,
                                std::vector<std::string>& changed);

// Whether a working file's present text `now` counts as the text the check vouched for without
// reading it (its base text): given the file's path.
using HoldsBaseText = std::function<bool(std::string_view path, std::string_view now)>;

// Working files written and removed beneath the locked root (the permit's) only where they
// still hold what the check found: a file the check saw holds the text it read (byte for byte)
// or, where it read none, its base text (`holds_base`); where the check saw none, none is there
// (a new file never replaces one made meanwhile). Files found otherwise are left as they are:
// changed() and deleted() name them. What stands where a file goes (a folder, a file or link
// where a folder goes: in_the_way.hpp) is left as it is too, and named by in_the_way(). The
// writes go on after each: the command stops once the rest is written (left_text()).
class CheckedWriter {
 public:
  CheckedWriter(const WritePermit& permit, const CheckedFiles& checked, HoldsBaseText holds_base);

  // The file's stamp as the write left it; none when it was left as it is, or something stands
  // in its way.
  std::optional<WrittenStamp> write(std::string_view path, std::string_view text);
  // Whether it was removed (or was gone already, as the check saw: a folder in its place is no
  // file of the check's and stays); false when it was kept.
  bool remove(std::string_view path);

  // The paths left as they are, in the order met: changed since the check, and deleted since
  // (a file to be written that is gone stays gone).
  const std::vector<std::string>& changed() const { return changed_; }
  const std::vector<std::string>& deleted() const { return deleted_; }
  // What stood where a file goes, in the order met.
  const std::vector<InTheWay>& in_the_way() const { return in_the_way_; }
  bool left_any() const { return !changed_.empty() || !deleted_.empty() || !in_the_way_.empty(); }
  // What was left, for the message the command stops with ("{n} file(s) changed while the
  // {run} ran and were left as they are: ...; {n} file(s) deleted while the {run} ran were left
  // deleted: ...; {n} path(s) in the way of the {run} were left as they are: ..."), `run`
  // being "pull of r2" or "rebase to r2"; the command adds the way out.
  std::string left_text(std::string_view run) const;

 private:
  bool still_as_checked(const CheckedFile& file, int folder, const std::string& name);

  const WritePermit& permit_;
  const CheckedFiles& checked_;
  HoldsBaseText holds_base_;
  TreeWriter writer_;
  std::vector<std::string> changed_;
  std::vector<std::string> deleted_;
  std::vector<InTheWay> in_the_way_;
  bool gone_ = false;  // the last look found the file gone
  std::string buffer_;
};

// The paths for a message: the first twenty, then how many more.
std::string some_paths(const std::vector<std::string>& paths);

}  // namespace hv::cmd

// The writes of the working copy: a pulled revision checked out, and single working files
// written or removed beneath the root. (The pristine tree and the base record go in together:
// pristine_tree.cpp.)
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/in_the_way.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/unique_fd.hpp"
#include "base_digests.hpp"
#include "cache_file.hpp"
#include "checkout_plan.hpp"
#include "marker_swap.hpp"
#include "pristine_tree.hpp"
#include "shares.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

using Fd = hv::core::UniqueFd;

// Whether the open folder `fd` holds no entry (a folder that cannot be listed is not empty).
bool folder_is_empty(int fd) {
  const int listed = ::dup(fd);
  if (listed < 0) return false;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return false;
  }
  bool empty = true;
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

WrittenStamp stamp_of(const struct stat& st) {
  return WrittenStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Whether the working copy `was` at `root` stands on `revision` with its pristine tree in place:
// a pull of that revision then mends the tree where it differs rather than making it afresh.
bool stands_on(const std::optional<WorkingCopy>& was, const fs::path& root, std::int64_t revision) {
  if (!was || was->root != root || was->base.revision != revision || (was->pull && was->pull->first)) return false;
  struct stat st {};
  return ::lstat(pristine_dir(*was).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The working copy whose marker is in the folder `locked` (a path that leads to where the lock
// was taken), as find_working_copy reads it; none when it holds no records.
std::optional<WorkingCopy> found_at(const fs::path& locked) {
  std::optional<WorkingCopy> wc = find_working_copy(locked);
  if (wc && wc->root != locked) wc.reset();
  return wc;
}

// Records the files the user deleted while the pull ran, found so far, in its pull record: a
// rebase then merges their deletion rather than writing them back.
void record_deleted(const WritePermit& permit, const CheckedWriter& writer, std::int64_t revision) {
  std::vector<std::string> deleted = writer.deleted();
  std::sort(deleted.begin(), deleted.end());
  write_pull_record(permit, revision, deleted);
}

// The files a pull left as they are (changed or deleted while it ran, or with something in
// their way), with the way out. (The files the user deleted were recorded as theirs when found.)
[[noreturn]] void refuse_left(const CheckedWriter& writer, std::int64_t revision, bool first) {
  const bool users_changes = !writer.changed().empty() || !writer.deleted().empty();
  std::string way_out = "move them aside and run `halvornctl spec pull` again";
  if (!first && writer.changed().empty() && writer.in_the_way().empty()) {
    way_out = "run `halvornctl rebase` to merge them, or `halvornctl spec pull` again to write them back";
  } else if (!first && users_changes) {
    way_out = "run `halvornctl rebase` to merge them, or " + way_out;
  }
  throw hv::Error(writer.left_text("pull of r" + std::to_string(revision)) + "; " + way_out);
}

// The facts of the tree's files (path, size, digest), in path order, with the stats the check of
// the pristine tree `before` saw of each file the plan leaves as it was: only those it writes
// are looked at again.
std::vector<PristineFileFacts> facts_of(const TreeFiles& files, const PristineIndex& before, const CheckoutPlan& plan) {
  std::vector<PristineFileFacts> facts;
  facts.reserve(files.size());
  auto written = plan.pristine.write.begin();
  std::size_t b = 0;
  for (const TreeFile& f : files) {
    PristineFileFacts fact{*f.path, f.text->size(), *f.digest};
    for (; written != plan.pristine.write.end() && written->first < fact.path; ++written) {
    }
    for (; b < before.size() && before.path(b) < fact.path; ++b) {
    }
    const bool rewritten = written != plan.pristine.write.end() && written->first == fact.path;
    if (!rewritten && b < before.size() && before.path(b) == fact.path) {
      const PristineCheck::Stats seen = before.stats(b);
      fact.inode = seen.inode;
      fact.mtime_ns = seen.mtime_ns;
      fact.ctime_ns = seen.ctime_ns;
      fact.stat_now = seen.inode == 0;
    }
    facts.push_back(fact);
  }
  return facts;
}

// Tells the stat cache of the working files a pull left alone: as its check saw them, holding
// their text (the new pristine tree's, as the old one's).
void record_left(StatCacheRecord& record, const CheckoutPlan& plan) {
  record.expect(plan.left.size());
  for (const TreeFile& f : plan.left) record.read(seen_of(*f.checked), StatCacheRecord::Outcome::Same);
}

}  // namespace

WorkingCopy write_checkout(const fs::path& root, const SpecTree& tree, std::int64_t revision,
                           const CheckoutOptions& options) {
  const WorkingCopyLock lock = WorkingCopyLock::take(root);
  return write_checkout(lock.permit(), tree, revision, options);
}

WorkingCopy write_checkout(const WritePermit& permit, const SpecTree& tree, std::int64_t revision,
                           const CheckoutOptions& options) {
  // Where the locked folder is now: a working copy moved meanwhile is written there.
  const fs::path root = permit.root_path();
  const fs::path locked = permit.folder_path();
  const std::optional<WorkingCopy> was = found_at(locked);
  // A pull of the revision the working copy has writes only what differs from it.
  const bool same_revision = stands_on(was, locked, revision);
  CheckedFiles own;
  if (options.checked == nullptr) own = read_checked_files(root, check_start_now());
  const CheckedFiles& checked = options.checked != nullptr ? *options.checked : own;
  // The base's record and the check of the pristine tree against it are made while the tree is
  // gone through once: its files with their digests, side by side.
  std::optional<PristineIndex> index;
  std::vector<hv::core::Sha256Digest> digests;
  TreeFiles files;
  // (A pull to another revision looks only at the pristine files it writes.)
  const PristineIndex::Look look = same_revision ? PristineIndex::Look::WholeTree : PristineIndex::Look::AsRecorded;
  run_beside([&] { index.emplace(was, look); }, [&] { files = files_of(tree, digests); });
  const PristineIndex& before = *index;
  CheckoutPlan plan = plan_checkout(tree, files, before, checked, options.interrupted);

  WorkingCopy wc{root, BaseInfo{revision, options.change_set}};
  if (options.mended != nullptr) {
    *options.mended = before.damaged();
    options.mended->insert(options.mended->end(), before.strays().begin(), before.strays().end());
    std::sort(options.mended->begin(), options.mended->end());
  }
  // Until the new base record is in place, every command can tell the working files for what
  // they are: partly the old base's, partly this revision's.
  if (plan.writes_files()) write_pull_record(permit, revision);
  StatusOptions cache_options = options.cache_options != nullptr ? *options.cache_options : StatusOptions{};
  // What the check saw is told as seen from its start.
  if (!cache_options.now_ns) cache_options.now_ns = checked.from_ns;
  StatCacheRecord record(wc, cache_options);
  CheckedWriter writer(permit, checked, [&](std::string_view path, std::string_view now) {
    return before.counts_as(path, now);
  });
  for (const std::string_view path : plan.remove) writer.remove(path);
  for (const TreeFile& f : plan.write) {
    const std::size_t deleted = writer.deleted().size();
    if (const std::optional<WrittenStamp> stamp = writer.write(*f.path, *f.text)) {
      record.written(*f.path, *stamp, StatCacheRecord::Outcome::Same);
    } else if (writer.deleted().size() > deleted) {
      // The user's deletion is recorded as soon as it is found: a pull stopped from here on
      // (Ctrl-C, a kill) leaves it for the rebase to merge, never to be written back.
      record_deleted(permit, writer, revision);
    }
  }
  if (writer.left_any()) refuse_left(writer, revision, !was || (was->pull && was->pull->first));
  // (Only the pristine files the plan found to differ are written or removed.)
  plan.pristine.digests = &digests;
  write_base_tree_and_info(permit, wc, tree, &plan.pristine, "pull");
  // The caches hold as they are when nothing was written.
  if (plan.writes_files() || !same_revision) {
    record_left(record, plan);
    const std::vector<PristineFileFacts> facts = facts_of(files, before, plan);
    // The check, the plan and the digests are done with: let go before the caches are made, at
    // the command's peak of memory (10 MB of a pull's 90 at 50,000 files).
    index.reset();
    TreeFiles().swap(files);
    std::vector<hv::core::Sha256Digest>().swap(digests);
    plan = CheckoutPlan{};
    record.replace(permit, facts);
  }
  return wc;
}

namespace {

// Whether the pristine tree `before` holds exactly the files of `tree` (by path, size and
// digest), and the check saw each as holding that text: a checkout of it then writes nothing.
bool holds_as_checked(const ArchiveDigests& tree, const PristineIndex& before, const CheckedFiles& checked) {
  if (before.size() != tree.size() || !before.strays().empty()) return false;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (before.path(i) != tree.path(i) || !before.holds(i, tree.file_size(i), tree.digest(i))) return false;
    const CheckedFile* file = checked.find(tree.path(i));
    if (file == nullptr) return false;
    if (file->text && (file->text->size() != tree.file_size(i) || hv::core::sha256(*file->text) != tree.digest(i)))
      return false;
  }
  return true;
}

}  // namespace

std::optional<WorkingCopy> keep_checkout(const WritePermit& permit, const ArchiveDigests& tree, std::int64_t revision,
                                         const CheckoutOptions& options) {
  const fs::path root = permit.root_path();
  const fs::path locked = permit.folder_path();
  const std::optional<WorkingCopy> was = found_at(locked);
  if (options.checked == nullptr || options.interrupted != nullptr || !stands_on(was, locked, revision) || was->pull)
    return std::nullopt;
  const PristineIndex before(was, PristineIndex::Look::WholeTree);
  if (!holds_as_checked(tree, before, *options.checked)) return std::nullopt;
  WorkingCopy wc{root, BaseInfo{revision, options.change_set}};
  if (!keep_base_tree(permit, wc)) return std::nullopt;
  // Files whose stats had moved (a copy, a `chmod -R`) were read and found whole: recorded so.
  if (before.check().read != 0) record_pristine_check(permit, *before.base(), before.check(), options.checked->from_ns);
  return wc;
}

void refuse_paths_leaving(const fs::path& dir, std::string_view relative) {
  const fs::path rel{std::string(relative)};
  fs::path at = dir;
  for (const fs::path& part : rel) {
    if (part.has_root_path() || part == "..") throw hv::Error(hv::core::path_text(rel) + " is outside " + hv::core::path_text(dir));
    at /= part;
    struct stat st {};
    // The last part is the file itself, whose own rules apply (not followed when written).
    if (at != dir / rel && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw hv::Error(hv::core::path_text(at) + " is a symbolic link");
    }
  }
}

TreeWriter::TreeWriter(const WritePermit& permit, std::string_view below, hv::core::LockedFileKind kind)
    : root_(permit.root().fd()),
      below_(below.empty() ? std::string() : std::string(below) + "/"),
      files_(permit.root(), kind),
      staged_(kind == hv::core::LockedFileKind::Staged) {}

void TreeWriter::fail_writing(std::string_view relative, const hv::Error& e) const {
  // The writer's error names the place that failed; of a working file, what stands there is
  // named for what it is (only when the write failed: the writes themselves look at nothing more).
  if (below_.empty() && !staged_) {
    if (std::optional<InTheWay> found = find_in_the_way(root_, relative))
      throw InTheWayError("writing " + e.full(), std::move(*found));
  }
  hv::rethrow_prefixed("writing ", e);
}

std::optional<WrittenStamp> TreeWriter::written(const std::optional<struct stat>& st) {
  if (!st) return std::nullopt;
  if (!staged_) note_working_file_changed();
  return stamp_of(*st);
}

WrittenStamp TreeWriter::write(std::string_view relative, std::string_view text) {
  return *write_if(relative, text, nullptr);
}

std::optional<WrittenStamp> TreeWriter::write_if(std::string_view relative, std::string_view text,
                                                 const hv::core::FilesBeneath::StillAsExpected& still) {
  try {
    const std::string rel = below_.empty() ? std::string(relative) : below_ + std::string(relative);
    return written(still ? files_.write_if(rel, text, still) : std::optional<struct stat>(files_.write(rel, text)));
  } catch (const hv::Error& e) {
    fail_writing(relative, e);
  }
}

std::optional<WrittenStamp> TreeWriter::create(std::string_view relative, std::string_view text) {
  try {
    return written(files_.create(below_.empty() ? std::string(relative) : below_ + std::string(relative), text));
  } catch (const hv::Error& e) {
    fail_writing(relative, e);
  }
}

WrittenStamp write_file_creating_dirs(const WritePermit& permit, std::string_view relative, std::string_view text) {
  return TreeWriter(permit).write(relative, text);
}

void remove_file_and_empty_dirs(const WritePermit& permit, std::string_view relative, std::string_view below) {
  remove_file_if(permit, relative, nullptr, below);
}

namespace {

// The folder `below` of the locked root ("" for the root itself), open: none when it is not
// there (errno says why).
Fd open_below(const WritePermit& permit, std::string_view below) {
  return below.empty() ? Fd(::fcntl(permit.root().fd(), F_DUPFD_CLOEXEC, 0))
                       : hv::core::open_beneath(permit.root().fd(), below, O_PATH | O_DIRECTORY);
}

// The folder of the first `depth` names, beneath `top`, never through a link.
Fd folder_of(int top, const std::vector<std::string>& names, std::size_t depth, int flags) {
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += (i == 0 ? "" : "/") + names[i];
  return hv::core::open_beneath(top, path, flags | O_DIRECTORY);
}

// Removes the folders on the way to the file `names` beneath `top` that are empty, the deepest
// first. Only the folders the path names are candidates, never `top` or anything above it.
void prune_emptied(int top, const std::vector<std::string>& names) {
  for (std::size_t depth = names.size() - 1; depth > 0; --depth) {
    const Fd listed = folder_of(top, names, depth, O_RDONLY);
    if (!listed.valid() || !folder_is_empty(listed.get())) break;
    const Fd parent = folder_of(top, names, depth - 1, O_PATH);
    if (!parent.valid()) break;
    ::unlinkat(parent.get(), names[depth - 1].c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

bool remove_file_if(const WritePermit& permit, std::string_view relative,
                    const hv::core::FilesBeneath::StillAsExpected* still, std::string_view below) {
  const fs::path dir = below.empty() ? permit.root().shown() : permit.root().shown() / std::string(below);
  const fs::path file = dir / fs::path(std::string(relative));
  try {
    refuse_paths_leaving(dir, relative);
  } catch (const hv::Error& e) {
    throw hv::with_context("removing " + hv::core::path_text(file), e);
  }
  const std::vector<std::string> names = hv::core::path_names(relative);
  if (names.empty()) return true;
  // A failure names the file.
  auto fail = [&](int err) { throw hv::with_context("removing " + hv::core::path_text(file), hv::IoError(err)); };
  // Beneath the locked root, wherever it is now.
  const Fd top = open_below(permit, below);
  if (!top.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    fail(errno);
  }
  {
    // The folders are taken beneath `dir`, never through a link that appeared since the check.
    const Fd folder = folder_of(top.get(), names, names.size() - 1, O_PATH);
    if (!folder.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) return true;
      fail(errno);
    }
    const char* name = names.back().c_str();
    struct stat st {};
    const bool there = ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder in a working file's place is no file: the file is gone, and the folder (a pull's
    // own, made where the revision turned the file into a folder, or the user's) stays.
    const bool working_file = below.empty();
    if (working_file && there && S_ISDIR(st.st_mode)) return true;
    // Looked at right before it goes: a file there that is not as expected stays.
    if (still != nullptr && there && !(*still)(folder.get(), names.back())) return false;
    bool removed = ::unlinkat(folder.get(), name, 0) == 0;
    if (!removed && errno == EISDIR && working_file) return true;  // a folder made there since
    if (!removed && errno != ENOENT) {
      if (errno != EISDIR || ::unlinkat(folder.get(), name, AT_REMOVEDIR) != 0) fail(errno);
      removed = true;
    }
    if (removed) note_working_file_changed();
  }
  prune_emptied(top.get(), names);
  return true;
}

void prune_empty_dirs(const WritePermit& permit, std::string_view relative) {
  const std::vector<std::string> names = hv::core::path_names(relative);
  const Fd top = open_below(permit, {});
  if (names.empty() || !top.valid() || std::find(names.begin(), names.end(), "..") != names.end()) return;
  prune_emptied(top.get(), names);
}

}  // namespace hv::cmd

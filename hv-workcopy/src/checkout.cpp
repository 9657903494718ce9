// A pulled revision checked out into the working copy. (Single files are written and removed by
// tree_writer.cpp; the pristine tree and the base record go in together: pristine_tree.cpp.)
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "base_digests.hpp"
#include "cache_file.hpp"
#include "checkout_plan.hpp"
#include "marker_swap.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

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
  // (A pristine folder that cannot be listed is given back first: where it cannot be, nothing
  // is written.)
  give_back_pristine_folders(permit, plan.pristine);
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

}  // namespace hv::cmd

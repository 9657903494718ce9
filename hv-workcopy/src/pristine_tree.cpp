#include "hv/cmd/workcopy/pristine_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base_digests.hpp"
#include "base_update.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/new_base.hpp"
#include "hv/core/beneath.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/unique_fd.hpp"
#include "hv/core/test_hold.hpp"
#include "marker_beneath.hpp"
#include "marker_records.hpp"
#include "marker_swap.hpp"
#include "pristine_index.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// An earlier version's pristine tree of `revision`, below the marker.
std::string earlier_tree(std::int64_t revision) {
  return std::string(kPristineTreesDir) + "/r" + std::to_string(revision);
}

std::string below_marker(std::string_view relative) { return std::string(kMarkerDir) + "/" + std::string(relative); }

// Whether `path` is a folder; a link is refused.
bool is_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) refuse_marker_link(path);
  return S_ISDIR(st.st_mode);
}

// The pristine tree of the base record `base` (none: no base yet) in the marker `marker`.
fs::path pristine_of(const fs::path& marker, const std::optional<BaseInfo>& base) {
  if (base && is_folder(marker / kPristineTreesDir) && is_folder(marker / earlier_tree(base->revision)))
    return marker / earlier_tree(base->revision);
  return marker / kPristineDir;
}

// The same below the marker the permit reaches.
std::string pristine_in_use(const WritePermit& permit, const std::optional<BaseInfo>& base) {
  if (base && is_marker_folder(permit, kPristineTreesDir) && is_marker_folder(permit, earlier_tree(base->revision)))
    return earlier_tree(base->revision);
  return kPristineDir;
}

// A new base as put_base takes it: its files' facts (path, size, digest) in path order, and
// its texts: the whole tree where given; else only those the changes the caller found
// (`changes`) write, and `whole` for the whole tree where it must be written afresh.
struct NewBase {
  std::vector<PristineFileFacts> facts;
  const SpecTree* tree = nullptr;
  const PristineChanges* changes = nullptr;
  std::function<SpecTree()> whole;
};

// The record of the digests of `base`, the base of `revision` (digests.hpp), as the new base's
// own: no pristine file's stats yet. (Kept in its large buffer: a copy on the heap was 5 MB of a
// pull's peak at 50,000 files.)
CacheBytes digests_record(std::int64_t revision, const NewBase& base) {
  std::vector<BaseDigest> files;
  files.reserve(base.facts.size());
  for (const PristineFileFacts& f : base.facts) files.push_back(BaseDigest{f.path, {}, f.size, f.digest});
  return base_digests_bytes(revision, 0, false, {}, files);
}

// The changes that make the pristine tree of the base `was` (where the lock was taken) `tree`
// (its files' facts `facts`): `update`'s files, the texts of those it writes in `texts`. A
// pristine file that does not hold the old base's digest is written too, and what the pristine
// tree holds beside the old base removed.
void find_changes(const WritePermit& permit, const BaseInfo& was, const SpecTree& tree,
                  const std::vector<PristineFileFacts>& facts, BaseUpdate& update,
                  std::vector<std::string_view>& texts) {
  const PristineIndex before(WorkingCopy{permit.folder_path(), was}, PristineIndex::Look::WholeTree);
  std::size_t i = 0;
  std::size_t b = 0;
  for (const auto& [path, text] : tree) {
    for (; b < before.size() && before.path(b) < path; ++b) update.remove.emplace_back(before.path(b));
    const bool there = b < before.size() && before.path(b) == path;
    if (!there || !before.holds(b, text.size(), facts[i].digest)) {
      update.write.push_back(path);
      texts.push_back(text);
    }
    if (there) ++b;
    ++i;
  }
  for (; b < before.size(); ++b) update.remove.emplace_back(before.path(b));
  for (const std::string& stray : before.strays()) {
    if (!tree.contains(stray)) update.remove.push_back(stray);
  }
  std::sort(update.remove.begin(), update.remove.end());
}

// The pristine tree in ROOT/.halvorn/base made the new base in place, and the base record
// `wc.base` with it: only what differs written or removed (as its told changes say where given).
void update_in_place(const WritePermit& permit, const WorkingCopy& wc, const NewBase& base, const BaseInfo& was,
                     const char* command) {
  BaseUpdate update{wc.base, was.revision, command, {}, {}};
  std::vector<std::string_view> texts;
  if (base.changes != nullptr) {
    for (const auto& [path, text] : base.changes->write) {
      update.write.emplace_back(path);
      texts.push_back(text);
    }
    update.remove.assign(base.changes->prune.begin(), base.changes->prune.end());
  } else {
    find_changes(permit, was, *base.tree, base.facts, update, texts);
  }
  if (!update.write.empty() || !update.remove.empty())
    return put_base_update(permit, update, texts, digests_record(wc.base.revision, base));
  // The same files: the record alone, one file replaced whole, and only when it changed (with
  // the record of the digests first where the revision changes).
  if (was.revision != wc.base.revision)
    write_record(permit, below_marker(kBaseDigestsFile), digests_record(wc.base.revision, base));
  if (was != wc.base) write_record(permit, below_marker(kBaseRecordFile), base_info_text(wc.base));
}

// A pristine tree written whole into ROOT/.halvorn/base where no base record names it yet (a
// first pull, or an earlier version's tree in use, `in_use`), then the record of its digests and
// the base record that puts it in place.
void write_afresh(const WritePermit& permit, const WorkingCopy& wc, const NewBase& base, const std::string& in_use) {
  // (Of a base known by its changes, the whole tree is had now: this happens once a working
  // copy, when it leaves an earlier version's layout.)
  SpecTree own;
  if (base.tree == nullptr) own = base.whole();
  const SpecTree& tree = base.tree != nullptr ? *base.tree : own;
  // (Nothing reads it before the base record names it: whatever is there is a stopped write's.)
  remove_marker_folder(permit, kPristineDir);
  hv::core::create_folders_beneath(permit.root(), below_marker(kPristineDir));
  hv::core::FilesBeneath files(permit.root(), hv::core::LockedFileKind::Staged);
  for (const auto& [path, text] : tree) {
    try {
      files.write(below_marker(kPristineDir) + "/" + path, text);
    } catch (const hv::Error& e) {
      hv::rethrow_prefixed("writing ", e);
    }
    note_base_write();
  }
  hv::core::test_hold_point("pristine-tree-written");
  // An earlier version's tree of the new revision would be taken for the new base's.
  if (in_use != earlier_tree(wc.base.revision)) remove_marker_folder(permit, earlier_tree(wc.base.revision));
  // The caches vouch for the old tree: they go before the record that leaves it.
  drop_base_caches(permit);
  write_record(permit, below_marker(kBaseDigestsFile), digests_record(wc.base.revision, base));
  write_record(permit, below_marker(kBaseRecordFile), base_info_text(wc.base));
  note_base_write();
  hv::core::test_hold_point("base-record-replaced");
}

// Removes what earlier versions left in and beside the marker once the base in place is whole:
// their pristine trees (none of them in use any more), a staged tree, and the folders their
// swaps of the whole marker left beside it (a link there is removed itself, never followed).
void remove_leftovers(const WritePermit& permit) {
  for (const char* name : {kPristineTreesDir, kStagedBaseDir}) remove_marker_folder(permit, name);
  for (const char* name : {kStagedMarkerDir, kOldMarkerDir, kCopiedMarkerDir}) remove_folder_beside_marker(permit, name);
}

// The base `wc.base` put in place from `base` (none: only where the marker already stands on
// that revision's tree in ROOT/.halvorn/base, else false and nothing written).
bool put_base(const WritePermit& permit, const WorkingCopy& wc, const NewBase* base, const char* command) {
  try {
    hv::core::create_folders_beneath(permit.root(), kMarkerDir);
    const std::optional<BaseInfo> was = read_base_record(permit);
    const std::string in_use = pristine_in_use(permit, was);
    const bool in_place = was && in_use == kPristineDir;
    // (Without the tree, only a base that stays where it is.)
    if (base == nullptr && !(in_place && was->revision == wc.base.revision)) return false;
    // A record of a move that is over already must not count again once the base is back where
    // that move started.
    drop_move_records(permit, was, false);
    if (!in_place) {
      write_afresh(permit, wc, *base, in_use);
    } else if (base != nullptr) {
      update_in_place(permit, wc, *base, *was, command);
    } else if (*was != wc.base) {
      write_record(permit, below_marker(kBaseRecordFile), base_info_text(wc.base));
    }
    drop_move_records(permit, wc.base, true);
  } catch (const hv::Error& e) {
    throw hv::with_context("the base r" + std::to_string(wc.base.revision) +
                               " could not be put in place; run the command again once that is mended",
                           e);
  }
  remove_leftovers(permit);
  return true;
}

}  // namespace

fs::path pristine_dir(const WorkingCopy& wc) {
  const fs::path marker = marker_in_use(wc.root);
  // (An interrupted first pull has no base record yet, so no pristine tree of an earlier version.)
  if (wc.pull && wc.pull->first) return marker / kPristineDir;
  return pristine_of(marker, wc.base);
}

fs::path pristine_dir_at(const fs::path& root) {
  const fs::path marker = marker_in_use(root);
  return pristine_of(marker, read_base_record(marker));
}

namespace {

// Gives the pristine folder `folder` (below the pristine tree; empty: the tree's own) back to its
// owner where the owner's read, write or search permission was taken away: the owner's
// permissions are added, the rest of the mode stays. False, nothing done, where it is no folder
// (or is not there). Throws, naming it by its working-copy path, where it cannot be given back.
bool give_back_folder(const WritePermit& permit, const std::string& folder) {
  const std::string path = below_marker(kPristineDir) + (folder.empty() ? "" : "/" + folder);
  const std::size_t slash = path.rfind('/');
  const hv::core::UniqueFd parent =
      hv::core::open_beneath(permit.root().fd(), std::string_view(path).substr(0, slash), O_PATH | O_DIRECTORY);
  const char* name = path.c_str() + slash + 1;
  struct stat st {};
  if (!parent.valid() || ::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if ((st.st_mode & S_IRWXU) == S_IRWXU || ::fchmodat(parent.get(), name, (st.st_mode & 07777) | S_IRWXU, 0) == 0)
    return true;
  const int err = errno;
  const std::string shown = hv::core::path_text(marker_shown(permit, path.substr(std::strlen(kMarkerDir) + 1)));
  const char* way_out = err == EPERM
                            ? "have its owner or root give it back to you (`chown -R`), then run the command again"
                            : "run the command again once that is mended";
  throw hv::with_context(
      "the pristine folder " + shown + " cannot be listed and its permissions cannot be given back; " + way_out,
      hv::IoError(err));
}

// The paths of the files a change writes, then of those it removes.
template <class Written, class Removed>
std::vector<std::string_view> written_and_removed(const Written& write, const Removed& remove) {
  std::vector<std::string_view> paths(write.begin(), write.end());
  paths.insert(paths.end(), remove.begin(), remove.end());
  return paths;
}

}  // namespace

void give_back_pristine_folders(const WritePermit& permit, const std::vector<std::string_view>& paths,
                                const std::vector<std::string>& unlistable) {
  if (paths.empty() && unlistable.empty()) return;
  // Every folder on the way, each once; a folder comes before those below it (a prefix sorts
  // first), so each is reached through folders given back already.
  std::set<std::string> folders;
  const auto on_the_way = [&](std::string_view folder) {
    for (std::size_t slash = folder.find('/'); slash != std::string_view::npos; slash = folder.find('/', slash + 1))
      folders.emplace(folder.substr(0, slash));
    folders.emplace(folder);
  };
  std::string_view last;
  for (const std::string_view path : paths) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = path.substr(0, slash);
    // (Paths come in order: the files of one folder one after another.)
    if (folder == last) continue;
    last = folder;
    on_the_way(folder);
  }
  for (std::string folder : unlistable) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) on_the_way(folder);
  }
  // (Where the pristine tree is not there yet, a new base makes it.)
  if (!give_back_folder(permit, std::string())) return;
  for (const std::string& folder : folders) {
    if (!folder.empty()) give_back_folder(permit, folder);
  }
}

void give_back_pristine_folders(const WritePermit& permit, const PristineChanges& changes) {
  std::vector<std::string_view> paths;
  paths.reserve(changes.write.size() + changes.prune.size());
  for (const auto& [path, text] : changes.write) paths.push_back(path);
  paths.insert(paths.end(), changes.prune.begin(), changes.prune.end());
  give_back_pristine_folders(permit, paths, changes.unlistable);
}

void give_back_pristine_folders(const WritePermit& permit, const PristineUpdate& update) {
  give_back_pristine_folders(permit, written_and_removed(update.write, update.remove), {});
}

void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree) {
  write_base_tree_and_info(permit, wc, tree, nullptr, "rebase");
}

void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree,
                              const PristineChanges* changes, const char* command) {
  NewBase base;
  base.tree = &tree;
  base.changes = changes;
  // The new tree's digests: the caller's, or taken here.
  std::vector<hv::core::Sha256Digest> own;
  const std::vector<hv::core::Sha256Digest>& digests =
      tree_digests(tree, changes != nullptr ? changes->digests : nullptr, own);
  base.facts.reserve(tree.size());
  for (const auto& [path, text] : tree) base.facts.push_back({path, text.size(), digests[base.facts.size()]});
  put_base(permit, wc, &base, command);
}

void write_base_of_archive(const WritePermit& permit, const WorkingCopy& wc, const PristineUpdate& update,
                           const SpecTree& texts,
                           const std::function<SpecTree()>& whole) {
  PristineChanges changes;
  changes.write.reserve(update.write.size());
  for (const std::string_view path : update.write) {
    const auto text = texts.find(std::string(path));
    if (text == texts.end()) throw hv::Error("the text of " + std::string(path) + " is not at hand");
    changes.write.emplace_back(path, text->second);
  }
  changes.prune.assign(update.remove.begin(), update.remove.end());
  NewBase base;
  base.changes = &changes;
  base.whole = whole;
  base.facts = update.facts;
  put_base(permit, wc, &base, "rebase");
}

std::vector<std::string> mend_pristine_tree(const WritePermit& permit, const WorkingCopy& wc, const RecordedBase& base,
                                            const PristineCheck& check, const SpecTree& tree) {
  std::vector<std::string> mended;
  if (!base.recorded() || check.whole()) return mended;
  BaseUpdate update{wc.base, wc.base.revision, kMendCommand, {}, {}};
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (check.intact[i] != 0) continue;
    const auto text = tree.find(std::string(base.path(i)));
    if (text == tree.end() || !base.holds(i, text->second)) continue;
    update.write.emplace_back(base.path(i));
    texts.push_back(text->second);
  }
  update.remove = check.strays;
  give_back_pristine_folders(permit, written_and_removed(update.write, update.remove), check.unlistable);
  if (update.write.empty() && update.remove.empty()) return mended;
  mended = update.write;
  mended.insert(mended.end(), update.remove.begin(), update.remove.end());
  std::sort(mended.begin(), mended.end());
  try {
    // (The record of the base's digests stays: it is what the files are put right to.)
    put_base_update(permit, update, texts, {});
  } catch (const hv::Error& e) {
    throw hv::with_context("the pristine tree of r" + std::to_string(wc.base.revision) +
                               " could not be put right; run the command again once that is mended",
                           e);
  }
  return mended;
}

bool keep_base_tree(const WritePermit& permit, const WorkingCopy& wc) { return put_base(permit, wc, nullptr, "pull"); }

PristineUpdate pristine_update_to(const RecordedBase& base, const PristineCheck& check, const ArchiveDigests& tree) {
  PristineUpdate out;
  out.facts.reserve(tree.size());
  std::size_t b = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string_view path = tree.path(i);
    for (; b < base.size() && base.path(b) < path; ++b) out.remove.emplace_back(base.path(b));
    const bool there = b < base.size() && base.path(b) == path;
    PristineFileFacts& fact = out.facts.emplace_back(PristineFileFacts{path, tree.file_size(i), tree.digest(i)});
    if (!there || check.intact[b] == 0 || !base.holds(b, tree.file_size(i), tree.digest(i))) {
      out.write.push_back(path);
    } else if (b < check.stats.size() && check.stats[b].inode != 0) {
      fact.inode = check.stats[b].inode;
      fact.mtime_ns = check.stats[b].mtime_ns;
      fact.ctime_ns = check.stats[b].ctime_ns;
      fact.stat_now = false;
    }
    if (there) ++b;
  }
  for (; b < base.size(); ++b) out.remove.emplace_back(base.path(b));
  // (What the pristine tree holds beside the base is no working file's.)
  for (const std::string& stray : check.strays) {
    if (!std::binary_search(out.write.begin(), out.write.end(), stray)) out.remove.push_back(stray);
  }
  std::sort(out.remove.begin(), out.remove.end());
  return out;
}

}  // namespace hv::cmd

#include "pristine_tree.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base_digests.hpp"
#include "base_update.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/test_hold.hpp"
#include "marker_beneath.hpp"
#include "marker_records.hpp"
#include "marker_swap.hpp"
#include "pristine_index.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// The folder of an earlier version's pristine trees, each named by its revision, and the staged
// tree of a version before it.
constexpr const char* kPristineTreesDir = "trees";
constexpr const char* kStagedBaseDir = "base.new";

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

// The changes that make the pristine tree `tree`, by the digests of both: `update`'s files,
// the texts of those it writes in `texts`.
void find_changes(const WritePermit& permit, const SpecTree& tree, BaseUpdate& update,
                  std::vector<std::string_view>& texts) {
  const fs::path marker = permit.folder_path() / kMarkerDir;
  const PristineIndex before(marker, marker / kPristineDir);
  std::vector<std::string_view> all;
  all.reserve(tree.size());
  for (const auto& [path, text] : tree) all.push_back(text);
  const std::vector<hv::core::Sha256Digest> digests = digests_of(all);
  std::size_t i = 0;
  std::size_t b = 0;
  for (const auto& [path, text] : tree) {
    for (; b < before.size() && before.path(b) < path; ++b) update.remove.emplace_back(before.path(b));
    const bool there = b < before.size() && before.path(b) == path;
    if (!there || !before.holds(b, text.size(), digests[i])) {
      update.write.push_back(path);
      texts.push_back(text);
    }
    if (there) ++b;
    ++i;
  }
  for (; b < before.size(); ++b) update.remove.emplace_back(before.path(b));
}

// The pristine tree in ROOT/.halvorn/base made `tree` in place, and the base record `wc.base`
// with it: only what differs written or removed (as `told` says where given).
void update_in_place(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree,
                     const PristineChanges* told, const BaseInfo& was, const char* command) {
  BaseUpdate update{wc.base, was.revision, command, {}, {}};
  std::vector<std::string_view> texts;
  if (told != nullptr) {
    for (const auto& [path, text] : told->write) {
      update.write.emplace_back(path);
      texts.push_back(text);
    }
    update.remove.assign(told->prune.begin(), told->prune.end());
  } else {
    find_changes(permit, tree, update, texts);
  }
  if (!update.write.empty() || !update.remove.empty()) return put_base_update(permit, update, texts);
  // The same files: the record alone, one file replaced whole, and only when it changed.
  if (was != wc.base) write_record(permit, below_marker(kBaseRecordFile), base_info_text(wc.base));
}

// A pristine tree written whole into ROOT/.halvorn/base where no base record names it yet (a
// first pull, or an earlier version's tree in use, `in_use`), then the base record that puts it
// in place.
void write_afresh(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree, const std::string& in_use) {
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
  write_record(permit, below_marker(kBaseRecordFile), base_info_text(wc.base));
  note_base_write();
  hv::core::test_hold_point("base-record-replaced");
}

// Removes what earlier versions left in and beside the marker once the base in place is whole:
// their pristine trees (none of them in use any more), a staged tree, and the folders their
// swaps of the whole marker left beside it (a link there is removed itself, never followed).
void remove_leftovers(const WritePermit& permit) {
  for (const char* name : {kPristineTreesDir, kStagedBaseDir}) remove_marker_folder(permit, name);
  for (const char* name : {kStagedMarkerDir, kOldMarkerDir, ".halvorn.copy"}) remove_folder_beside_marker(permit, name);
}

// The base `wc.base` put in place from `tree` (none: only where the marker already stands on
// that revision's tree in ROOT/.halvorn/base, else false and nothing written).
bool put_base(const WritePermit& permit, const WorkingCopy& wc, const SpecTree* tree, const PristineChanges* changes,
              const char* command) {
  try {
    hv::core::create_folders_beneath(permit.root(), kMarkerDir);
    const std::optional<BaseInfo> was = read_base_record(permit);
    const std::string in_use = pristine_in_use(permit, was);
    const bool in_place = was && in_use == kPristineDir;
    // (Without the tree, only a base that stays where it is.)
    if (tree == nullptr && !(in_place && was->revision == wc.base.revision)) return false;
    // A record of a move that is over already must not count again once the base is back where
    // that move started.
    drop_move_records(permit, was, false);
    if (!in_place) {
      write_afresh(permit, wc, *tree, in_use);
    } else if (tree != nullptr) {
      update_in_place(permit, wc, *tree, changes, *was, command);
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

void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree) {
  put_base(permit, wc, &tree, nullptr, "rebase");
}

void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree,
                              const PristineChanges* changes, const char* command) {
  put_base(permit, wc, &tree, changes, command);
}

bool keep_base_tree(const WritePermit& permit, const WorkingCopy& wc) {
  return put_base(permit, wc, nullptr, nullptr, "pull");
}

}  // namespace hv::cmd

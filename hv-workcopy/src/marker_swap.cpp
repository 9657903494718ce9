#include "marker_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_owner.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/test_hold.hpp"
#include "marker_records.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// What copy_marker_beside writes before it renames it into place.
constexpr const char* kCopiedMarkerDir = ".halvorn.copy";

[[noreturn]] void fail(const fs::path& path, int err) {
  throw hv::IoError(hv::core::path_text(path) + ": " + hv::os_error_text(err), err);
}

bool is_regular_at(int dir, const std::string& relative) {
  struct stat st {};
  return ::fstatat(dir, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The folder at `path`: true when it is one, false when nothing is there (or something else
// is); a link is refused.
bool is_marker_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) refuse_marker_link(path);
  return S_ISDIR(st.st_mode);
}

void remove_tree_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The marker of a swap an earlier version stopped (no ROOT/.halvorn) that counts: the new one
// when it holds its base record, else the old one when it holds a record; none otherwise.
const char* stopped_swap_survivor(int root_fd) {
  if (is_regular_at(root_fd, std::string(kStagedMarkerDir) + "/" + kBaseRecordFile)) return kStagedMarkerDir;
  if (holds_record(root_fd, kOldMarkerDir)) return kOldMarkerDir;
  return nullptr;
}

// Gives `path` (not followed), when it is this process's own, the owner and group `ids`.
void give_path_to_root_owner(const fs::path& path, const hv::core::OwnerIds& ids) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  hv::core::give_owner_or_group_at(AT_FDCWD, path.c_str(), ids);
}

// What a marker that cannot be put back says, with the way out.
hv::Error marker_not_put_back(const fs::path& root, const char* from, const std::string& why) {
  return hv::Error("cannot put back the marker " + hv::core::path_text(root / from) + " (" + why + "); move it to " +
                   hv::core::path_text(root / kMarkerDir) + " by hand (mv, or cp -a where it cannot be moved), then "
                   "run the command again");
}

// Copies the folder ROOT/`from` whole to ROOT/.halvorn.copy (made afresh; what this process
// makes given the root's owner, as the marker is), then renames the copy to ROOT/.halvorn: a
// new folder can be renamed where the one it copies cannot. A stop leaves the old one in place
// and the copy beside it, which the next try makes again.
void copy_marker_beside(const fs::path& root, int root_fd, const char* from) {
  const fs::path copy = root / kCopiedMarkerDir;
  std::error_code ec;
  fs::remove_all(copy, ec);
  if (!ec) fs::copy(root / from, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) throw marker_not_put_back(root, from, "copying it to " + hv::core::path_text(copy) + ": " + hv::os_error_text(ec.value()));
  struct stat root_st {};
  if (::fstat(root_fd, &root_st) == 0) {
    const hv::core::OwnerIds ids{root_st.st_uid, root_st.st_gid};
    give_path_to_root_owner(copy, ids);
    for (auto it = fs::recursive_directory_iterator(copy, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      give_path_to_root_owner(it->path(), ids);
  }
  if (::renameat(root_fd, kCopiedMarkerDir, root_fd, kMarkerDir) != 0)
    throw marker_not_put_back(root, from, "renaming " + hv::core::path_text(copy) + ": " + hv::os_error_text(errno));
  remove_tree_quietly(root / from);
}

// Removes what earlier new bases left in the marker `marker`: every pristine tree but `keep`
// (a tree part way written, or the tree of a base that was replaced), and the staged tree of
// an earlier version. With `beside`, also what an earlier version's swaps of the whole marker
// left beside it (ROOT/.halvorn.new, .halvorn.old): only once the marker in place is whole.
void remove_leftovers(const fs::path& marker, const fs::path& keep, bool beside) {
  const fs::path trees = marker / kPristineTreesDir;
  if (is_marker_folder(trees)) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(trees, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path() != keep) remove_tree_quietly(it->path());
    }
  }
  if (keep != marker / kPristineDir) remove_tree_quietly(marker / kPristineDir);
  remove_tree_quietly(marker / "base.new");
  if (!beside) return;
  const fs::path root = marker.parent_path();
  // (A link there is removed itself, never followed.)
  for (const char* name : {kStagedMarkerDir, kOldMarkerDir, kCopiedMarkerDir}) remove_tree_quietly(root / name);
}

// Writes `tree` into the new folder `dir` of the locked root (whatever was there is removed
// first): its files need no temporary each, as nothing reads the folder before the base record
// names it.
void write_new_tree(const WritePermit& permit, const fs::path& dir, const SpecTree& tree) {
  remove_tree_quietly(dir);
  // (Named below the root: `dir` is marker/trees/rN, the marker ROOT/.halvorn.)
  const std::string below = dir.lexically_relative(dir.parent_path().parent_path().parent_path()).string();
  hv::core::create_folders_beneath(permit.root(), below);
  TreeWriter writer(permit, below, hv::core::LockedFileKind::Staged);
  for (const auto& [path, text] : tree) writer.write(path, text);
}

// Makes the pristine tree `pristine` of the revision the working copy stands on exactly `tree`
// again, file by file: a file that holds its text is left alone, another one replaced whole,
// one the tree lacks removed (as `told` says where given, else as the tree read says). Then the
// base record, only when it changed.
void mend_base(const WritePermit& permit, const fs::path& marker, const fs::path& pristine, const BaseInfo& base,
               const SpecTree* tree, const PristineMend* told) {
  PristineMend found;
  SpecTreeRead held;
  if (told == nullptr) {
    held = read_spec_tree(pristine, false, false);
    std::map<std::string_view, std::string_view> texts;
    for (const SpecTreeRead::File& f : held.files) texts.emplace(f.seen.path, f.text);
    for (const auto& [path, text] : *tree) {
      const auto it = texts.find(path);
      if (it == texts.end() || it->second != text) found.write.emplace_back(path, text);
    }
    for (const auto& [path, text] : texts) {
      if (!tree->contains(std::string(path))) found.prune.push_back(path);
    }
  }
  const PristineMend& mend = told != nullptr ? *told : found;
  const std::string below = pristine.lexically_relative(marker.parent_path()).string();
  if (!mend.write.empty()) {
    TreeWriter writer(permit, below);
    for (const auto& [path, text] : mend.write) writer.write(path, text);
  }
  for (const std::string_view path : mend.prune) remove_file_and_empty_dirs(permit, path, below);
  const std::string record = base_info_text(base);
  if (read_marker_record(marker, kBaseRecordFile, hv::core::kMaxInputFileBytes) != record)
    write_record(permit, std::string(kMarkerDir) + "/" + kBaseRecordFile, record);
}

// The pristine tree of the base record `base` in the marker `marker` (none: no base yet).
fs::path pristine_of(const fs::path& marker, const std::optional<BaseInfo>& base) {
  if (base) {
    const fs::path tree = pristine_tree_of(marker, base->revision);
    if (is_marker_folder(marker / kPristineTreesDir) && is_marker_folder(tree)) return tree;
  }
  return marker / kPristineDir;
}

// The base `wc.base` put in place from `tree` (none: only where the marker already stands on
// that revision's tree, else false and nothing written): the tree of the revision already
// there mended in place (as `mend` tells where given), any other written anew and swapped in.
bool put_base(const WritePermit& permit, const WorkingCopy& wc, const SpecTree* tree, const PristineMend* mend) {
  const fs::path marker = wc.root / kMarkerDir;
  try {
    hv::core::create_folders_beneath(permit.root(), kMarkerDir);
    const std::optional<BaseInfo> was = read_base_record(marker);
    const fs::path current = pristine_of(marker, was);
    const bool in_place = was && was->revision == wc.base.revision && is_marker_folder(current);
    // (Without the tree, only a base that stays where it is.)
    if (!in_place && tree == nullptr) return false;
    // A record of a move that is over already must not count again once the base is back where
    // that move started.
    drop_move_records(marker, was, false);
    remove_leftovers(marker, current, false);
    if (in_place) {
      // The revision already there: its tree is mended in place, and the base record replaced
      // only when it changed (the change set).
      mend_base(permit, marker, current, wc.base, tree, mend);
    } else {
      const fs::path next = pristine_tree_of(marker, wc.base.revision);
      write_new_tree(permit, next, *tree);
      // The caches vouch for the old tree: they go before the record that leaves it.
      drop_base_caches(marker);
      hv::core::test_hold_point("pristine-tree-written");
      // The new base is in place from here on.
      write_record(permit, std::string(kMarkerDir) + "/" + kBaseRecordFile, base_info_text(wc.base));
      hv::core::test_hold_point("base-record-replaced");
    }
    drop_move_records(marker, wc.base, true);
  } catch (const hv::Error& e) {
    throw hv::with_context("the base r" + std::to_string(wc.base.revision) +
                               " could not be put in place; run the command again once that is mended",
                           e);
  }
  remove_leftovers(marker, pristine_of(marker, wc.base), true);
  return true;
}

}  // namespace

void refuse_marker_link(const fs::path& path) {
  throw MarkerLinkError(hv::core::path_text(path) +
                  " is a symbolic link; move it aside (a working copy's records are never read or written "
                  "through a link)");
}

std::optional<std::string> read_marker_record(const fs::path& marker, const char* name, std::size_t max_bytes) {
  for (const fs::path& path : {marker, marker / name}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) refuse_marker_link(path);
  }
  return hv::core::read_file_beneath(marker.parent_path(), marker.filename() / name, max_bytes, hv::core::Links::None);
}

void throw_unusable_record(const RecordWayOut& says, const std::string& why) {
  throw hv::Error(says.what + " (" + why + "); " + says.way_out);
}

bool holds_record(int root_fd, const char* name) {
  const std::string dir(name);
  return is_regular_at(root_fd, dir + "/" + kBaseRecordFile) || is_regular_at(root_fd, dir + "/" + kPullRecordFile);
}

bool make_marker(const fs::path& root, int root_fd) {
  if (::mkdirat(root_fd, kMarkerDir, 0777) != 0) {
    if (errno == EEXIST) return false;
    fail(root / kMarkerDir, errno);
  }
  struct stat root_st {};
  if (::fstat(root_fd, &root_st) != 0) return true;
  // Made by this process: given to the root's owner where the process may.
  if (const std::optional<hv::core::OwnerIds> ids = hv::core::ids_to_give(root_st))
    hv::core::give_owner_or_group_at(root_fd, kMarkerDir, *ids);
  return true;
}

fs::path marker_in_use(const fs::path& root) {
  const fs::path marker = root / kMarkerDir;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) == 0 || errno != ENOENT) return marker;
  const hv::core::UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return marker;
  const char* survivor = stopped_swap_survivor(root_fd.get());
  return survivor != nullptr ? root / survivor : marker;
}

void finish_marker_swap(const fs::path& root, int root_fd) {
  struct stat st {};
  if (::fstatat(root_fd, kMarkerDir, &st, AT_SYMLINK_NOFOLLOW) == 0) return;  // in place already
  const char* from = stopped_swap_survivor(root_fd);
  if (from == nullptr) return;
  if (::renameat(root_fd, from, root_fd, kMarkerDir) != 0) {
    if (errno == ENOENT) return;  // finished meanwhile
    // A folder an overlay's lower layer holds cannot be renamed: the marker is copied.
    if (errno != EXDEV) throw marker_not_put_back(root, from, "renaming it: " + hv::os_error_text(errno));
    copy_marker_beside(root, root_fd, from);
  }
  if (from == kStagedMarkerDir) remove_tree_quietly(root / kOldMarkerDir);
}

fs::path pristine_tree_of(const fs::path& marker, std::int64_t revision) {
  return marker / kPristineTreesDir / ("r" + std::to_string(revision));
}

fs::path pristine_dir(const WorkingCopy& wc) {
  const fs::path marker = marker_in_use(wc.root);
  // (An interrupted first pull has no base record yet, so no pristine tree.)
  if (wc.pull && wc.pull->first) return marker / kPristineDir;
  return pristine_of(marker, wc.base);
}

fs::path pristine_dir_at(const fs::path& root) {
  const fs::path marker = marker_in_use(root);
  return pristine_of(marker, read_base_record(marker));
}

void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree) {
  write_base_tree_and_info(permit, wc, tree, nullptr);
}

void write_base_tree_and_info(const WritePermit& permit, const WorkingCopy& wc, const SpecTree& tree,
                              const PristineMend* mend) {
  put_base(permit, wc, &tree, mend);
}

bool keep_base_tree(const WritePermit& permit, const WorkingCopy& wc) {
  static const PristineMend nothing;
  return put_base(permit, wc, nullptr, &nothing);
}

}  // namespace hv::cmd

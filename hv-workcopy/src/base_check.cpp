// The base a working file is judged against, and the pristine texts checked against it.
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/base_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hv/cmd/workcopy/archive.hpp"
#include "hv/cmd/workcopy/checked_files.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/io.hpp"
#include "hv/cmd/workcopy/seen_files.hpp"
#include "base_digests.hpp"
#include "cache_file.hpp"
#include "marker_records.hpp"
#include "marker_swap.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

// Holds the base in one of two forms, and the accessors below choose by whether `view` is set: the
// parsed record, or entries built from the tree itself. With neither filled, as during an
// interrupted first pull, the base has size 0.
struct RecordedBase::Impl {
  // The record, looked at in place.
  std::unique_ptr<CacheFileBytes> file;
  // Parsed from the bytes of `file`, so it is declared after it: members are destroyed in reverse
  // order, and the view goes before the bytes do.
  std::optional<BaseDigestsView> view;
  // Else the pristine tree as it stands, read whole.
  struct Entry {
    // The views here are taken from what `read` holds, so `read` must not be changed or dropped
    // while the entries are in use.
    std::string_view path;
    std::string_view raw_path;
    std::string_view text;
    hv::core::Sha256Digest digest{};
  };
  SpecTreeRead read;
  std::vector<Entry> entries;
  // The pristine tree.
  fs::path pristine;

  // Reads the pristine tree `dir` whole as the record.
  void take_tree(const fs::path& dir) {
    read = read_spec_tree(dir, false, false);
    entries.reserve(read.files.size());
    for (const SpecTreeRead::File& f : read.files) entries.push_back(Entry{f.seen.path, f.seen.raw_path, f.text});
    // Of two names that read as one path, the first met stands, as in walk_spec_files.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    // std::unique keeps the first of each run of equal paths, which after the stable sort is the
    // first met. It leaves the paths strictly ascending, as the binary search in find() and the
    // merge in pair_up() need.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.path == b.path; }),
                  entries.end());
    // Digests come back by position, so the texts are gathered after sorting and removing doubles;
    // the entries must not be reordered before the digests are copied in.
    std::vector<std::string_view> texts;
    texts.reserve(entries.size());
    for (const Entry& e : entries) texts.push_back(e.text);
    const std::vector<hv::core::Sha256Digest> digests = digests_of(texts);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].digest = digests[i];
  }
};

RecordedBase::RecordedBase() : impl_(std::make_unique<Impl>()) {}

// Gives a base only when the record parses and is of the very revision the working copy stands on;
// a record of r6 under a base of r7 yields nothing. The pristine tree is not read here, so a
// caller can ask without paying for the fallback.
std::optional<RecordedBase> RecordedBase::if_recorded(const WorkingCopy& wc) {
  RecordedBase out;
  if (wc.pull && wc.pull->first) return std::nullopt;
  out.impl_->pristine = pristine_dir(wc);
  out.impl_->file = std::make_unique<CacheFileBytes>(marker_in_use(wc.root) / kBaseDigestsFile);
  out.impl_->view = BaseDigestsView::parse(out.impl_->file->bytes());
  if (!out.impl_->view || out.impl_->view->revision != wc.base.revision) return std::nullopt;
  return out;
}

// Ends in one of three states: empty for an interrupted first pull, backed by the record, or
// backed by the tree read whole. recorded() is false for both the first and the last.
RecordedBase::RecordedBase(const WorkingCopy& wc) : impl_(std::make_unique<Impl>()) {
  // (An interrupted first pull has no base yet.)
  if (wc.pull && wc.pull->first) return;
  if (std::optional<RecordedBase> recorded = if_recorded(wc)) {
    impl_ = std::move(recorded->impl_);
    return;
  }
  // From here on the tree is its own reference: the digests are computed from the files as found,
  // which is why the checks below return early when recorded() is false.
  impl_->take_tree(pristine_dir(wc));
}

// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from base has a null `impl_`, and its accessors must not be called.
RecordedBase::~RecordedBase() = default;
RecordedBase::RecordedBase(RecordedBase&&) noexcept = default;
RecordedBase& RecordedBase::operator=(RecordedBase&&) noexcept = default;

bool RecordedBase::recorded() const { return impl_->view.has_value(); }

std::size_t RecordedBase::size() const { return impl_->view ? impl_->view->size() : impl_->entries.size(); }

std::string_view RecordedBase::path(std::size_t i) const {
  return impl_->view ? impl_->view->path(i) : impl_->entries[i].path;
}

std::string_view RecordedBase::raw_path(std::size_t i) const {
  return impl_->view ? impl_->view->raw_path(i) : impl_->entries[i].raw_path;
}

std::uint64_t RecordedBase::file_size(std::size_t i) const {
  return impl_->view ? impl_->view->file_size(i) : impl_->entries[i].text.size();
}

hv::core::Sha256Digest RecordedBase::digest(std::size_t i) const {
  if (!impl_->view) return impl_->entries[i].digest;
  hv::core::Sha256Digest out{};
  // The view hands out a pointer to the digest's raw bytes, so they are copied into an array of
  // the caller's own.
  std::memcpy(out.data(), impl_->view->digest(i), out.size());
  return out;
}

// Lower-bound search over strictly ascending paths. Among a, c, e, looking for d: mid 1 (c) is
// smaller, so lo = 2; mid 2 (e) is not, so hi = 2; path 2 is e, not d, and the result is npos.
// Looking for f ends with lo = 3, the size, hence the bound test before the last comparison.
std::size_t RecordedBase::find(std::string_view path) const {
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (this->path(mid) < path) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < size() && this->path(lo) == path ? lo : npos;
}

bool RecordedBase::holds(std::size_t i, std::uint64_t size, const hv::core::Sha256Digest& digest) const {
  // Sizes are compared first, as the cheaper test, and decide most plain differences without
  // touching the digests.
  if (file_size(i) != size) return false;
  if (!impl_->view) return impl_->entries[i].digest == digest;
  return std::memcmp(impl_->view->digest(i), digest.data(), digest.size()) == 0;
}

bool RecordedBase::holds(std::size_t i, std::string_view text) const {
  // The size test comes before the call so that a text of another length is not hashed at all.
  return file_size(i) == text.size() && holds(i, text.size(), hv::core::sha256(text));
}

// Accepts the text as it stands or, failing that, its canonical form. `load` is set only when the
// first test fails, so a caller that gets true may find it untouched, and one that gets false can
// reuse the loaded file.
bool RecordedBase::counts_as(std::size_t i, std::string_view text, std::optional<WorkingFileLoad>& load) const {
  if (holds(i, text)) return true;
  load = load_working_file(path(i), text);
  // A text without a canonical form cannot match by this second way and counts as changed.
  return load->canonical && holds(i, *load->canonical);
}

bool RecordedBase::counts_as(std::string_view path, std::string_view text) const {
  // A path the base does not have gives npos and counts as no match, whatever the text; `load`
  // serves this call alone.
  const std::size_t i = find(path);
  std::optional<WorkingFileLoad> load;
  return i != npos && counts_as(i, text, load);
}

// The record keeps sizes and digests but no texts, so there is something to return only when the
// tree was read whole. The view lasts no longer than this base's entries.
std::optional<std::string_view> RecordedBase::text_read(std::size_t i) const {
  if (impl_->view) return std::nullopt;
  return impl_->entries[i].text;
}

std::optional<std::pair<std::vector<SpecDirStat>, bool>> RecordedBase::unchanged_folders() const {
  // The folders recorded are compared with the pristine tree as it is now, with the record file's
  // own modification time as a further input. Nothing is returned for a base without a record.
  if (!impl_->view || !recorded_dirs_hold(*impl_->view, impl_->file->mtime_ns(), impl_->pristine)) return std::nullopt;
  return std::pair{impl_->view->dirs, impl_->view->written};
}

// `intact` is indexed like the base, so the same base must be passed as the check was made with;
// the paths come out in the base's order.
std::vector<std::string> PristineCheck::damaged(const RecordedBase& base) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < intact.size(); ++i) {
    if (intact[i] == 0) out.emplace_back(base.path(i));
  }
  return out;
}

// Strays and folders that could not be listed spoil the check even when each base file is intact.
// An empty `intact` passes, as all_of is true for no elements.
bool PristineCheck::whole() const {
  return strays.empty() && unlistable.empty() && std::all_of(intact.begin(), intact.end(), [](std::uint8_t x) { return x != 0; });
}

namespace {

// The files a walk of the pristine tree saw, in path order, each path once (the first met).
template <class Files>
std::vector<const typename Files::value_type*> in_path_order(const Files& files) {
  using File = typename Files::value_type;
  // Pointers into `files`, so that sorting moves no file records; the caller must keep `files`
  // alive and unchanged while it uses the result.
  std::vector<const File*> out;
  out.reserve(files.size());
  for (const File& f : files) out.push_back(&f);
  std::stable_sort(out.begin(), out.end(), [](const File* a, const File* b) { return a->seen.path < b->seen.path; });
  out.erase(std::unique(out.begin(), out.end(), [](const File* a, const File* b) { return a->seen.path == b->seen.path; }),
            out.end());
  return out;
}

// Goes through the base's files and the files a walk saw side by side, in path order: `both`
// for a path of both, `only_base` and `only_seen` for the others.
template <class Seen, class Both, class OnlyBase, class OnlySeen>
void pair_up(const RecordedBase& base, const std::vector<const Seen*>& seen, const Both& both,
             const OnlyBase& only_base, const OnlySeen& only_seen) {
  // A merge in one pass, with both sides strictly ascending. For base a, c and seen b, c, d: a is
  // only in the base; then b is passed as only seen and c pairs with c; d is left for the loop at
  // the end.
  std::size_t s = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (; s < seen.size() && seen[s]->seen.path < base.path(i); ++s) only_seen(*seen[s]);
    if (s < seen.size() && seen[s]->seen.path == base.path(i)) {
      both(i, *seen[s++]);
    } else {
      only_base(i);
    }
  }
  // Whatever sorts after the last base path is only seen; with an empty base that is the whole
  // walk.
  for (; s < seen.size(); ++s) only_seen(*seen[s]);
}

}  // namespace

// Walks the tree for stats first and reads only the files the record does not vouch for by those
// stats. Without a record every file is reported intact and `stats` stays empty.
PristineCheck check_pristine_tree(const WorkingCopy& wc, const RecordedBase& base) {
  PristineCheck out;
  // Files start as intact and are marked otherwise when missing from the walk or when their text
  // fails the digest.
  out.intact.assign(base.size(), 1);
  if (!base.recorded()) return out;
  out.stats.resize(base.size());
  const fs::path dir = pristine_dir(wc);
  const SpecTreeRead walk = stat_pristine_files(dir);
  out.unlistable = walk.unlistable;
  std::vector<std::size_t> read_of;
  std::vector<SpecFileSeen> to_read;
  pair_up(
      base, in_path_order(walk.files),
      [&](std::size_t i, const SpecTreeRead::File& f) {
        // Anything but a regular file keeps zero stats.
        if (f.seen.regular) out.stats[i] = PristineCheck::Stats{f.seen.inode, f.seen.mtime_ns, f.seen.ctime_ns};
        if (base.impl_->view->vouches(i, f.seen, base.impl_->file->mtime_ns())) return;
        // These two lists grow together: text k, read below, belongs to base file read_of[k].
        read_of.push_back(i);
        to_read.push_back(f.seen);
      },
      [&](std::size_t i) { out.intact[i] = 0; },
      [&](const SpecTreeRead::File& f) { out.strays.emplace_back(f.seen.path); });
  const std::vector<std::optional<std::string>> texts = read_pristine_files_if_there(dir, to_read);
  out.read = texts.size();
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // A file that gave no text counts as damaged, just like one whose text differs from the
    // record.
    out.intact[read_of[k]] = texts[k] && base.holds(read_of[k], *texts[k]) ? 1 : 0;
  }
  // (The stats of a file read count only as far as they did not move while it was read.)
  for (std::size_t k = 0; k < read_of.size(); ++k) {
    if (out.intact[read_of[k]] == 0) out.stats[read_of[k]] = {};
  }
  return out;
}

// Builds the same result from the record alone, without looking at the tree: intact here means
// assumed, not checked. The stats are those trusted_stats yields for the record file's
// modification time.
PristineCheck recorded_pristine_check(const RecordedBase& base) {
  PristineCheck out;
  out.intact.assign(base.size(), 1);
  if (!base.recorded()) return out;
  out.stats.resize(base.size());
  const std::int64_t file_mtime_ns = base.impl_->file->mtime_ns();
  for (std::size_t i = 0; i < base.size(); ++i) {
    const BaseDigest recorded = base.impl_->view->trusted_stats(i, file_mtime_ns);
    out.stats[i] = PristineCheck::Stats{recorded.inode, recorded.mtime_ns, recorded.ctime_ns};
  }
  return out;
}

// Writes the record anew with the same paths and digests but the stats just seen, so that later
// checks can vouch by them. `check_start_ns` must be taken before the check's walk began, since
// folders are judged settled against it.
void record_pristine_check(const WritePermit& permit, const RecordedBase& base, const PristineCheck& check,
                           std::int64_t check_start_ns) {
  // The size test turns away a check that gathered no stats, such as the one
  // read_checked_base_tree makes for a base with files.
  if (!base.recorded() || !check.whole() || check.stats.size() != base.size()) return;
  try {
    std::vector<BaseDigest> files;
    std::vector<PristineFileFacts> facts;
    files.reserve(base.size());
    facts.reserve(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
      const PristineCheck::Stats& seen = check.stats[i];
      files.push_back(BaseDigest{base.path(i), base.raw_path(i), base.file_size(i), base.digest(i), seen.inode,
                                 seen.mtime_ns, seen.ctime_ns});
      facts.push_back(PristineFileFacts{base.path(i), base.file_size(i), files.back().digest});
    }
    const fs::path root = permit.folder_path();
    std::vector<SpecDirStat> dirs = pristine_dirs_now(root / kMarkerDir, pristine_dir_at(root), facts);
    // (Folders that had not settled when the check began are not vouched for: the next status
    // reads the tree.)
    for (const SpecDirStat& d : dirs) {
      if (!settled(d.mtime_ns, d.ctime_ns, check_start_ns)) {
        // One unsettled folder empties the whole list: the folders are recorded all together or
        // not at all.
        dirs.clear();
        break;
      }
    }
    replace_cache_file(permit, kBaseDigestsFile,
                       base_digests_bytes(base.impl_->view->revision, check_start_ns, false, dirs, files));
  } catch (const std::exception&) {
    // Only an accelerator.
  }
}

// Result k belongs to which[k]. An empty result means the file gave no text or does not match the
// record; the two cases are not told apart.
std::vector<std::optional<std::string>> read_checked_base_files(const WorkingCopy& wc, const RecordedBase& base,
                                                                const std::vector<std::size_t>& which) {
  std::vector<std::optional<std::string>> out;
  out.reserve(which.size());
  if (!base.recorded()) {
    // Dereferencing is sound because text_read is empty only for a recorded base.
    for (const std::size_t i : which) out.emplace_back(*base.text_read(i));
    return out;
  }
  std::vector<SpecFileSeen> files;
  files.reserve(which.size());
  for (const std::size_t i : which) {
    // Only the two names are known here; the file has not been looked at, so its stats keep their
    // defaults.
    SpecFileSeen f;
    f.path = base.path(i);
    f.raw_path = base.raw_path(i);
    files.push_back(f);
  }
  out = read_pristine_files_if_there(pristine_dir(wc), files);
  for (std::size_t k = 0; k < which.size(); ++k) {
    if (out[k] && !base.holds(which[k], *out[k])) out[k].reset();
  }
  return out;
}

// Reads and hashes every base file found, taking no stats on trust. Intact texts go into `texts`;
// missing and differing files end up in `damaged`, and files unknown to the base are listed as
// strays without counting as damage.
CheckedBaseTree read_checked_base_tree(const WorkingCopy& wc, const RecordedBase& base) {
  CheckedBaseTree out;
  out.check.intact.assign(base.size(), 1);
  if (!base.recorded()) {
    for (std::size_t i = 0; i < base.size(); ++i)
      out.texts.emplace_hint(out.texts.end(), base.path(i), *base.text_read(i));
    return out;
  }
  const SpecTreeRead walk = read_spec_tree(pristine_dir(wc), false, false);
  std::vector<std::size_t> of;
  std::vector<std::string_view> texts;
  pair_up(
      base, in_path_order(walk.files),
      [&](std::size_t i, const SpecTreeRead::File& f) {
        // `of` and `texts` run in parallel, and the texts are views into `walk`, which has to live
        // until they are copied into the tree.
        of.push_back(i);
        texts.push_back(f.text);
      },
      [&](std::size_t i) { out.check.intact[i] = 0; },
      [&](const SpecTreeRead::File& f) { out.check.strays.emplace_back(f.seen.path); });
  const std::vector<hv::core::Sha256Digest> digests = digests_of(texts);
  for (std::size_t k = 0; k < of.size(); ++k) {
    if (base.holds(of[k], texts[k].size(), digests[k])) {
      // pair_up visits the base in ascending order, so each path belongs at the end of the tree
      // and the hint saves the search.
      out.texts.emplace_hint(out.texts.end(), base.path(of[k]), texts[k]);
    } else {
      out.check.intact[of[k]] = 0;
    }
  }
  out.damaged = out.check.damaged(base);
  return out;
}

CheckedBaseTree read_checked_base_tree(const WorkingCopy& wc) { return read_checked_base_tree(wc, RecordedBase(wc)); }

std::string pristine_damage_text(const WorkingCopy& wc, const std::vector<std::string>& paths) {
  return std::to_string(paths.size()) + " file(s) of the pristine tree " + hv::core::path_text(pristine_dir(wc)) +
         " do not match r" + std::to_string(wc.base.revision) + " as recorded: " + some_paths(paths);
}

std::string unverified_base_text(const WorkingCopy& wc) {
  return "the base r" + std::to_string(wc.base.revision) + " cannot be verified: the working copy holds no record of " +
         "its files' digests (" + hv::core::path_text(wc.root / kMarkerDir / kBaseDigestsFile) +
         "), so the pristine tree " + hv::core::path_text(pristine_dir(wc)) +
         " is taken as it stands; run `halvornctl spec pull` to check it against the platform";
}

// Returns nothing when the record fits the base or no base exists yet; otherwise the end of a
// sentence about the record, such as "is r6's" when the base is r7.
std::optional<std::string> base_record_fault(const WorkingCopy& wc) {
  if (wc.pull && wc.pull->first) return std::nullopt;
  const CacheFileBytes file(marker_in_use(wc.root) / kBaseDigestsFile);
  const std::optional<BaseDigestsView> view = BaseDigestsView::parse(file.bytes());
  if (view && view->revision == wc.base.revision) return std::nullopt;
  if (view) return "is r" + std::to_string(view->revision) + "'s";
  // Only "does not exist" makes it missing; a record there that cannot be read is damaged.
  struct stat st {};
  // lstat does not follow links, so a symbolic link to nowhere counts as present and is called
  // damaged. errno is looked at only once lstat has failed.
  const bool absent = ::lstat((marker_in_use(wc.root) / kBaseDigestsFile).c_str(), &st) != 0 &&
                      (errno == ENOENT || errno == ENOTDIR);
  return absent ? "is missing" : "is damaged";
}

// Compares position by position, which works because the archive's digests are also in path order
// with one entry for each path. Base a, b against archive a, c has equal sizes but differs at
// index 1. A base without a record always counts as disagreeing.
bool record_disagrees(const RecordedBase& base, const ArchiveDigests& archive) {
  if (!base.recorded() || base.size() != archive.size()) return true;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base.path(i) != archive.path(i) || !base.holds(i, archive.file_size(i), archive.digest(i))) return true;
  }
  return false;
}

// Records what the archive says, not what is on disk: raw paths, file stats and folders are left
// empty and the check time is 0, as nothing in the pristine tree was looked at.
void rebuild_base_record(const WritePermit& permit, const WorkingCopy& wc, const ArchiveDigests& archive) {
  std::vector<BaseDigest> files;
  files.reserve(archive.size());
  for (std::size_t i = 0; i < archive.size(); ++i)
    files.push_back(BaseDigest{archive.path(i), {}, archive.file_size(i), archive.digest(i)});
  // Dropping comes before writing, so that it cannot act on the new record.
  drop_base_caches(permit);
  replace_cache_file(permit, kBaseDigestsFile, base_digests_bytes(wc.base.revision, 0, false, {}, files));
}

// Gives the whole tree or throws: one missing or differing file is enough. Strays do not stop it,
// and without a record there is no damage to find.
SpecTree read_base_tree(const WorkingCopy& wc) {
  CheckedBaseTree base = read_checked_base_tree(wc);
  if (!base.damaged.empty())
    throw hv::Error(pristine_damage_text(wc, base.damaged) + "; run `halvornctl spec pull` to put them right");
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return; without it the whole tree would be copied.
  return std::move(base.texts);
}

}  // namespace hv::cmd

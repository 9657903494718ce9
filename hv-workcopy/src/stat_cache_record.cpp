// What a command that wrote the working copy leaves in the stat cache: a new cache after it
// wrote the pristine tree and working files (pull, rebase), or the records of the files it
// wrote or removed one by one (restore, import) amended.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "base_digests.hpp"
#include "marker_records.hpp"
#include "stat_cache_amends.hpp"
#include "stat_cache_trust.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

using Outcome = StatCacheEntry::Outcome;

StatCacheRecord::StatCacheRecord(const WorkingCopy& wc, const StatusOptions& options)
    : wc_(wc),
      started_ns_(start_of(options)),
      producer_(producer_of(options)) {}

void StatCacheRecord::written(std::string path, const WrittenStamp& stamp, Outcome outcome) {
  const std::string& kept = written_paths_.emplace_back(std::move(path));
  told_.push_back(Told{seen_as_written(kept, stamp), outcome, stamp.device});
}

void StatCacheRecord::read(const SpecFileSeen& seen, Outcome outcome) {
  if (!seen.regular) return;  // no record: the next status looks at it
  told_.push_back(Told{seen, outcome, std::nullopt});
}

namespace {

// The order of `told` by path, of a path told twice the first first: the files come in runs
// already in order (those written, then those read), which are merged.
template <class Told>
std::vector<std::size_t> path_order(const std::vector<Told>& told) {
  std::vector<std::size_t> order(told.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto by_path = [&](std::size_t a, std::size_t b) { return told[a].seen.path < told[b].seen.path; };
  auto run_end = std::is_sorted_until(order.begin(), order.end(), by_path);
  while (run_end != order.end()) {
    const auto next_end = std::is_sorted_until(run_end, order.end(), by_path);
    std::inplace_merge(order.begin(), run_end, next_end, by_path);
    run_end = next_end;
  }
  return order;
}

// The records in path order, the working files told and the pristine tree's met side by side
// (of a path told twice, the first stands); those written on `device` (the cache's own) were
// written by this program.
template <class Told>
Records merged_records(const std::vector<Told>& told_files, const std::vector<PristineFileFacts>& pristine,
                       dev_t device) {
  const std::vector<std::size_t> order = path_order(told_files);
  Records records;
  records.reserve(told_files.size() + pristine.size());
  auto base = pristine.begin();
  std::string_view told;
  auto untold_until = [&](std::string_view path) {
    for (; base != pristine.end() && base->path < path; ++base) {
      if (base->path != told) records.push_back(RecordOut{base->path, {}, kInBase});
    }
  };
  for (const std::size_t i : order) {
    const Told& t = told_files[i];
    untold_until(t.seen.path);
    // Written to another file system than the cache's: its clock cannot vouch for them.
    const bool written = t.written_on && *t.written_on == static_cast<std::uint64_t>(device);
    RecordOut r = seen_record(t.seen, static_cast<std::uint8_t>(kInWorking | (written ? kWritten : 0)), t.outcome);
    told = r.path;
    // The outcome holds against the pristine tree only.
    if (base != pristine.end() && base->path == r.path) {
      r.flags |= kInBase;
    } else {
      r.outcome = StatCacheEntry::Outcome::Unknown;
    }
    records.push_back(r);
  }
  for (; base != pristine.end(); ++base) {
    if (base->path != told) records.push_back(RecordOut{base->path, {}, kInBase});
  }
  return records;
}

}  // namespace

void StatCacheRecord::replace(const WritePermit& permit, const SpecTree& pristine,
                              const std::vector<hv::core::Sha256Digest>* digests) {
  std::vector<hv::core::Sha256Digest> own;
  const std::vector<hv::core::Sha256Digest>& of_texts = tree_digests(pristine, digests, own);
  std::vector<PristineFileFacts> facts;
  facts.reserve(pristine.size());
  for (const auto& [path, text] : pristine) facts.push_back({path, text.size(), of_texts[facts.size()]});
  replace(permit, facts);
}

void StatCacheRecord::replace(const WritePermit& permit, const std::vector<PristineFileFacts>& pristine) {
  try {
    // The marker the lock was taken in, read and written beneath the folder it holds.
    const fs::path root = permit.folder_path();
    const fs::path marker = root / kMarkerDir;
    struct stat marker_st {};
    if (::stat(marker.c_str(), &marker_st) != 0) return;
    const std::optional<BaseInfo> base = read_base_record(marker);
    if (!base) return;
    const fs::path pristine_dir = pristine_dir_at(root);
    // The pristine tree's folders and files are looked at while the records are put in order;
    // then the two caches are made and written side by side.
    // (No folders when the pristine tree cannot be vouched for: the next status reads it.)
    std::vector<SpecDirStat> dirs;
    std::vector<BaseDigest> files;
    Records records;
    run_beside(
        [&] {
          dirs = pristine_dirs_now(marker, pristine_dir, pristine);
          files = pristine_files_now(pristine_dir, pristine);
        },
        [&] { records = merged_records(told_, pristine, marker_st.st_dev); });
    run_beside(
        // The base's own record of its digests, put in place with it, again with every
        // pristine file's stats: this command has just written or checked each of them.
        [&] { replace_cache_file(permit, kBaseDigestsFile, base_digests_bytes(base->revision, started_ns_, true, dirs, files)); },
        [&] {
          if (!dirs.empty())
            replace_cache_file(permit, kStatCacheFile, cache_bytes(started_ns_, producer_, dirs, true, records));
        });
  } catch (const std::exception&) {
    // Only an accelerator.
  }
}

namespace {

// The outcomes of the written files the base holds, by its record of digests: no pristine file
// is read.
std::map<std::size_t, Outcome> outcomes_of_written(const CacheView& cache, const RecordedBase& base,
                                                   const std::vector<WorkingFileNote>& notes,
                                                   const std::map<std::string_view, std::size_t>& last) {
  std::map<std::size_t, Outcome> out;
  for (const auto& [path, i] : last) {
    const std::size_t at = cache.find(path);
    const std::size_t b = base.find(path);
    if (!notes[i].stamp || !notes[i].text || at == CacheView::npos || (cache.flags(at) & kInBase) == 0 ||
        b == RecordedBase::npos)
      continue;
    std::optional<WorkingFileLoad> load;
    out.emplace(i, base.counts_as(b, *notes[i].text, load) ? Outcome::Same : Outcome::Changed);
  }
  return out;
}

}  // namespace

void record_working_files(const WritePermit& permit, const WorkingCopy& locked,
                          const std::vector<WorkingFileNote>& notes, const StatusOptions& options) {
  if (notes.empty()) return;
  try {
    // The working copy the lock was taken in, read beneath the folder it holds.
    WorkingCopy wc = locked;
    wc.root = permit.folder_path();
    const fs::path marker = wc.root / kMarkerDir;
    const fs::path cache_path = marker / kStatCacheFile;
    const CacheFileBytes file(cache_path);
    const CacheFileBytes amends(marker / kStatCacheAmendsFile);
    const std::optional<CacheView> cache = trusted_cache(wc, file, &amends, producer_of(options));
    // A cache it cannot trust, or one of a base without its record, is left alone: the next
    // status makes a new one.
    const std::optional<RecordedBase> base = RecordedBase::if_recorded(wc);
    if (!cache || !base) return;
    // The last note of a path stands.
    std::map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < notes.size(); ++i) last.insert_or_assign(notes[i].path, i);
    const std::map<std::size_t, Outcome> outcomes = outcomes_of_written(*cache, *base, notes, last);
    struct stat marker_st {};
    const bool marker_seen = ::stat(marker.c_str(), &marker_st) == 0;

    // The records of the notes, then those carried over: of the amendments alone where they
    // are still worth keeping (the cache stays as it is), else of the whole cache, written again.
    Records records;
    for (const auto& [path, i] : last) {
      const WorkingFileNote& n = notes[i];
      const std::size_t at = cache->find(path);
      const bool in_base = at != CacheView::npos && (cache->flags(at) & kInBase) != 0;
      if (n.stamp && n.text) {
        const auto outcome = outcomes.find(i);
        const bool same_device = marker_seen && static_cast<std::uint64_t>(marker_st.st_dev) == n.stamp->device;
        const auto flags =
            static_cast<std::uint8_t>((in_base ? kInBase : 0) | kInWorking | (same_device ? kWritten : 0));
        records.push_back(seen_record(seen_as_written(n.path, *n.stamp), flags,
                                      outcome == outcomes.end() ? Outcome::Unknown : outcome->second));
      } else if (at != CacheView::npos) {
        // (A removed file the base lacks: a record of neither tree, in place of the one before.)
        records.push_back(RecordOut{cache->path(at), cache->raw_path(at), in_base ? kInBase : std::uint8_t{0}});
      }
    }
    const std::size_t cached = cache->size() - cache->amended_size();
    const bool amend = amends_worth_keeping(records.size() + cache->amended_size(), cached);
    for (std::size_t r = amend ? cached : 0; r < cache->size(); ++r) {
      if (cache->stands(r) && !last.contains(cache->path(r))) records.push_back(carried_over(*cache, r));
    }
    if (amend) {
      replace_cache_file(permit, kStatCacheAmendsFile,
                         amends_bytes(file, cache->written_from_ns, cache->producer, records));
      return;
    }
    replace_cache_file(permit, kStatCacheFile, cache_bytes(cache->written_from_ns, cache->producer, cache->base_dirs,
                                                         cache->base_written, records));
  } catch (const std::exception&) {
    // Only an accelerator.
  }
}

}  // namespace hv::cmd

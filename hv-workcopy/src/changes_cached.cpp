// The changes of the working copy through a stat cache this program can trust.
#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "change_strategies.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "stat_cache_trust.hpp"

namespace hv::cmd {

namespace {

using Outcome = StatCacheEntry::Outcome;
constexpr std::size_t npos = CacheView::npos;

// One run through a trusted cache.
class CachedRun {
 public:
  CachedRun(const ChangesRun& run, const CacheView& known)
      : run_(run), known_(known), seen_(std::make_unique<std::atomic<std::uint8_t>[]>(known.size())) {}

  // False, with nothing handed over, where a file must be compared with its base and the base
  // has no record of its digests to be compared with.
  bool visit(ChangeVisitor& visitor) {
    look_at_working_tree();
    find_what_is_known();
    if (comparing_ || !base_wanted_.empty()) {
      base_ = RecordedBase::if_recorded(run_.wc);
      if (!base_) return false;
    }
    read_base_texts();
    hand_over(visitor);
    tell_seen(visitor);
    if (worth_writing()) write_cache();
    return true;
  }

 private:
  // A kept working file, or a path of the pristine tree that the working tree lacks.
  struct Item {
    std::string_view path;
    std::size_t kept = npos;
    std::size_t deleted = npos;
  };

  bool seen(std::size_t r) const { return seen_[r].load(std::memory_order_relaxed) != 0; }
  bool in_base(std::size_t r) const { return r != npos && (known_.flags(r) & kInBase) != 0; }

  // The working tree: a file the cache vouches for as having the base text is only counted as
  // seen; every other one is kept, to be read.
  void look_at_working_tree() {
    const SpecTreeRead working = stat_spec_files(run_.wc.root, [&](const SpecFileSeen& f) {
      const std::size_t r = known_.find(f.path);
      if (r == npos) return true;
      seen_[r].store(1, std::memory_order_relaxed);
      return !(known_.outcome(r) == Outcome::Same && in_base(r) && vouches(known_, r, f));
    });
    // (The paths stay where the walk keeps them.)
    working_storage_ = working.storage_;
    kept_.reserve(working.files.size());
    for (const SpecTreeRead::File& f : working.files) kept_.push_back(f.seen);
  }

  // What is known of each kept file (its record, and the outcome the record vouches for), the
  // paths of the base the working tree lacks, and which base texts are wanted (a comparison
  // needs none: it is by the base's digests).
  void find_what_is_known() {
    record_of_.resize(kept_.size());
    outcomes_.assign(kept_.size(), Outcome::Unknown);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::size_t r = known_.find(kept_[i].path);
      record_of_[i] = r;
      if (!in_base(r)) continue;
      if (vouches(known_, r, kept_[i])) outcomes_[i] = known_.outcome(r);
      if (outcomes_[i] == Outcome::Unknown) comparing_ = true;
      if (run_.options.base_texts) want_base(r);
    }
    for (std::size_t r = 0; r < known_.size(); ++r) {
      // (A record that another of the same path shadows is never looked up, so never seen.)
      if (in_base(r) && !seen(r) && known_.find(known_.path(r)) == r) {
        deleted_.push_back(r);
        if (run_.options.base_texts) want_base(r);
      }
    }
  }

  void want_base(std::size_t r) {
    if (!base_texts_.emplace(r, std::nullopt).second) return;
    SpecFileSeen f;
    f.path = known_.path(r);
    f.raw_path = known_.raw_path(r);
    base_wanted_.push_back(f);
    base_wanted_records_.push_back(r);
  }

  // The base texts first, as working_copy_status reads the base first: each checked against its
  // digest (none where the pristine file does not hold it).
  void read_base_texts() {
    if (base_wanted_.empty()) return;
    std::vector<std::size_t> which;
    std::vector<std::size_t> of;
    for (std::size_t k = 0; k < base_wanted_.size(); ++k) {
      const std::size_t b = base_->find(base_wanted_[k].path);
      if (b == RecordedBase::npos) continue;
      which.push_back(b);
      of.push_back(base_wanted_records_[k]);
    }
    std::vector<std::optional<std::string>> texts = read_checked_base_files(run_.wc, *base_, which);
    for (std::size_t k = 0; k < texts.size(); ++k) base_texts_[of[k]] = std::move(texts[k]);
  }

  std::optional<std::string_view> base_text(std::size_t r) const {
    if (!run_.options.base_texts) return std::nullopt;
    const std::optional<std::string>& text = base_texts_.at(r);
    if (!text) return std::nullopt;
    return std::string_view(*text);
  }
  // Whether the base text of record `r` was wanted and the pristine tree does not hold it.
  bool base_damaged(std::size_t r) const { return run_.options.base_texts && !base_texts_.at(r); }

  // The kept files and the deleted ones, in path order.
  std::vector<Item> items_in_path_order() const {
    std::vector<Item> items;
    items.reserve(kept_.size() + deleted_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) items.push_back({kept_[i].path, i, npos});
    for (std::size_t r : deleted_) items.push_back({known_.path(r), npos, r});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    return items;
  }

  // Hands the changes over in path order, the kept files read a batch at a time, so that only
  // the texts of one batch are held at once.
  void hand_over(ChangeVisitor& visitor) {
    const std::vector<Item> items = items_in_path_order();
    std::uint64_t text_bytes = 0;
    for (const SpecFileSeen& f : kept_) text_bytes += f.size;
    visitor.expect(text_bytes);

    constexpr std::size_t kBatchFiles = 1024;
    constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;
    // The memory of one batch is kept for the next rather than handed back to the system after
    // each and asked for again, a page fault at a time.
#if defined(__GLIBC__)
    if (items.size() > kBatchFiles) ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    std::string_view last;
    bool any = false;
    for (std::size_t from = 0; from < items.size();) {
      std::size_t to = from;
      std::uint64_t bytes = 0;
      std::vector<SpecFileSeen> batch;
      for (; to < items.size() && batch.size() < kBatchFiles && bytes < kBatchBytes; ++to) {
        if (items[to].kept == npos) continue;
        batch.push_back(kept_[items[to].kept]);
        bytes += kept_[items[to].kept].size;
      }
      std::vector<std::string> texts = read_seen_files(run_.wc.root, batch);
      std::size_t next_text = 0;
      for (std::size_t k = from; k < to; ++k) {
        const Item& item = items[k];
        const bool repeated = any && item.path == last;
        last = item.path;
        any = true;
        if (item.deleted != npos) {
          ChangeSeen change{item.path, std::nullopt, true, base_text(item.deleted), nullptr,
                            base_damaged(item.deleted)};
          if (!repeated) visitor.change(change);
          continue;
        }
        hand_over_kept(item, texts[next_text++], repeated, visitor);
      }
      from = to;
    }
  }

  // A kept file with its text: compared with its base text unless its record vouched for the
  // outcome, and handed over when it changed.
  void hand_over_kept(const Item& item, const std::string& text, bool repeated, ChangeVisitor& visitor) {
    const std::size_t i = item.kept;
    const std::size_t r = record_of_[i];
    const bool base = in_base(r);
    std::optional<WorkingFileLoad> load;
    if (base && outcomes_[i] == Outcome::Unknown) {
      const std::size_t b = base_->find(kept_[i].path);
      outcomes_[i] = b != RecordedBase::npos && base_->counts_as(b, text, load) ? Outcome::Same : Outcome::Changed;
    }
    if ((base && outcomes_[i] == Outcome::Same) || repeated) return;
    ChangeSeen change{item.path, std::string_view(text), base, base ? base_text(r) : std::nullopt,
                      load ? &*load : nullptr, base && base_damaged(r)};
    visitor.change(change);
  }

  // The files read, with the stats taken before; the others as the records that vouched for
  // them hold them.
  void tell_seen(ChangeVisitor& visitor) const {
    std::vector<std::uint8_t> read(known_.size(), 0);
    visitor.expect_seen(kept_.size() + known_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (record_of_[i] != npos) read[record_of_[i]] = 1;
      visitor.seen(kept_[i]);
    }
    for (std::size_t r = 0; r < known_.size(); ++r) {
      if (!seen(r) || read[r] != 0) continue;
      SpecFileSeen f;
      f.path = known_.path(r);
      f.raw_path = known_.raw_path(r);
      f.regular = true;
      f.size = known_.file_size(r);
      f.inode = known_.inode(r);
      f.mtime_ns = known_.mtime_ns(r);
      f.ctime_ns = known_.ctime_ns(r);
      visitor.seen(f);
    }
  }

  // The cache is written only when it would tell a later run something this one did not
  // know: a settled file it could not vouch for, or a file gone. A racy file would not be
  // trusted from it anyway.
  bool worth_writing() const {
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::size_t r = record_of_[i];
      if ((r == npos || !vouches(known_, r, kept_[i])) && settled(kept_[i].mtime_ns, kept_[i].ctime_ns, run_.now))
        return true;
    }
    for (std::size_t r = 0; r < known_.size(); ++r) {
      if ((known_.flags(r) & kInWorking) != 0 && !seen(r) && known_.stands(r)) return true;
    }
    return false;
  }

  void write_cache() const {
    std::vector<std::size_t> kept_of(known_.size(), npos);
    Records records;
    records.reserve(known_.size() + kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::size_t r = record_of_[i];
      if (r == npos) {
        records.push_back(seen_record(kept_[i], kInWorking, outcomes_[i]));
      } else if (kept_of[r] == npos) {
        kept_of[r] = i;
      }
    }
    for (std::size_t r = 0; r < known_.size(); ++r) {
      // (A record that another of its path stands in place of is written no more.)
      if (!known_.stands(r)) continue;
      const std::uint8_t in_base = known_.flags(r) & kInBase;
      if (kept_of[r] != npos) {
        records.push_back(seen_record(kept_[kept_of[r]], in_base | kInWorking, outcomes_[kept_of[r]]));
      } else if (seen(r)) {
        records.push_back(carried_over(known_, r));  // vouched for: as it was
      } else if (in_base != 0) {
        records.push_back(RecordOut{known_.path(r), known_.raw_path(r), kInBase});
      }
    }
    // Only an accelerator: a working copy that cannot take it still answers.
    replace_cache_file(run_.wc.root / kMarkerDir / kStatCacheFile,
                       cache_bytes(run_.now, run_.producer, known_.base_dirs, known_.base_written, records));
  }

  const ChangesRun& run_;
  const CacheView& known_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> seen_;
  std::shared_ptr<const void> working_storage_;
  std::vector<SpecFileSeen> kept_;
  std::vector<std::size_t> record_of_;
  std::vector<Outcome> outcomes_;
  std::optional<RecordedBase> base_;
  bool comparing_ = false;
  std::unordered_map<std::size_t, std::optional<std::string>> base_texts_;
  std::vector<SpecFileSeen> base_wanted_;
  std::vector<std::size_t> base_wanted_records_;
  std::vector<std::size_t> deleted_;
};

}  // namespace

bool visit_with_cache(const ChangesRun& run, const CacheView& known, ChangeVisitor& visitor) {
  return CachedRun(run, known).visit(visitor);
}

}  // namespace hv::cmd

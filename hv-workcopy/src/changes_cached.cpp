// The changes of the working copy through a stat cache this program can trust.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "change_strategies.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/seen_files.hpp"
#include "stat_cache_trust.hpp"

namespace hv::cmd {

namespace {

namespace fs = std::filesystem;
using Outcome = StatCacheEntry::Outcome;
constexpr std::size_t npos = CacheView::npos;

// Step 1: what the cache knows of the working tree. A file it vouches for as having the base
// text is only counted as seen; every other one is kept, to be read, with its record and the
// outcome the record vouches for; the records of the base the working tree lacks are deleted
// files.
class KnownWorkingTree {
 public:
  KnownWorkingTree(const ChangesRun& run, const CacheView& known)
      : known_(known), seen_(std::make_unique<std::atomic<std::uint8_t>[]>(known.size())) {
    look(run.wc);
    match();
  }

  bool seen(std::size_t r) const { return seen_[r].load(std::memory_order_relaxed) != 0; }
  bool in_base(std::size_t r) const { return r != npos && (known_.flags(r) & kInBase) != 0; }

  const CacheView& known() const { return known_; }
  const std::vector<SpecFileSeen>& kept() const { return kept_; }
  std::size_t record_of(std::size_t i) const { return record_of_[i]; }
  Outcome& outcome(std::size_t i) { return outcomes_[i]; }
  Outcome outcome(std::size_t i) const { return outcomes_[i]; }
  const std::vector<std::size_t>& deleted() const { return deleted_; }
  // Whether a kept file of the base must be compared with its base text.
  bool comparing() const { return comparing_; }

 private:
  void look(const WorkingCopy& wc) {
    const SpecTreeRead working = stat_spec_files(wc.root, [&](const SpecFileSeen& f) {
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

  void match() {
    record_of_.resize(kept_.size());
    outcomes_.assign(kept_.size(), Outcome::Unknown);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::size_t r = known_.find(kept_[i].path);
      record_of_[i] = r;
      if (!in_base(r)) continue;
      if (vouches(known_, r, kept_[i])) outcomes_[i] = known_.outcome(r);
      if (outcomes_[i] == Outcome::Unknown) comparing_ = true;
    }
    for (std::size_t r = 0; r < known_.size(); ++r) {
      // (A record that another of the same path shadows is never looked up, so never seen.)
      if (in_base(r) && !seen(r) && known_.find(known_.path(r)) == r) deleted_.push_back(r);
    }
  }

  const CacheView& known_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> seen_;
  std::shared_ptr<const void> working_storage_;
  std::vector<SpecFileSeen> kept_;
  std::vector<std::size_t> record_of_;
  std::vector<Outcome> outcomes_;
  std::vector<std::size_t> deleted_;
  bool comparing_ = false;
};

// Step 2: the base texts the caller wants (a comparison needs none: it is by the base's
// digests), of the kept files of the base and the deleted ones, read as working_copy_status
// reads the base, each checked against its digest (none where the pristine file does not hold
// it).
class WantedBaseTexts {
 public:
  WantedBaseTexts(const KnownWorkingTree& tree, bool wanted) : wanted_(wanted) {
    if (!wanted_) return;
    for (std::size_t i = 0; i < tree.kept().size(); ++i) {
      if (tree.in_base(tree.record_of(i))) want(tree.known(), tree.record_of(i));
    }
    for (std::size_t r : tree.deleted()) want(tree.known(), r);
  }

  bool any() const { return !paths_.empty(); }

  void read(const WorkingCopy& wc, const RecordedBase& base) {
    std::vector<std::size_t> which;
    std::vector<std::size_t> of;
    for (std::size_t k = 0; k < paths_.size(); ++k) {
      const std::size_t b = base.find(paths_[k]);
      if (b == RecordedBase::npos) continue;
      which.push_back(b);
      of.push_back(records_[k]);
    }
    std::vector<std::optional<std::string>> texts = read_checked_base_files(wc, base, which);
    for (std::size_t k = 0; k < texts.size(); ++k) texts_[of[k]] = std::move(texts[k]);
  }

  std::optional<std::string_view> text(std::size_t r) const {
    if (!wanted_) return std::nullopt;
    const std::optional<std::string>& text = texts_.at(r);
    if (!text) return std::nullopt;
    return std::string_view(*text);
  }
  // Whether the base text of record `r` was wanted and the pristine tree does not hold it.
  bool damaged(std::size_t r) const { return wanted_ && !texts_.at(r); }

 private:
  void want(const CacheView& known, std::size_t r) {
    if (!texts_.emplace(r, std::nullopt).second) return;
    paths_.push_back(known.path(r));
    records_.push_back(r);
  }

  bool wanted_;
  std::unordered_map<std::size_t, std::optional<std::string>> texts_;
  std::vector<std::string_view> paths_;
  std::vector<std::size_t> records_;
};

// A kept working file, or a path of the pristine tree that the working tree lacks.
struct Item {
  std::string_view path;
  std::size_t kept = npos;
  std::size_t deleted = npos;
};

// The kept files and the deleted ones, in path order.
std::vector<Item> items_in_path_order(const KnownWorkingTree& tree) {
  std::vector<Item> items;
  items.reserve(tree.kept().size() + tree.deleted().size());
  for (std::size_t i = 0; i < tree.kept().size(); ++i) items.push_back({tree.kept()[i].path, i, npos});
  for (std::size_t r : tree.deleted()) items.push_back({tree.known().path(r), npos, r});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  return items;
}

// Goes through `items` in their order, the kept files read a batch at a time, so that only the
// texts of one batch are held at once: `each` is given every item with its text (none for a
// deleted one).
void read_in_batches(const fs::path& root, const std::vector<Item>& items, const std::vector<SpecFileSeen>& kept,
                     const std::function<void(const Item&, const std::string*)>& each) {
  constexpr std::size_t kBatchFiles = 1024;
  constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;
  // The memory of one batch is kept for the next rather than handed back to the system after
  // each and asked for again, a page fault at a time.
#if defined(__GLIBC__)
  if (items.size() > kBatchFiles) ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  for (std::size_t from = 0; from < items.size();) {
    std::size_t to = from;
    std::uint64_t bytes = 0;
    std::vector<SpecFileSeen> batch;
    for (; to < items.size() && batch.size() < kBatchFiles && bytes < kBatchBytes; ++to) {
      if (items[to].kept == npos) continue;
      batch.push_back(kept[items[to].kept]);
      bytes += kept[items[to].kept].size;
    }
    const std::vector<std::string> texts = read_seen_files(root, batch);
    std::size_t next_text = 0;
    for (std::size_t k = from; k < to; ++k) each(items[k], items[k].kept == npos ? nullptr : &texts[next_text++]);
    from = to;
  }
}

// Step 3: the changes handed over in path order. A kept file is compared with its base text
// unless its record vouched for the outcome, and handed over when it changed; a path given
// twice is handed over once.
void hand_over(const ChangesRun& run, KnownWorkingTree& tree, const std::optional<RecordedBase>& base,
               const WantedBaseTexts& base_texts, ChangeVisitor& visitor) {
  std::uint64_t text_bytes = 0;
  for (const SpecFileSeen& f : tree.kept()) text_bytes += f.size;
  visitor.expect(text_bytes);
  std::string_view last;
  bool any = false;
  read_in_batches(run.wc.root, items_in_path_order(tree), tree.kept(), [&](const Item& item, const std::string* text) {
    const bool repeated = any && item.path == last;
    last = item.path;
    any = true;
    if (item.deleted != npos) {
      ChangeSeen change{item.path, std::nullopt, true, base_texts.text(item.deleted), nullptr,
                        base_texts.damaged(item.deleted)};
      if (!repeated) visitor.change(change);
      return;
    }
    const std::size_t i = item.kept;
    const std::size_t r = tree.record_of(i);
    const bool in_base = tree.in_base(r);
    std::optional<WorkingFileLoad> load;
    if (in_base && tree.outcome(i) == Outcome::Unknown) {
      const std::size_t b = base->find(tree.kept()[i].path);
      tree.outcome(i) = b != RecordedBase::npos && base->counts_as(b, *text, load) ? Outcome::Same : Outcome::Changed;
    }
    if ((in_base && tree.outcome(i) == Outcome::Same) || repeated) return;
    ChangeSeen change{item.path, std::string_view(*text), in_base, in_base ? base_texts.text(r) : std::nullopt,
                      load ? &*load : nullptr, in_base && base_texts.damaged(r)};
    visitor.change(change);
  });
}

// Step 4: the files read, with the stats taken before; the others as the records that vouched
// for them hold them.
void tell_seen(const KnownWorkingTree& tree, ChangeVisitor& visitor) {
  const CacheView& known = tree.known();
  std::vector<std::uint8_t> read(known.size(), 0);
  visitor.expect_seen(tree.kept().size() + known.size());
  for (std::size_t i = 0; i < tree.kept().size(); ++i) {
    if (tree.record_of(i) != npos) read[tree.record_of(i)] = 1;
    visitor.seen(tree.kept()[i]);
  }
  for (std::size_t r = 0; r < known.size(); ++r) {
    if (!tree.seen(r) || read[r] != 0) continue;
    SpecFileSeen f;
    f.path = known.path(r);
    f.raw_path = known.raw_path(r);
    f.regular = true;
    f.size = known.file_size(r);
    f.inode = known.inode(r);
    f.mtime_ns = known.mtime_ns(r);
    f.ctime_ns = known.ctime_ns(r);
    visitor.seen(f);
  }
}

// Step 5: the cache is written again only when it would tell a later run something this one did
// not know: a settled file it could not vouch for, or a file gone. A racy file would not be
// trusted from it anyway.
bool worth_writing(const ChangesRun& run, const KnownWorkingTree& tree) {
  const CacheView& known = tree.known();
  for (std::size_t i = 0; i < tree.kept().size(); ++i) {
    const std::size_t r = tree.record_of(i);
    const SpecFileSeen& f = tree.kept()[i];
    if ((r == npos || !vouches(known, r, f)) && settled(f.mtime_ns, f.ctime_ns, run.now)) return true;
  }
  for (std::size_t r = 0; r < known.size(); ++r) {
    if ((known.flags(r) & kInWorking) != 0 && !tree.seen(r) && known.stands(r)) return true;
  }
  return false;
}

void write_cache(const ChangesRun& run, const KnownWorkingTree& tree) {
  const CacheView& known = tree.known();
  const std::vector<SpecFileSeen>& kept = tree.kept();
  std::vector<std::size_t> kept_of(known.size(), npos);
  Records records;
  records.reserve(known.size() + kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t r = tree.record_of(i);
    if (r == npos) {
      records.push_back(seen_record(kept[i], kInWorking, tree.outcome(i)));
    } else if (kept_of[r] == npos) {
      kept_of[r] = i;
    }
  }
  for (std::size_t r = 0; r < known.size(); ++r) {
    // (A record that another of its path stands in place of is written no more.)
    if (!known.stands(r)) continue;
    const std::uint8_t in_base = known.flags(r) & kInBase;
    if (kept_of[r] != npos) {
      records.push_back(seen_record(kept[kept_of[r]], in_base | kInWorking, tree.outcome(kept_of[r])));
    } else if (tree.seen(r)) {
      records.push_back(carried_over(known, r));  // vouched for: as it was
    } else if (in_base != 0) {
      records.push_back(RecordOut{known.path(r), known.raw_path(r), kInBase});
    }
  }
  // Only an accelerator: a working copy that cannot take it still answers.
  replace_cache_file(run.wc.root / kMarkerDir / kStatCacheFile,
                     cache_bytes(run.now, run.producer, known.base_dirs, known.base_written, records));
}

}  // namespace

bool visit_with_cache(const ChangesRun& run, const CacheView& known, ChangeVisitor& visitor) {
  KnownWorkingTree tree(run, known);
  WantedBaseTexts base_texts(tree, run.options.base_texts);
  std::optional<RecordedBase> base;
  if (tree.comparing() || base_texts.any()) {
    // Nothing handed over where there is no record of the base to judge by.
    base = RecordedBase::if_recorded(run.wc);
    if (!base) return false;
    if (base_texts.any()) base_texts.read(run.wc, *base);
  }
  hand_over(run, tree, base, base_texts, visitor);
  tell_seen(tree, visitor);
  if (worth_writing(run, tree)) write_cache(run, tree);
  return true;
}

}  // namespace hv::cmd

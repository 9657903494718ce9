// The changes of the working copy without a stat cache to trust: through the pristine tree's
// digests, or with both trees read whole.
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_map>

#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/core/process_limits.hpp"
#include "change_strategies.hpp"
#include "shares.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

using Outcome = StatCacheEntry::Outcome;

// Both trees read whole, each once, side by side: the pristine tree's texts and its folders'
// stats, the working files' texts with their stats. The pristine tree's failure comes first, as
// working_copy_status reads it first.
std::pair<SpecTreeRead, SpecTreeRead> read_both_trees(const WorkingCopy& wc, const fs::path& base_dir) {
  SpecTreeRead base;
  SpecTreeRead working;
  std::exception_ptr base_failure;
  std::exception_ptr working_failure;
  // The two walks share the processors: more threads than processors only wait on each other.
  const std::size_t share = std::clamp<std::size_t>(hv::core::usable_processors() / 2, 1, 4);
  auto read_base = [&] {
    try {
      base = read_spec_tree(base_dir, true, true, share);
    } catch (...) {
      base_failure = std::current_exception();
    }
  };
  std::thread helper;
  try {
    helper = std::thread(read_base);
  } catch (...) {
    read_base();  // no thread: this one reads it
  }
  try {
    working = read_spec_tree(wc.root, true, false, share);
  } catch (...) {
    working_failure = std::current_exception();
  }
  if (helper.joinable()) helper.join();
  if (base_failure) std::rethrow_exception(base_failure);
  if (working_failure) std::rethrow_exception(working_failure);
  return {std::move(base), std::move(working)};
}

// A path of either tree, in path order: a working file, a base file, or both.
struct Paired {
  std::string_view path;
  const SpecTreeRead::File* working = nullptr;
  bool in_base = false;
  // The base file's path as on disk (for a path the working copy no longer has), and its
  // text where it was read.
  std::string_view base_raw_path;
  std::optional<std::string_view> base_text;
  // The working file holds its base text byte for byte.
  bool equal = false;
  // The base file's place in the base's record of digests, where it is judged by that; and
  // whether its text was wanted and the pristine tree does not hold it.
  std::size_t record = CacheView::npos;
  bool base_damaged = false;
  // The pristine file as the walk saw it, where the pristine tree was read.
  const SpecFileSeen* base_seen = nullptr;
};
using PairedItems = std::vector<Paired>;

// Hands the changes of `items` over in path order (of two names that read as one path, the
// first stands) and gives the records of a cache of them all. A working file equal to its base
// text is unchanged without being loaded; any other is judged by its base file's digest in
// `base` where given, else by the base text, there.
Records hand_over(const PairedItems& items, ChangeVisitor& visitor, const RecordedBase* base = nullptr) {
  std::uint64_t text_bytes = 0;
  for (const Paired& item : items) text_bytes += item.working != nullptr ? item.working->text.size() : 0;
  visitor.expect(text_bytes);
  Records records;
  records.reserve(items.size());
  std::string_view last;
  for (const Paired& item : items) {
    const bool repeated = !records.empty() && item.path == last;
    last = item.path;
    if (item.working == nullptr) {
      records.push_back(RecordOut{item.path, item.base_raw_path, kInBase});
      ChangeSeen change{item.path, std::nullopt, true, item.base_text, nullptr, item.base_damaged};
      if (!repeated) visitor.change(change);
      continue;
    }
    const SpecFileSeen& f = item.working->seen;
    if (!item.in_base) {
      records.push_back(seen_record(f, kInWorking, Outcome::Unknown));
      ChangeSeen change{item.path, item.working->text, false, std::nullopt, nullptr};
      if (!repeated) visitor.change(change);
      continue;
    }
    std::optional<WorkingFileLoad> load;
    const bool same = item.equal || (base != nullptr ? base->counts_as(item.record, item.working->text, load)
                                                     : content_unchanged(f.path, item.working->text,
                                                                         item.base_text.value(), load));
    records.push_back(seen_record(f, kInBase | kInWorking, same ? Outcome::Same : Outcome::Changed));
    if (same || repeated) continue;
    ChangeSeen change{item.path, item.working->text, true, item.base_text, load ? &*load : nullptr, item.base_damaged};
    visitor.change(change);
  }
  return records;
}

// Whether a cache made of what this run saw is worth writing: only once the pristine tree
// had settled (a later run would not trust it otherwise).
bool dirs_settled(const std::vector<SpecDirStat>& dirs, std::int64_t now) {
  return !dirs.empty() && std::all_of(dirs.begin(), dirs.end(),
                                      [&](const SpecDirStat& d) { return settled(d.mtime_ns, d.ctime_ns, now); });
}

// The items of both trees read whole, in path order: each working file with the base file of
// its path (of two names that read as the same path, the first met stands, as in
// walk_spec_files), then the base files the working tree lacks.
PairedItems pair_trees(const SpecTreeRead& base, const SpecTreeRead& working, bool& paths_once) {
  std::unordered_map<std::string_view, std::size_t> base_at;
  base_at.reserve(base.files.size());
  for (std::size_t i = 0; i < base.files.size(); ++i) base_at.emplace(base.files[i].seen.path, i);
  paths_once = base_at.size() == base.files.size();
  std::vector<std::uint8_t> base_seen(base.files.size(), 0);

  PairedItems items;
  items.reserve(base.files.size() + working.files.size());
  for (const SpecTreeRead::File& w : working.files) {
    Paired item;
    item.path = w.seen.path;
    item.working = &w;
    const auto b = base_at.find(w.seen.path);
    if (b != base_at.end()) {
      base_seen[b->second] = 1;
      item.in_base = true;
      item.base_raw_path = base.files[b->second].seen.raw_path;
      item.base_text = base.files[b->second].text;
      item.base_seen = &base.files[b->second].seen;
    }
    items.push_back(item);
  }
  for (std::size_t i = 0; i < base.files.size(); ++i) {
    const SpecTreeRead::File& b = base.files[i];
    if (base_seen[i] == 0 && base_at.at(b.seen.path) == i) {
      Paired item{b.seen.path, nullptr, true, b.seen.raw_path, b.text, false};
      item.base_seen = &b.seen;
      items.push_back(item);
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const Paired& a, const Paired& b) { return a.path < b.path; });
  return items;
}

// The working files in path order, each with the base file of its path from the base's record
// (both in path order: paired as they come), then the base's files the working tree lacks.
PairedItems pair_with_base(const SpecTreeRead& working, const RecordedBase& base) {
  std::vector<const SpecTreeRead::File*, hv::core::LargePageAllocator<const SpecTreeRead::File*>> files;
  files.reserve(working.files.size());
  for (const SpecTreeRead::File& w : working.files) files.push_back(&w);
  std::stable_sort(files.begin(), files.end(), [](const SpecTreeRead::File* a, const SpecTreeRead::File* b) {
    return a->seen.path < b->seen.path;
  });

  PairedItems items;
  items.reserve(files.size() + base.size());
  std::size_t r = 0;
  bool paired = false;  // record r has a working file
  auto gone = [&] {
    if (!paired) {
      Paired item{base.path(r), nullptr, true, base.raw_path(r), std::nullopt, false};
      item.record = r;
      items.push_back(item);
    }
    ++r;
    paired = false;
  };
  for (const SpecTreeRead::File* w : files) {
    while (r < base.size() && base.path(r) < w->seen.path) gone();
    Paired item;
    item.path = w->seen.path;
    item.working = w;
    if (r < base.size() && base.path(r) == w->seen.path) {
      item.in_base = true;
      item.record = r;
      paired = true;
    }
    items.push_back(item);
  }
  while (r < base.size()) gone();
  return items;
}

// The pristine tree's folders now, those of the base's files.
std::vector<SpecDirStat> pristine_dirs_of(const ChangesRun& run, const RecordedBase& base) {
  std::vector<PristineFileFacts> facts;
  facts.reserve(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) facts.push_back(PristineFileFacts{base.path(i)});
  return pristine_dirs_now(run.wc.root / kMarkerDir, pristine_dir(run.wc), facts);
}

}  // namespace

void visit_both_trees(const ChangesRun& run, ChangeVisitor& visitor) {
  const auto [base, working] = read_both_trees(run.wc, pristine_dir(run.wc));

  bool paths_once = false;
  PairedItems items = pair_trees(base, working, paths_once);
  // Which working files hold their base text byte for byte, found side by side: most do.
  run_in_shares(items.size(), 2048, 8, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      Paired& item = items[i];
      item.equal = item.working != nullptr && item.in_base && item.working->text == item.base_text;
    }
  });
  // Nothing is recorded: no cache vouches for a judgement against a tree nothing vouches for (the
  // next pull makes the record of digests again from the platform's copy of the revision).
  visitor.unverified_base();
  hand_over(items, visitor);
  visitor.expect_seen(working.files.size());
  for (const SpecTreeRead::File& w : working.files) visitor.seen(w.seen);
}

void visit_with_digests(const ChangesRun& run, const RecordedBase& base, ChangeVisitor& visitor) {
  const fs::path marker = run.wc.root / kMarkerDir;
  const SpecTreeRead working = read_spec_tree(run.wc.root, true, false);
  PairedItems items = pair_with_base(working, base);

  // Which working files have their base file's size and digest, found side by side.
  std::vector<std::size_t> hashed;
  std::vector<std::string_view> hashed_texts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Paired& item = items[i];
    if (item.working == nullptr || !item.in_base || item.working->text.size() != base.file_size(item.record)) continue;
    hashed.push_back(i);
    hashed_texts.push_back(item.working->text);
  }
  const std::vector<hv::core::Sha256Digest> found = digests_of(hashed_texts);
  for (std::size_t k = 0; k < found.size(); ++k) {
    Paired& item = items[hashed[k]];
    item.equal = base.holds(item.record, item.working->text.size(), found[k]);
  }

  // The base texts wanted, read in path order, each checked against its digest.
  std::vector<std::optional<std::string>> texts;
  if (run.options.base_texts) {
    std::vector<std::size_t> which;
    std::vector<std::size_t> wanted_items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].in_base || items[i].equal) continue;
      which.push_back(items[i].record);
      wanted_items.push_back(i);
    }
    texts = read_checked_base_files(run.wc, base, which);
    for (std::size_t k = 0; k < texts.size(); ++k) {
      Paired& item = items[wanted_items[k]];
      item.base_damaged = !texts[k];
      if (texts[k]) item.base_text = *texts[k];
    }
  }

  const Records records = hand_over(items, visitor, &base);
  visitor.expect_seen(working.files.size());
  for (const SpecTreeRead::File& w : working.files) visitor.seen(w.seen);
  // Only an accelerator: a working copy that cannot take it still answers. Made for the
  // pristine tree's folders as the record's writer left them where they still are so, else as
  // they are now, once they have settled (a later run would not trust it otherwise).
  if (const auto recorded = base.unchanged_folders()) {
    replace_cache_file(marker / kStatCacheFile,
                       cache_bytes(run.now, run.producer, recorded->first, recorded->second, records));
    return;
  }
  const std::vector<SpecDirStat> dirs = pristine_dirs_of(run, base);
  if (dirs_settled(dirs, run.now))
    replace_cache_file(marker / kStatCacheFile, cache_bytes(run.now, run.producer, dirs, false, records));
}

}  // namespace hv::cmd

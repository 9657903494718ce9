// The changes of the working copy as status and diff show them: the way of finding them is
// chosen by what the stat cache and the pristine tree's digests can vouch for.
#include "hv/cmd/workcopy/stat_cache.hpp"

#include "change_strategies.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "stat_cache_amends.hpp"
#include "stat_cache_trust.hpp"

namespace hv::cmd {

void visit_working_copy_changes(const WorkingCopy& wc, ChangeVisitor& visitor, const StatusOptions& options) {
  // Taken before any file is looked at: a file changed after its stats were taken has times
  // from then on.
  const ChangesRun run{wc, start_of(options), producer_of(options), options};
  const std::filesystem::path marker = wc.root / kMarkerDir;

  const CacheFileBytes file(marker / kStatCacheFile);
  const CacheFileBytes amends(marker / kStatCacheAmendsFile);
  if (const std::optional<CacheView> cache = trusted_cache(wc, file, &amends, run.producer)) {
    if (visit_with_cache(run, *cache, visitor)) return;
  }
  // The base's record of its digests is what the working files are judged against; only
  // without one is the pristine tree, as it stands, read for it.
  if (const std::optional<RecordedBase> base = RecordedBase::if_recorded(wc)) return visit_with_digests(run, *base, visitor);
  visit_both_trees(run, visitor);
}

CachedChanges cached_working_copy_status(const WorkingCopy& wc, const StatusOptions& options) {
  class Collect : public ChangeVisitor {
   public:
    void change(ChangeSeen& c) override {
      const std::string path(c.path);
      out.changes.emplace_hint(out.changes.end(), path,
                               c.text ? std::optional<std::string>(*c.text) : std::nullopt);
      if (c.in_base) out.base.emplace_hint(out.base.end(), path, c.base_text ? std::string(*c.base_text) : std::string());
      if (c.base_damaged) out.damaged.push_back(path);
      if (c.load != nullptr) out.loads.emplace(path, std::move(*c.load));
    }
    void unverified_base() override { out.unverified = true; }
    CachedChanges out;
  } collect;
  visit_working_copy_changes(wc, collect, options);
  return std::move(collect.out);
}

}  // namespace hv::cmd

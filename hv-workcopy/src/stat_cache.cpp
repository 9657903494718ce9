// The changes of the working copy as status and diff show them: the way of finding them is
// chosen by what the stat cache and the pristine tree's digests can vouch for.
#include "hv/cmd/workcopy/stat_cache.hpp"

#include "change_strategies.hpp"
#include "stat_cache_trust.hpp"

namespace hv::cmd {

void visit_working_copy_changes(const WorkingCopy& wc, ChangeVisitor& visitor, const StatusOptions& options) {
  // Taken before any file is looked at: a file changed after its stats were taken has times
  // from then on.
  const ChangesRun run{wc, start_of(options), producer_of(options), options};
  const std::filesystem::path marker = wc.root / kMarkerDir;

  const CacheFileBytes file(marker / kStatCacheFile);
  if (const std::optional<CacheView> cache = trusted_cache(wc, file, run.producer))
    return visit_with_cache(run, *cache, visitor);
  // The pristine tree's digests, when they hold for it, spare reading it.
  const CacheFileBytes digests_file(marker / kBaseDigestsFile);
  const std::optional<BaseDigestsView> digests = BaseDigestsView::parse(digests_file.bytes());
  if (digests && base_digests_hold(*digests, digests_file.mtime_ns(), pristine_dir(wc)))
    return visit_with_digests(run, *digests, visitor);
  visit_both_trees(run, visitor);
}

CachedChanges cached_working_copy_status(const WorkingCopy& wc, const StatusOptions& options) {
  class Collect : public ChangeVisitor {
   public:
    explicit Collect(bool base_texts) : base_texts_(base_texts) {}
    void change(ChangeSeen& c) override {
      const std::string path(c.path);
      out.changes.emplace_hint(out.changes.end(), path,
                               c.text ? std::optional<std::string>(*c.text) : std::nullopt);
      if (c.in_base) out.base.emplace_hint(out.base.end(), path, base_texts_ ? std::string(c.base_text.value()) : std::string());
      if (c.load != nullptr) out.loads.emplace(path, std::move(*c.load));
    }
    CachedChanges out;

   private:
    bool base_texts_;
  } collect(options.base_texts);
  visit_working_copy_changes(wc, collect, options);
  return std::move(collect.out);
}

}  // namespace hv::cmd

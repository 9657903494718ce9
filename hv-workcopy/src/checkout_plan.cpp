#include "checkout_plan.hpp"

#include <algorithm>

#include "base_digests.hpp"

namespace hv::cmd {

namespace {

// Whether the working file `file` (none: there was none) must take the new text. One the check
// vouched for holds its base's recorded text, whatever the pristine file holds now.
bool needs_writing(const CheckedFile* file, const TreeFile& f, std::size_t base, const PristineIndex& before) {
  if (file == nullptr) return true;
  if (file->text) return *file->text != *f.text;
  return base == PristineIndex::npos || !before.recorded_as(base, f.text->size(), *f.digest);
}

}  // namespace

TreeFiles files_of(const SpecTree& tree, std::vector<hv::core::Sha256Digest>& digests) {
  TreeFiles files;
  files.reserve(tree.size());
  std::vector<std::string_view> texts;
  texts.reserve(tree.size());
  for (const auto& [path, text] : tree) {
    files.push_back(TreeFile{&path, &text});
    texts.push_back(text);
  }
  digests = digests_of(texts);
  for (std::size_t i = 0; i < files.size(); ++i) files[i].digest = &digests[i];
  return files;
}

CheckoutPlan plan_checkout(const SpecTree& tree, const TreeFiles& files, const PristineIndex& before,
                           const CheckedFiles& checked, const SpecTree* interrupted) {
  CheckoutPlan plan;
  plan.left.reserve(files.size());
  std::size_t b = 0;  // the old base's files, in path order as the tree's
  std::size_t c = 0;  // the files the check saw, likewise
  for (TreeFile f : files) {
    const std::string& path = *f.path;
    for (; b < before.size() && before.path(b) < path; ++b) plan.remove.push_back(before.path(b));
    const std::size_t base = b < before.size() && before.path(b) == path ? b++ : PristineIndex::npos;
    for (; c < checked.files.size() && checked.files[c].path < path; ++c) {
    }
    f.checked = c < checked.files.size() && checked.files[c].path == path ? &checked.files[c] : nullptr;
    (needs_writing(f.checked, f, base, before) ? plan.write : plan.left).push_back(f);
    if (base == PristineIndex::npos || !before.holds(base, f.text->size(), *f.digest))
      plan.pristine.write.emplace_back(path, *f.text);
  }
  for (; b < before.size(); ++b) plan.remove.push_back(before.path(b));
  plan.pristine.prune = plan.remove;
  // (What the pristine tree holds beside the base is no working file's.)
  for (const std::string& stray : before.strays()) {
    if (!tree.contains(stray)) plan.pristine.prune.emplace_back(stray);
  }
  std::sort(plan.pristine.prune.begin(), plan.pristine.prune.end());
  plan.pristine.unlistable = before.check().unlistable;
  if (interrupted != nullptr) {
    for (const auto& [path, text] : *interrupted) {
      if (!tree.contains(path) && before.find(path) == PristineIndex::npos) plan.remove.push_back(path);
    }
    std::sort(plan.remove.begin(), plan.remove.end());
  }
  return plan;
}

}  // namespace hv::cmd

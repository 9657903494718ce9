#include "pristine_index.hpp"

#include <algorithm>
#include <cstring>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

PristineIndex::PristineIndex(const fs::path& marker, const fs::path& pristine) : dir_(pristine) {
  file_ = std::make_unique<CacheFileBytes>(marker / kBaseDigestsFile);
  digests_ = BaseDigestsView::parse(file_->bytes());
  if (digests_ && base_digests_hold(*digests_, file_->mtime_ns(), dir_)) return;
  digests_.reset();
  file_.reset();
  read_ = read_spec_tree(dir_, false, false);
  std::vector<std::string_view> texts;
  entries_.reserve(read_.files.size());
  for (const SpecTreeRead::File& f : read_.files) entries_.push_back(Entry{f.seen.path, f.text});
  // Of two names that read as one path, the first met stands, as in walk_spec_files.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.path == b.path; }),
                 entries_.end());
  texts.reserve(entries_.size());
  for (const Entry& e : entries_) texts.push_back(e.text);
  const std::vector<hv::core::Sha256Digest> digests = digests_of(texts);
  for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].digest = digests[i];
}

std::size_t PristineIndex::find(std::string_view path) const {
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

bool PristineIndex::holds(std::size_t i, std::uint64_t size, const hv::core::Sha256Digest& digest) const {
  if (digests_) return digests_->file_size(i) == size && std::memcmp(digests_->digest(i), digest.data(), digest.size()) == 0;
  return entries_[i].text.size() == size && entries_[i].digest == digest;
}

bool PristineIndex::counts_as(std::string_view path, std::string_view text) const {
  const std::size_t i = find(path);
  if (i == npos) return false;
  if (!digests_) return content_unchanged(path, text, entries_[i].text);
  if (holds(i, text.size(), hv::core::sha256(text))) return true;
  const std::string_view raw = digests_->raw_path(i);
  try {
    const std::optional<std::string> base = hv::core::read_file_beneath(
        dir_, std::string(raw.empty() ? path : raw), hv::core::kMaxInputFileBytes, hv::core::Links::None);
    return base && content_unchanged(path, text, *base);
  } catch (const hv::Error&) {
    return false;  // a pristine file that cannot be read vouches for nothing
  }
}

}  // namespace hv::cmd

// The pristine tree a pull starts from, as far as the pull needs it: its paths, and whether a
// file of it holds a given text. Known from the pristine tree's digests where they hold for it,
// as status trusts them (no pristine file is read), else from the tree itself, read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base_digests.hpp"
#include "cache_file.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

class PristineIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The pristine tree `pristine` of the marker `marker` (ROOT/.halvorn); none there is an empty
  // tree. Throws the walk's errors where it is read.
  PristineIndex(const std::filesystem::path& marker, const std::filesystem::path& pristine);

  // The files in path order, each path once.
  std::size_t size() const { return digests_ ? digests_->size() : entries_.size(); }
  std::string_view path(std::size_t i) const { return digests_ ? digests_->path(i) : entries_[i].path; }
  std::size_t find(std::string_view path) const;
  // Whether file `i` holds exactly the text of this size and digest.
  bool holds(std::size_t i, std::uint64_t size, const hv::core::Sha256Digest& digest) const;
  // Whether `text` counts as the text of the file at `path` (content_unchanged): its size and
  // digest, else the file's text (read when it was not).
  bool counts_as(std::string_view path, std::string_view text) const;

 private:
  // A file of the tree read whole.
  struct Entry {
    std::string_view path;
    std::string_view text;
    hv::core::Sha256Digest digest{};
  };

  std::filesystem::path dir_;
  // Where the digests hold: the record, looked at in place.
  std::unique_ptr<CacheFileBytes> file_;
  std::optional<BaseDigestsView> digests_;
  // Else: the tree read whole.
  SpecTreeRead read_;
  std::vector<Entry> entries_;
};

}  // namespace hv::cmd

// The base a pull starts from, as far as it needs it: the base's files by the record of their
// digests (base_check.hpp), and which of them the pristine tree holds as recorded: by the record
// alone (a pull to another revision: only the pristine files it writes are touched), or by a look
// at the whole tree (a pull of the revision already there, which puts the tree right: a file whose
// stats moved since its digest was recorded is read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

class PristineIndex {
 public:
  static constexpr std::size_t npos = RecordedBase::npos;

  // The base of the working copy `wc` (none: no working copy yet, an empty base), its root a
  // path that leads to where the lock was taken. Throws the reading errors of the record and the
  // tree.
  enum class Look { AsRecorded, WholeTree };
  PristineIndex(const std::optional<WorkingCopy>& wc, Look look);

  // The base's files in path order, each path once.
  std::size_t size() const { return base_ ? base_->size() : 0; }
  std::string_view path(std::size_t i) const { return base_->path(i); }
  std::size_t find(std::string_view path) const { return base_ ? base_->find(path) : npos; }
  // Whether the base's file `i` is exactly the text of this size and digest.
  bool recorded_as(std::size_t i, std::uint64_t size, const hv::core::Sha256Digest& digest) const {
    return base_->holds(i, size, digest);
  }
  // Whether, besides, its pristine file holds it.
  bool holds(std::size_t i, std::uint64_t size, const hv::core::Sha256Digest& digest) const {
    return check_.intact[i] != 0 && recorded_as(i, size, digest);
  }
  // Whether `text` counts as the base's text at `path` (content_unchanged), by its digest.
  bool counts_as(std::string_view path, std::string_view text) const {
    return base_ && base_->counts_as(path, text);
  }
  // The pristine files the base lacks, and the base's files the pristine tree does not hold (both
  // in path order).
  const std::vector<std::string>& strays() const { return check_.strays; }
  std::vector<std::string> damaged() const { return base_ ? check_.damaged(*base_) : std::vector<std::string>(); }
  // The stats the check saw of file `i`, where its pristine file holds its digest (inode 0:
  // none known).
  PristineCheck::Stats stats(std::size_t i) const {
    return i < check_.stats.size() && check_.intact[i] != 0 ? check_.stats[i] : PristineCheck::Stats{};
  }
  // The base's record and what the look found (none: no working copy yet).
  const RecordedBase* base() const { return base_ ? &*base_ : nullptr; }
  const PristineCheck& check() const { return check_; }

 private:
  std::optional<RecordedBase> base_;
  PristineCheck check_;
};

}  // namespace hv::cmd

// ROOT/.halvorn/base-digests: the record of the base revision's files, the size and SHA-256
// digest of each, taken from the texts the platform gave when the revision was unpacked (a pull,
// a rebase) and written with the new base, staged with it so that a stopped one finishes with
// it. It is what a working file is judged against (base_check.hpp): the pristine tree holds the
// texts, and a pristine file is believed only where it holds its digest. Only where a working
// copy has no record of its revision (an earlier version made it; it was removed or damaged) is
// one made of the pristine tree as it stands.
//
// Beside each digest: the pristine file's stats as they were once it was known to hold it
// (none: not known), so that a check of the whole pristine tree reads only the files whose stats
// moved since; and the pristine tree's folders, for the stat cache made beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_file.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

// One file of the base.
struct BaseDigest {
  std::string_view path;
  // The path as the names are on disk, when it differs from `path`.
  std::string_view raw_path;
  std::uint64_t size = 0;
  hv::core::Sha256Digest digest{};
  // The pristine file's stats once it was known to hold the digest; inode 0: not known.
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// The digests of `texts`, computed side by side; none when they cannot be computed.
std::vector<hv::core::Sha256Digest> digests_of(const std::vector<std::string_view>& texts);

// The digests of `tree`'s texts in its order: `given` where it holds one for each file, else
// computed into `own`.
const std::vector<hv::core::Sha256Digest>& tree_digests(const SpecTree& tree,
                                                        const std::vector<hv::core::Sha256Digest>* given,
                                                        std::vector<hv::core::Sha256Digest>& own);

// The record's bytes for the base of `revision`. `files` are in path order, each path once;
// `dirs`, the pristine tree's folders (none: not known). `written`: the stats were taken by the
// command that had just written or checked the pristine tree (trusted while their times lie
// before the record file's own); else they had settled before `written_from_ns`.
CacheBytes base_digests_bytes(std::int64_t revision, std::int64_t written_from_ns, bool written,
                              const std::vector<SpecDirStat>& dirs, const std::vector<BaseDigest>& files);

// The records of the pristine files `files` (in path order) of the tree `pristine_dir`, each with
// the file's stats as they are now (none for one that is no regular file there), or as `files`
// tells them where it took them already: as a command that has just written or checked every
// one of them records them.
std::vector<BaseDigest> pristine_files_now(const std::filesystem::path& pristine_dir,
                                           const std::vector<PristineFileFacts>& files);

// A record as read, looked at in place.
class BaseDigestsView {
 public:
  // None for anything that is not a whole, intact record.
  static std::optional<BaseDigestsView> parse(std::string_view bytes);

  std::int64_t revision = 0;
  std::int64_t written_from_ns = 0;
  bool written = false;
  std::vector<SpecDirStat> dirs;

  std::size_t size() const { return count_; }
  std::string_view path(std::size_t i) const;
  std::string_view raw_path(std::size_t i) const;
  std::uint64_t file_size(std::size_t i) const;
  // The 32 bytes of the digest.
  const unsigned char* digest(std::size_t i) const;
  // Whether the stats recorded for file `i` of a record file last modified at `file_mtime_ns`
  // vouch for the pristine file seen with `seen`: it holds the digest without being read.
  bool vouches(std::size_t i, const SpecFileSeen& seen, std::int64_t file_mtime_ns) const;
  // The stats recorded for file `i` of a record file last modified at `file_mtime_ns`, where the
  // record's rule trusts them (a pristine file seen with them holds the digest); inode 0 where not.
  BaseDigest trusted_stats(std::size_t i, std::int64_t file_mtime_ns) const;

 private:
  const unsigned char* records_ = nullptr;
  std::string_view strings_;
  std::size_t count_ = 0;
};

// Whether the folders of the record read from a file last modified at `file_mtime_ns` are those
// of the pristine tree `base_dir` as it is now (none recorded: false).
bool recorded_dirs_hold(const BaseDigestsView& record, std::int64_t file_mtime_ns, const std::filesystem::path& base_dir);

}  // namespace hv::cmd

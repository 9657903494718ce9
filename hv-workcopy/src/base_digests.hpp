// ROOT/.halvorn/base-digests: the size and SHA-256 digest of every file of the pristine tree,
// with the pristine tree's directories as they were when it was made. While those directories
// are unchanged (the pristine tree is only ever replaced whole, see StatCache::base_dirs), a
// working file of the same size and digest holds its base text, and the pristine tree need
// not be read to know it: status without a stat cache (after the cache was removed, or was
// written by another build) reads the working tree only. The digests are of the bytes, so
// they hold for every build of the program. Only an accelerator, as the stat cache is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_file.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

inline constexpr const char* kBaseDigestsFile = "base-digests";

// One file of the pristine tree.
struct BaseDigest {
  std::string_view path;
  // The path as the names are on disk, when it differs from `path`.
  std::string_view raw_path;
  std::uint64_t size = 0;
  hv::core::Sha256Digest digest{};
};

// The digests of `texts`, computed side by side; none when they cannot be computed.
std::vector<hv::core::Sha256Digest> digests_of(const std::vector<std::string_view>& texts);

// The record's bytes. `files` are in path order, each path once. `written`: the directories
// were looked at by the command that had just written the pristine tree (trusted while their
// times lie before the record file's own); else they had settled before `written_from_ns`.
CacheBytes base_digests_bytes(std::int64_t written_from_ns, bool written, const std::vector<SpecDirStat>& dirs,
                               const std::vector<BaseDigest>& files);

// Records the digests of the pristine tree in ROOT/.halvorn (`marker`): `files` in path order,
// each path once, with their `texts`. Only an accelerator: a failure is ignored.
void write_base_digests(const std::filesystem::path& marker, std::int64_t written_from_ns, bool written,
                        const std::vector<SpecDirStat>& dirs, std::vector<BaseDigest> files,
                        const std::vector<std::string_view>& texts);
// The same, with `files` carrying their digests.
void write_base_digests(const std::filesystem::path& marker, std::int64_t written_from_ns, bool written,
                        const std::vector<SpecDirStat>& dirs, const std::vector<BaseDigest>& files);

// A record as read, looked at in place.
class BaseDigestsView {
 public:
  // None for anything that is not a whole, intact record.
  static std::optional<BaseDigestsView> parse(std::string_view bytes);

  std::int64_t written_from_ns = 0;
  bool written = false;
  std::vector<SpecDirStat> dirs;

  std::size_t size() const { return count_; }
  std::string_view path(std::size_t i) const;
  std::string_view raw_path(std::size_t i) const;
  std::uint64_t file_size(std::size_t i) const;
  // The 32 bytes of the digest.
  const unsigned char* digest(std::size_t i) const;

 private:
  const unsigned char* records_ = nullptr;
  std::string_view strings_;
  std::size_t count_ = 0;
};

// Whether the record read from a file last modified at `file_mtime_ns` describes the
// pristine tree `base_dir` as it is now.
bool base_digests_hold(const BaseDigestsView& record, std::int64_t file_mtime_ns, const std::filesystem::path& base_dir);

}  // namespace hv::cmd

#include "marker_records.hpp"

#include <unistd.h>

#include <cerrno>

#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "base_digests.hpp"
#include "marker_swap.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// Removes marker/name; a file that is not there is no failure.
void remove_record(const fs::path& marker, const char* name) {
  const fs::path file = marker / name;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    throw hv::with_context("removing " + hv::core::path_text(file), hv::IoError(errno));
}

// Whether a move off the base `from` (none: off no base) no longer counts for `base`.
bool moved_since(const std::optional<std::int64_t>& from, const std::optional<BaseInfo>& base) {
  if (!from) return base.has_value();
  return base && base->revision != *from;
}

}  // namespace

bool pull_record_outlived(const PullRecord& record, const std::optional<BaseInfo>& base) {
  // (A record that names a start but no base record is there: the base record went, not the
  // pull; it counts.)
  if (!record.names_start || (record.from && !base)) return false;
  return moved_since(record.from, base);
}

std::optional<BaseInfo> read_base_record(const fs::path& marker) {
  // (The reader's errors name the file.)
  const std::optional<std::string> bytes = read_marker_record(marker, kBaseRecordFile, hv::core::kMaxInputFileBytes);
  if (!bytes) return std::nullopt;
  try {
    return parse_base_info(*bytes);
  } catch (const hv::Error& e) {
    throw reading_error(marker / kBaseRecordFile, e);
  }
}

void drop_base_caches(const fs::path& marker) {
  for (const char* name : {kStatCacheFile, kBaseDigestsFile}) remove_record(marker, name);
}

void drop_move_records(const fs::path& marker, const std::optional<BaseInfo>& base, bool all) {
  if (all) {
    for (const char* name : {kPullRecordFile, kRebaseRecordFile}) remove_record(marker, name);
    return;
  }
  // Only what reads as such a record: anything else goes with `all`, once the new base is in.
  try {
    const std::optional<std::string> pull = read_marker_record(marker, kPullRecordFile, kPullRecordMaxBytes);
    if (pull && pull_record_outlived(parse_pull_record(*pull), base)) remove_record(marker, kPullRecordFile);
  } catch (const hv::Error&) {
  }
  try {
    const std::optional<std::string> rebase = read_marker_record(marker, kRebaseRecordFile, hv::core::kMaxInputFileBytes);
    if (rebase && moved_since(parse_rebase_record(*rebase).from, base)) remove_record(marker, kRebaseRecordFile);
  } catch (const hv::Error&) {
  }
}

}  // namespace hv::cmd

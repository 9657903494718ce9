#include "marker_records.hpp"

#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "base_digests.hpp"
#include "marker_beneath.hpp"
#include "marker_swap.hpp"
#include "store_errors.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// Whether a move off the base `from` (none: off no base) no longer counts for `base`.
bool moved_since(const std::optional<std::int64_t>& from, const std::optional<BaseInfo>& base) {
  if (!from) return base.has_value();
  return base && base->revision != *from;
}

std::optional<BaseInfo> parse_record(const std::optional<std::string>& bytes, const fs::path& shown) {
  if (!bytes) return std::nullopt;
  try {
    return parse_base_info(*bytes);
  } catch (const hv::Error& e) {
    throw reading_error(shown, e);
  }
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
  return parse_record(read_marker_record(marker, kBaseRecordFile, hv::core::kMaxInputFileBytes), marker / kBaseRecordFile);
}

std::optional<BaseInfo> read_base_record(const WritePermit& permit) {
  return parse_record(read_marker_file(permit, kBaseRecordFile, hv::core::kMaxInputFileBytes),
                      marker_shown(permit, kBaseRecordFile));
}

void drop_base_caches(const WritePermit& permit) {
  for (const char* name : {kStatCacheFile, kBaseDigestsFile}) remove_marker_file(permit, name);
}

void drop_move_records(const WritePermit& permit, const std::optional<BaseInfo>& base, bool all) {
  if (all) {
    for (const char* name : {kPullRecordFile, kRebaseRecordFile}) remove_marker_file(permit, name);
    return;
  }
  // Only what reads as such a record: anything else goes with `all`, once the new base is in.
  try {
    const std::optional<std::string> pull = read_marker_file(permit, kPullRecordFile, kPullRecordMaxBytes);
    if (pull && pull_record_outlived(parse_pull_record(*pull), base)) remove_marker_file(permit, kPullRecordFile);
  } catch (const hv::Error&) {
  }
  try {
    const std::optional<std::string> rebase = read_marker_file(permit, kRebaseRecordFile, hv::core::kMaxInputFileBytes);
    if (rebase && moved_since(parse_rebase_record(*rebase).from, base)) remove_marker_file(permit, kRebaseRecordFile);
  } catch (const hv::Error&) {
  }
}

}  // namespace hv::cmd

// The writes of the working copy's own records (the base record, the pull record and the others
// in the marker), each beneath the root the lock holds.
#include <optional>
#include <string>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/private_file.hpp"
#include "marker_records.hpp"
#include "store_io.hpp"

namespace hv::cmd {

void write_record(const WritePermit& permit, std::string_view relative, std::string_view bytes) {
  // The marker is taken beneath the root, never through a link.
  hv::core::FilesBeneath(permit.root(), hv::core::LockedFileKind::Record).write(relative, bytes);
}

void write_base_info(const WritePermit& permit, const WorkingCopy& wc) {
  write_record(permit, std::string(kMarkerDir) + "/" + kBaseRecordFile, base_info_text(wc.base));
}

void write_pull_record(const WritePermit& permit, std::int64_t revision, const std::vector<std::string>& deleted) {
  // (The marker is there: the lock that gave the permit made it.)
  const std::optional<BaseInfo> base = read_base_record(permit);
  write_record(permit, std::string(kMarkerDir) + "/" + kPullRecordFile,
               pull_record_text(revision, base ? std::optional<std::int64_t>(base->revision) : std::nullopt, deleted));
}

}  // namespace hv::cmd

// How files are written into a working copy: the options every working file is written with,
// and the writes of the working copy's own records (the base record, the pull record and the
// others in the marker).
#include <cerrno>
#include <system_error>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/private_file.hpp"
#include "marker_records.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

hv::core::WriteOptions working_file_options() {
  hv::core::WriteOptions how;
  how.keep_mode = true;
  how.keep_ids = true;
  how.defer_flush = true;
  // Run as root in a user's working copy, what a command makes stays the user's.
  how.new_ids = working_copy_new_ids();
  return how;
}

void write_record(const fs::path& path, std::string_view bytes) {
  hv::core::WriteOptions how = working_file_options();
  how.keep_mode = false;
  how.mode = 0644;
  // The marker is taken beneath the root, never through a link.
  const fs::path marker = path.parent_path();
  hv::core::FilesBeneath(marker.parent_path(), how).write((marker.filename() / path.filename()).native(), bytes);
}

void write_base_info(const WorkingCopy& wc) {
  write_record(wc.root / kMarkerDir / kBaseRecordFile, base_info_text(wc.base));
}

void write_pull_record(const fs::path& root, std::int64_t revision) {
  std::error_code ec;
  fs::create_directories(root / kMarkerDir, ec);
  if (ec) throw_errno(ec.value());
  const std::optional<BaseInfo> base = read_base_record(root / kMarkerDir);
  write_record(root / kMarkerDir / kPullRecordFile,
               pull_record_text(revision, base ? std::optional<std::int64_t>(base->revision) : std::nullopt));
}

}  // namespace hv::cmd

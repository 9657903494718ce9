// Finding the working copy: the first folder with the marker's records, read as readers read
// them (base_info.cpp has their texts), and what a command that needs a working copy refuses.
#include <sys/stat.h>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/core/io.hpp"
#include "base_update.hpp"
#include "marker_records.hpp"
#include "marker_swap.hpp"
#include "store_errors.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

namespace {

// The record of an interrupted pull, of a working copy whose base record is `base`; none when
// it no longer counts (pull_record_outlived). One that cannot be read or parsed says why.
std::optional<InterruptedPull> read_pull_record(const fs::path& path, const std::optional<BaseInfo>& base) {
  InterruptedPull pull{0, !base};
  try {
    const std::optional<std::string> bytes = hv::core::read_regular_file_if_present(path, kPullRecordMaxBytes);
    // Gone since it was seen: the pull was finished meanwhile, and nothing is known of it.
    if (!bytes) throw hv::IoError(ENOENT);
    const PullRecord record = parse_pull_record(*bytes);
    if (pull_record_outlived(record, base)) return std::nullopt;
    pull.revision = record.revision;
    pull.deleted = record.deleted;
  } catch (const hv::Error& e) {
    pull.unreadable = reading_error(path, e).full();
  }
  return pull;
}

bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether `marker` holds a base or pull record. Nothing is taken through a link: a marker or a
// record that is one is refused (when it leads to a record) rather than followed.
bool holds_a_record(const fs::path& marker) {
  const bool marker_link = is_link(marker);
  bool found = false;
  for (const char* record : {kBaseRecordFile, kPullRecordFile}) {
    if (!is_regular_following_links(marker / record)) continue;
    if (marker_link) refuse_marker_link(marker);
    if (is_link(marker / record)) refuse_marker_link(marker / record);
    found = true;
  }
  return found;
}

// The record at `path`, read and parsed. Throws the system's error when it cannot be read and
// "reading {path}" when it does not parse.
template <class Parse>
auto read_record(const fs::path& path, const Parse& parse) {
  const std::string bytes = hv::core::read_regular_file(path, hv::core::kMaxInputFileBytes);
  try {
    return parse(bytes);
  } catch (const hv::Error& e) {
    throw reading_error(path, e);
  }
}

// The new base a stopped command recorded in `marker` and did not put wholly in place; none
// when there is none. One whose record cannot be read says why.
std::optional<StoppedBaseUpdate> read_base_update(const fs::path& marker) {
  StoppedBaseUpdate out;
  try {
    const std::optional<std::string> bytes =
        read_marker_record(marker, kBaseUpdateRecordFile, hv::core::kMaxInputFileBytes);
    if (!bytes) return std::nullopt;
    try {
      const BaseUpdate update = parse_base_update(*bytes);
      out.revision = update.base.revision;
      out.command = update.command;
    } catch (const hv::Error& e) {
      throw reading_error(marker / kBaseUpdateRecordFile, e);
    }
  } catch (const MarkerLinkError&) {
    throw;
  } catch (const hv::Error& e) {
    out.unreadable = e.full();
  }
  return out;
}

}  // namespace

// Finding the working copy

std::optional<WorkingCopy> find_working_copy(const fs::path& start) {
  fs::path dir = start;
  for (;;) {
    const fs::path marker = marker_in_use(dir);
    holds_a_record(marker);
    const bool based = is_regular_following_links(marker / kBaseRecordFile);
    // A first pull records itself before the base record exists.
    const bool pulling = is_regular_following_links(marker / kPullRecordFile);
    if (based || pulling) {
      WorkingCopy wc{dir, BaseInfo{}, std::nullopt};
      std::optional<BaseInfo> base;
      if (based) wc.base = *(base = read_record(marker / kBaseRecordFile, parse_base_info));
      if (pulling) wc.pull = read_pull_record(marker / kPullRecordFile, base);
      wc.update = read_base_update(marker);
      return wc;
    }
    if (!dir.has_parent_path()) return std::nullopt;
    fs::path parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

std::optional<std::int64_t> recorded_change_set_number(const fs::path& start) {
  const std::optional<WorkingCopy> wc = find_working_copy(start);
  if (!wc || !wc->base.change_set) return std::nullopt;
  return wc->base.change_set->number;
}

void refuse_interrupted_pull(const WorkingCopy& wc) {
  // A record of a command that is running is its work in progress: the command is named.
  if (wc.pull || wc.update) refuse_running_writer(wc.root);
  if (wc.update) {
    if (!wc.update->unreadable.empty())
      throw hv::Error("a new base was being put in place and its record cannot be read (" + wc.update->unreadable +
                      "); move it aside and run `halvornctl spec pull` again");
    if (wc.update->command == "rebase")
      throw hv::Error("a rebase to r" + std::to_string(wc.update->revision) +
                      " was stopped part way; run `halvornctl rebase` again to finish it");
    throw hv::Error("a pull of r" + std::to_string(wc.update->revision) +
                    " was interrupted; run `halvornctl spec pull` again to finish it");
  }
  if (!wc.pull) return refuse_stopped_rebase(wc);
  if (!wc.pull->unreadable.empty())
    throw hv::Error("a pull was interrupted and its record cannot be read (" + wc.pull->unreadable +
                    "); run `halvornctl spec pull` to finish it with the latest revision");
  throw hv::Error("a pull of r" + std::to_string(wc.pull->revision) +
                  " was interrupted; run `halvornctl spec pull` again to finish it");
}

WorkingCopy require_whole_base(const fs::path& start) {
  std::optional<WorkingCopy> wc = find_working_copy(start);
  if (!wc) throw hv::Error("not in a working copy (run `halvornctl spec pull` first)");
  if ((wc->pull && (wc->pull->first || !wc->pull->unreadable.empty())) || wc->update) refuse_interrupted_pull(*wc);
  return std::move(*wc);
}

WorkingCopy require_working_copy(const fs::path& start) {
  WorkingCopy wc = require_whole_base(start);
  refuse_interrupted_pull(wc);
  return wc;
}

}  // namespace hv::cmd

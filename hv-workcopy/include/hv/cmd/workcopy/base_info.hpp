// The working copy's base record (ROOT/.halvorn/base.json) and the record of a pull in progress
// (ROOT/.halvorn/pull.json): their texts as written and read, and their writes (marker_map.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::cmd {

// The change set the working copy is attached to.
struct ChangeSetRef {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> state;

  bool operator==(const ChangeSetRef&) const = default;
};

// The base record: the revision the working copy stands on and the change set its changes
// were last submitted as.
struct BaseInfo {
  std::int64_t revision = 0;
  std::optional<ChangeSetRef> change_set;

  bool operator==(const BaseInfo&) const = default;
};

// A pull record holds two revision numbers and at most the path of every file the user deleted
// while it ran, each once: nothing larger is read (as a rebase record).
inline constexpr std::size_t kPullRecordMaxBytes = std::size_t{64} << 20;

// The record as written: pretty JSON with "revision" then "change_set" (left out when
// absent), the change set's "id", "number" and "state" (left out when absent), two-space
// indentation and one final line feed.
std::string base_info_text(const BaseInfo& base);

// The record as read: one JSON object (or its array form) with "revision" required and
// "change_set" optional; other members are skipped. Throws hv::Error with the reader's
// message ("missing field `revision`", "duplicate field `id`", ...).
BaseInfo parse_base_info(std::string_view bytes);

// The record of a pull in progress: the revision it writes and the base revision it started
// from, none for a first pull. A record an earlier version wrote does not name its start.
struct PullRecord {
  std::int64_t revision = 0;
  bool names_start = false;
  std::optional<std::int64_t> from;
  // The files the user deleted while it ran (InterruptedPull::deleted).
  std::vector<std::string> deleted = {};
};

// The record of a pull in progress, written as the base record is: "deleted" (the files the
// user deleted while it ran, left out when none), "from" (the base revision it starts from,
// null for a first pull), the revision it writes, and "state": "in progress".
std::string pull_record_text(std::int64_t revision, std::optional<std::int64_t> from = std::nullopt,
                             const std::vector<std::string>& deleted = {});
// A pull record: "revision" required, "from" and "deleted" read when present (other members
// are skipped). Throws hv::Error with the reader's message.
PullRecord parse_pull_record(std::string_view bytes);

class WritePermit;
struct WorkingCopy;

// Replaces one of the working copy's own records (base.json, pull.json, the import record),
// ROOT/relative ("{marker}/{name}"), as the working files are replaced (a temporary file beside
// it, renamed over it, the folders never taken through a link), mode 0644. Throws the writer's
// error, which names the file.
void write_record(const WritePermit& permit, std::string_view relative, std::string_view bytes);

// Replaces ROOT/.halvorn/base.json with the record of `wc.base` (temporary file and rename).
void write_base_info(const WritePermit& permit, const WorkingCopy& wc);

// Records a pull of `revision` (ROOT/.halvorn/pull.json; temporary file and rename), starting
// from the base record on disk, as a pull does before it writes a working file; and, when it
// stops, with the files the user deleted while it ran (`deleted`).
void write_pull_record(const WritePermit& permit, std::int64_t revision, const std::vector<std::string>& deleted = {});

}  // namespace hv::cmd

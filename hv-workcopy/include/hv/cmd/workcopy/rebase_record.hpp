// The record of a rebase in progress (ROOT/.halvorn/rebase.json), as a pull records itself in
// pull.json: written before the rebase changes its first working file, it names the revision
// the rebase moves to and, for every working file it is about to write or remove, the digest
// of the text it writes (none for a removal), with the files it leaves in conflict. A rebase
// stopped part way (a kill, a full disk, a folder in a file's place) leaves it behind; the
// next rebase takes the files that hold their recorded text as written (merged already) rather
// than as the user's changes. The record goes with the old marker when the new base is put in
// place, which ends the rebase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"

namespace hv::cmd {

struct RebaseRecord {
  // The base revision the rebase started from, and the revision it moves to.
  std::int64_t from = 0;
  std::int64_t revision = 0;
  // Spec path to the SHA-256 (lowercase hex) of the text the rebase writes there; none where it
  // removes the file.
  std::map<std::string, std::optional<std::string>> files;
  // The paths it leaves with conflict markers, in path order.
  std::vector<std::string> conflicts;

  bool operator==(const RebaseRecord&) const = default;
};

// Pretty JSON, members in byte order: "conflicts", "files" (path to digest or null), "from",
// "revision", "state": "in progress".
std::string rebase_record_text(const RebaseRecord& record);
// Throws hv::Error with the reader's message for anything but such a record.
RebaseRecord parse_rebase_record(std::string_view bytes);

// The record of the working copy's stopped rebase; none when there is none. Throws
// "reading {record}: ..." when it cannot be read or does not parse.
std::optional<RebaseRecord> read_rebase_record(const std::filesystem::path& root);
// The same, read beneath the folder the lock's permit holds (a writer's look).
std::optional<RebaseRecord> read_rebase_record(const WritePermit& permit);
// Replaces the record (temporary file and rename).
void write_rebase_record(const WritePermit& permit, const RebaseRecord& record);
// Removes it (none there is no failure).
void remove_rebase_record(const WritePermit& permit);

// Throws "a rebase to r{N} was stopped part way; run `halvornctl rebase` again to finish it"
// when the working copy holds the record of a rebase from its base: its working files are then
// partly merged, no overlay of the base. (refuse_interrupted_pull says it too.)
void refuse_stopped_rebase(const WorkingCopy& wc);

// The record's entry for a planned write of `text` (or a removal).
std::optional<std::string> rebase_record_digest(const std::optional<std::string>& text);

// The paths of the record whose working file is as the rebase left it: holding the recorded
// text, or absent where it was to be removed.
std::vector<std::string> rebase_written_paths(const RebaseRecord& record, const SpecTree& working);

}  // namespace hv::cmd

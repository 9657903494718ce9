/*
 * Turns the record of a rebase under way into JSON text and back, and reads, writes and removes it
 * in the working copy's marker directory. Both readers hand parse_rebase_record to
 * read_own_record, so a record is checked the same way with or without a permit.
 * refuse_stopped_rebase uses the record to hold back other work while a rebase is unfinished, and
 * rebase_written_paths compares its digests with the working tree to tell which files still stand
 * as the rebase left them.
 */
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"

#include <system_error>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/sha256.hpp"
#include "marker_beneath.hpp"
#include "marker_swap.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

// A record names every file of one rebase, each once: nothing larger is read.
constexpr std::size_t kRebaseRecordMaxBytes = hv::core::kMaxInputFileBytes;

const RecordWayOut kUnusable{"a rebase was stopped and its record cannot be read",
                             "move it aside and run `halvornctl rebase` again (the files the stopped rebase wrote "
                             "are then merged once more)"};

[[noreturn]] void fail(const std::string& why) { throw hv::Error(why); }

// The reference points into `object`, so it must not outlive the parsed document.
const Json& member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) fail(std::string("missing field `") + name + "`");
  return *it;
}

std::int64_t revision_of(const Json& object, const char* name) {
  const std::optional<std::int64_t> n = hv::core::json_int64(member(object, name));
  if (!n) fail(std::string("invalid field `") + name + "`: expected an integer");
  return *n;
}

}  // namespace

// A path whose digest is empty is written as null, not left out, because parse_rebase_record and
// rebase_written_paths treat null as "no file here".
std::string rebase_record_text(const RebaseRecord& record) {
  Json files = Json::object();
  for (const auto& [path, digest] : record.files) files[path] = digest ? Json(*digest) : Json(nullptr);
  Json conflicts = Json::array();
  for (const std::string& path : record.conflicts) conflicts.push_back(path);
  return hv::core::to_pretty_json(Json{{"conflicts", std::move(conflicts)},
                                       {"files", std::move(files)},
                                       {"from", record.from},
                                       {"revision", record.revision},
                                       {"state", "in progress"}}) +
         "\n";
}

// Throws on the first missing or mistyped field and returns no partial record; fields it does not
// know are ignored.
RebaseRecord parse_rebase_record(std::string_view bytes) {
  const Json value = hv::core::parse_json(bytes);
  if (!value.is_object()) fail("expected an object");
  RebaseRecord out;
  out.from = revision_of(value, "from");
  out.revision = revision_of(value, "revision");
  const Json& files = member(value, "files");
  if (!files.is_object()) fail("invalid field `files`: expected an object");
  for (const auto& [path, digest] : files.items()) {
    // Each path is checked before it is stored, for files and conflicts alike, so a record with a
    // refused path is rejected whole.
    check_record_path("files", path);
    if (digest.is_null()) {
      out.files.emplace(path, std::nullopt);
    } else if (digest.is_string()) {
      // The string's form is not checked here: one that is not a digest as sha256_hex writes it
      // equals no file's, so rebase_written_paths leaves that path out.
      out.files.emplace(path, digest.get<std::string>());
    } else {
      fail("invalid digest of " + path);
    }
  }
  const Json& conflicts = member(value, "conflicts");
  if (!conflicts.is_array()) fail("invalid field `conflicts`: expected an array");
  for (const Json& path : conflicts) {
    if (!path.is_string()) fail("invalid field `conflicts`: expected strings");
    check_record_path("conflicts", path.get_ref<const std::string&>());
    out.conflicts.push_back(path.get<std::string>());
  }
  return out;
}

std::optional<RebaseRecord> read_rebase_record(const fs::path& root) {
  // (The marker whose records count, where an earlier version's swap of it was stopped too.)
  return read_own_record(marker_in_use(root), kRebaseRecordFile, kRebaseRecordMaxBytes, kUnusable, &parse_rebase_record);
}

std::optional<RebaseRecord> read_rebase_record(const WritePermit& permit) {
  return read_own_record([&] { return read_marker_file(permit, kRebaseRecordFile, kRebaseRecordMaxBytes); },
                         marker_shown(permit, kRebaseRecordFile), kUnusable, &parse_rebase_record);
}

void write_rebase_record(const WritePermit& permit, const RebaseRecord& record) {
  write_record(permit, std::string(kMarkerDir) + "/" + kRebaseRecordFile, rebase_record_text(record));
}

void remove_rebase_record(const WritePermit& permit) { remove_marker_file(permit, kRebaseRecordFile); }

void refuse_stopped_rebase(const WorkingCopy& wc) {
  const std::optional<RebaseRecord> stopped = read_rebase_record(wc.root);
  // The record counts only while the base is still at the revision the rebase started from. With a
  // record from 5 to 9, a base at 5 is refused, while a base already at 9 passes.
  if (!stopped || stopped->from != wc.base.revision) return;
  // A rebase that is running is named, not taken for a stopped one.
  refuse_running_writer(wc.root);
  throw hv::Error("a rebase to r" + std::to_string(stopped->revision) +
                  " was stopped part way; run `halvornctl rebase` again to finish it");
}

// No text gives no digest, which the record stores as null; an empty text still gets a digest, so
// an empty file and an absent one stay distinct.
std::optional<std::string> rebase_record_digest(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return hv::core::sha256_hex(*text);
}

std::vector<std::string> rebase_written_paths(const RebaseRecord& record, const SpecTree& working) {
  std::vector<std::string> out;
  for (const auto& [path, digest] : record.files) {
    const auto it = working.find(path);
    // With a digest, the file must exist and hash to it; without one, it must be absent. If the
    // record holds the digest of "x", a file reading "x" is listed, but one since edited to "y" or
    // deleted is not.
    const bool as_left = digest ? it != working.end() && hv::core::sha256_hex(it->second) == *digest : it == working.end();
    if (as_left) out.push_back(path);
  }
  return out;
}

}  // namespace hv::cmd

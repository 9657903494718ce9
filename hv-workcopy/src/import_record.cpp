/*
 * Keeps, for each path an import writes, the SHA-256 digest of the text written, so that a later
 * run can tell that text from a local change. A path is first planned, which may store two digests
 * (the new text's and that of the text held before), and then noted, which leaves one. Until then
 * either text counts as written by the import. The record is stored as a JSON object in the marker
 * folder, and writing it takes a permit.
 */
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/import_record.hpp"

#include <cstddef>
#include <optional>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/sha256.hpp"
#include "hv/core/text.hpp"
#include "marker_swap.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

// Far beyond what paths and digests of a working copy's imports come to.
constexpr std::size_t kImportRecordMaxBytes = std::size_t{16} << 20;

fs::path marker_of(const WorkingCopy& wc) { return wc.root / kMarkerDir; }

[[noreturn]] void not_a_digest(const std::string& path) {
  throw hv::Error("the digest of " + hv::core::quoted(path) + " is not a text");
}

// A member's value: a digest text, or the digests of an import that has not settled (the text
// it writes, then the one held before).
void read_entry(ImportRecord& record, const std::string& path, const Json& value) {
  if (value.is_string()) {
    record.digests.emplace(path, value.get<std::string>());
    return;
  }
  // An array of one digest reads the same as a plain string; an empty array or one of three is
  // refused.
  if (!value.is_array() || value.empty() || value.size() > 2) not_a_digest(path);
  for (const Json& digest : value) {
    if (!digest.is_string()) not_a_digest(path);
  }
  record.digests.emplace(path, value[0].get<std::string>());
  if (value.size() == 2) record.before.emplace(path, value[1].get<std::string>());
}

}  // namespace

bool ImportRecord::wrote(std::string_view path, std::string_view text) const {
  const auto it = digests.find(path);
  const auto held = before.find(path);
  // A path with no entry is answered before the text is hashed.
  if (it == digests.end() && held == before.end()) return false;
  const std::string digest = hv::core::sha256_hex(text);
  return (it != digests.end() && it->second == digest) || (held != before.end() && held->second == digest);
}

void ImportRecord::note(std::string path, std::string_view text) {
  // Erased first, since the next line moves `path` away. With the earlier digest gone, only the
  // new text counts as written.
  before.erase(path);
  digests.insert_or_assign(std::move(path), hv::core::sha256_hex(text));
}

void ImportRecord::plan(std::string path, std::string_view text, std::optional<std::string_view> held) {
  std::string digest = hv::core::sha256_hex(text);
  if (held) {
    std::string was = hv::core::sha256_hex(*held);
    // `path` is copied here because it is moved below. Where both texts are equal nothing is
    // added, and an entry from an earlier plan stays until note() erases it.
    if (was != digest) before.insert_or_assign(path, std::move(was));
  }
  digests.insert_or_assign(std::move(path), std::move(digest));
}

ImportRecord read_import_record(const WorkingCopy& wc) {
  static const RecordWayOut says{"the import record cannot be read",
                                 "move it aside and run the import again (the layers earlier imports wrote then count "
                                 "as local changes: restore or remove those it would replace first)"};
  std::optional<ImportRecord> record =
      read_own_record(marker_of(wc), kImportRecordFile, kImportRecordMaxBytes, says, [](std::string_view bytes) {
        const Json json = hv::core::parse_json(bytes);
        if (!json.is_object()) throw hv::Error("expected an object of paths and digests");
        ImportRecord out;
        for (const auto& [path, value] : json.items()) read_entry(out, path, value);
        return out;
      });
  // With no record to read, the result is empty and wrote() is false for every path.
  return record ? std::move(*record) : ImportRecord{};
}

void write_import_record(const WritePermit& permit, const ImportRecord& record) {
  Json json = Json::object();
  for (const auto& [path, digest] : record.digests) {
    const auto held = record.before.find(path);
    // A settled path becomes "new"; an unsettled one becomes ["new", "old"], the order
    // read_entry() expects.
    json[path] = held == record.before.end() ? Json(digest) : Json::array({digest, held->second});
  }
  write_record(permit, std::string(kMarkerDir) + "/" + kImportRecordFile, hv::core::to_pretty_json(json) + "\n");
}

}  // namespace hv::cmd

#include "hv/cmd/workcopy/import_record.hpp"

#include <cstddef>
#include <optional>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/sha256.hpp"
#include "hv/core/text.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

// Far beyond what paths and digests of a working copy's imports come to.
constexpr std::size_t kImportRecordMaxBytes = std::size_t{16} << 20;

fs::path record_path(const WorkingCopy& wc) { return wc.root / kMarkerDir / kImportRecordFile; }

}  // namespace

bool ImportRecord::wrote(std::string_view path, std::string_view text) const {
  const auto it = digests.find(path);
  return it != digests.end() && it->second == hv::core::sha256_hex(text);
}

void ImportRecord::note(std::string path, std::string_view text) {
  digests.insert_or_assign(std::move(path), hv::core::sha256_hex(text));
}

ImportRecord read_import_record(const WorkingCopy& wc) {
  const fs::path file = record_path(wc);
  ImportRecord record;
  try {
    const std::optional<std::string> bytes = hv::core::read_regular_file_if_present(file, kImportRecordMaxBytes);
    if (!bytes) return record;
    const Json json = hv::core::parse_json(*bytes);
    if (!json.is_object()) throw hv::Error("expected an object of paths and digests");
    for (const auto& [path, digest] : json.items()) {
      if (!digest.is_string()) throw hv::Error("the digest of " + hv::core::quoted(path) + " is not a text");
      record.digests.emplace(path, digest.get<std::string>());
    }
  } catch (const hv::Error& e) {
    throw hv::with_context("reading " + hv::core::path_text(file), e);
  }
  return record;
}

void write_import_record(const WritePermit& permit, const ImportRecord& record) {
  Json json = Json::object();
  for (const auto& [path, digest] : record.digests) json[path] = digest;
  write_record(permit, std::string(kMarkerDir) + "/" + kImportRecordFile, hv::core::to_pretty_json(json) + "\n");
}

}  // namespace hv::cmd

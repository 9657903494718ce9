// Evidence of test runs on disk: the inline evidence of a trial answer, and the parts of a
// stored run downloaded one by one.
#include <system_error>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/core/base64.hpp"
#include "hv/core/error.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/text.hpp"
#include "synthetic/internal.hpp"
#include "synthetic/relative_path.hpp"

namespace hv::cmd::test {

namespace fs = std::filesystem;
using hv::core::Json;
using hv::core::json_member;

namespace {

using hv::core::Links;

std::string_view extension_of(const Json& media_type) {
  if (!media_type.is_string()) return "bin";
  const auto& type = media_type.get_ref<const std::string&>();
  if (type == "application/json") return "json";
  if (type == "image/jpeg") return "jpg";
  if (type == "text/plain") return "txt";
  if (type == "image/png") return "png";
  if (type == "text/html") return "html";
  return "bin";
}

std::int64_t idx_of(const Json& part) { return hv::core::json_int64(json_member(part, "idx")).value_or(0); }

// The number zero-padded to four characters, a minus sign counted among them.
std::string padded4(std::int64_t n) {
  const bool negative = n < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  const std::size_t width = negative ? 3 : 4;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// The last component of a trial entry's `part`; none when it has none ("", "..", ".").
std::optional<std::string> last_component(const std::string& part) {
  const std::size_t slash = part.find_last_of("/\\");
  std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (!is_plain_name(name)) throw hv::Error("evidence part " + answer_quoted(part) + " is not a file name");
  return name;
}

// `name` without every trailing ".json", and ".txt".
std::string text_file_name(std::string name) {
  constexpr std::string_view kJson = ".json";
  while (name.size() >= kJson.size() && name.compare(name.size() - kJson.size(), kJson.size(), kJson) == 0) {
    name.resize(name.size() - kJson.size());
  }
  return name + ".txt";
}

}  // namespace

std::string evidence_file_name(const Json& part) {
  const std::int64_t idx = idx_of(part);
  const std::string ext(extension_of(json_member(part, "media_type")));
  const Json& kind = json_member(part, "kind");
  if (!kind.is_string()) return std::to_string(idx) + "-evidence." + ext;
  const auto& k = kind.get_ref<const std::string&>();
  if (k == "trace" || k == "console" || k == "network") return k + "." + ext;
  if (k == "frame") return "frames/" + padded4(idx) + "." + ext;
  // The kind is part of a file name: nothing in it may lead elsewhere.
  if (!is_plain_name(k)) {
    throw hv::Error("evidence part " + std::to_string(idx) + ": kind " + answer_quoted(k) +
                    " is not a file name");
  }
  return std::to_string(idx) + "-" + k + "." + ext;
}

void write_evidence_files(const fs::path& dir, const Json& answer, std::vector<fs::path>& written) {
  hv::core::create_folders_beneath(dir, {}, Links::None);
  // Every name below the evidence folder came from the platform: it is written beneath that
  // folder through no link and no ".." part, replacing a file there as a whole; one writer for
  // all, so that the folder is read for leftovers once.
  hv::core::FilesBeneath files(dir, hv::core::WriteOptions::user_file());
  Json copy = answer;
  if (copy.is_object() && !copy.contains("evidence")) copy["evidence"] = nullptr;
  Json* entries = copy.is_object() ? &copy["evidence"] : nullptr;
  if (entries != nullptr && entries->is_array()) {
    for (Json& entry : *entries) {
      const Json& part = json_member(entry, "part");
      if (!entry.is_object()) continue;
      const auto name = last_component(part.is_string() ? part.get<std::string>() : std::string("evidence"));
      if (!name) {
        // Nothing is written for it, and result.json carries no data or text either way.
        entry.erase("data");
        entry.erase("text");
        continue;
      }
      Json data = entry.contains("data") ? std::move(entry["data"]) : Json();
      entry.erase("data");
      if (data.is_string()) {
        const std::string bytes = hv::core::base64_decode(data.get_ref<const std::string&>());
        files.write(*name, bytes);
        written.push_back(dir / *name);
      }
      Json text = entry.contains("text") ? std::move(entry["text"]) : Json();
      entry.erase("text");
      if (text.is_string()) {
        const std::string text_name = text_file_name(*name);
        files.write(text_name, text.get_ref<const std::string&>());
        written.push_back(dir / text_name);
      }
    }
  }
  files.write("result.json", hv::core::to_pretty_json(copy) + "\n");
  written.insert(written.begin(), dir / "result.json");
}

std::vector<fs::path> download_run_evidence(const ApiClient& client, const std::string& run_id, const Json& run,
                                            const fs::path& dir, const fs::path& below) {
  hv::core::create_folders_beneath(dir, below, Links::None);
  const Json& parts = json_member(run, "evidence");
  if (!parts.is_array()) return {};
  // Every name is checked before anything is fetched or written.
  std::vector<std::string> names;
  for (const Json& part : parts) names.push_back(evidence_file_name(part));
  std::vector<fs::path> written;
  hv::core::FilesBeneath files(dir, hv::core::WriteOptions::user_file());  // as write_evidence_files writes
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each part goes to its file as it arrives.
    const std::string path =
        "/api/v1/test-runs/" + encode_path_segment(run_id) + "/evidence/" + std::to_string(idx_of(parts[i]));
    files.write((below / names[i]).native(), [&](hv::core::ByteSink& file) { api_get_to(client, path, file); });
    written.push_back(dir / below / names[i]);
  }
  return written;
}

}  // namespace hv::cmd::test

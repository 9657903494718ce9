/*
 * Converts optional inputs to the texts and JSON values that commands put out, with absent input
 * mostly giving an absent result. The functions stand alone, except that telegraf_env_text takes
 * its values through env_value, which keeps line breaks out of the file.
 */
#include "hv/cmd/handler_values.hpp"

#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "hv/core/io.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

std::optional<Json> selector_to_json_opt(std::optional<hv::core::Selector> selector) {
  if (!selector) return std::nullopt;
  return hv::core::selector_to_json(*selector);
}

// Just an absent owner becomes "unowned"; a present but empty one stays empty.
std::string owner_or_unowned(std::optional<std::string_view> owner) {
  return owner ? std::string(*owner) : std::string("unowned");
}

namespace {

// The answer's member when it is a string; empty otherwise. Refuses values that would
// break the line structure of an environment file.
std::string env_value(const Json& answer, const char* name) {
  if (!answer.is_object()) return {};
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return {};
  const auto& value = it->get_ref<const std::string&>();
  // The length 3 is needed because the literal holds a NUL: built from the pointer alone, the view
  // would end there and NUL would go unchecked.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw hv::Error(std::string("the enrollment answer's ") + name +
                    " contains a carriage return, line feed or NUL character");
  }
  return value;
}

}  // namespace

// A given text is returned unchanged and unchecked, and the answer is not read. Otherwise two
// lines are built; a missing member leaves its line with nothing after "=".
std::string telegraf_env_text(std::optional<std::string> text, const Json& answer) {
  if (text) return std::move(*text);
  std::string out = "TELEGRAF_CONTROLLER_TOKEN=";
  out += env_value(answer, "token");
  out += "\nHALVORN_INSTANCE_ID=";
  out += env_value(answer, "instance_id");
  out += '\n';
  return out;
}

std::optional<std::string> uppercase_opt(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return hv::core::to_upper_full(*text);
}

std::optional<Json> try_monitor_json(std::optional<std::string_view> monitor_path,
                                     const std::vector<std::filesystem::path>& written) {
  if (!monitor_path) return std::nullopt;
  Json o = Json::object();
  o["path"] = std::string(*monitor_path);
  // Takes the second written path, so callers must keep the order of `written`; with fewer than
  // two the member is null.
  o["file"] = written.size() >= 2 ? Json(hv::core::path_text(written[1])) : Json();
  return o;
}

// Absent and invalid bytes give the same empty result, so a caller cannot tell them apart.
std::optional<std::string> utf8_opt(std::optional<std::string_view> bytes) {
  if (!bytes || !hv::core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(*bytes);
}

// Expects the extension without its dot: "CSV" matches, ".csv" does not. Folds ASCII letters only,
// independent of the locale.
bool is_csv_extension(std::optional<std::string_view> extension) {
  if (!extension || extension->size() != 3) return false;
  const std::string_view csv = "csv";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = (*extension)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != csv[i]) return false;
  }
  return true;
}

std::optional<std::string> clone_str_opt(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string> u16_to_string_opt(std::optional<std::uint16_t> value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

std::optional<std::string> absolute_path_opt(const std::filesystem::path& cwd,
                                             const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  // An absolute `path` replaces `cwd` in this join.
  const std::filesystem::path joined = cwd / *path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(joined, ec);
  // Normalizing works on the text alone: "/work" with "../a.csv" gives "/a.csv", without following
  // symbolic links. If absolute() fails, the joined path is used as it is.
  absolute = ec ? joined : absolute.lexically_normal();
  return hv::core::path_text(absolute);
}

}  // namespace hv::cmd

/*
 * Reads string lists and maps from JSON, words the error messages for the sections of a spec, and
 * tells whether a path is a readable kind of config file. The message functions put the section's
 * name before the given text. The one for instances also looks at the value itself, to suggest a
 * quoted key when a dotted key seems to have been split into nested tables.
 */
#include "hv/spec/typed_readers.hpp"

#include <array>
#include <system_error>

#include "hv/core/text.hpp"

namespace hv::spec {

std::vector<std::string> read_string_list(const Json& value) {
  return read_typed<std::vector<std::string>>(value);
}

std::map<std::string, std::string> read_string_map(const Json& value) {
  return read_typed<std::map<std::string, std::string>>(value);
}

namespace {

std::string wrap(std::string_view before, std::string_view text, std::string_view after = {}) {
  std::string out;
  out.reserve(before.size() + text.size() + after.size());
  out += before;
  out += text;
  out += after;
  return out;
}

}  // namespace

std::string format_selector_error(std::string_view text) { return wrap("selector: ", text); }

std::string format_tags_from_labels_error(std::string_view text) {
  return wrap("tagsFromLabels: ", text, " (a table of tag name = label key)");
}

std::string format_use_defaults_error(std::string_view text) { return wrap("useDefaults: ", text); }

std::string format_uses_error(std::string_view text) { return wrap("uses: ", text); }

std::string format_params_error(std::string_view text) { return wrap("params: ", text); }

std::string format_alerts_error(std::string_view text) { return wrap("alerts: ", text); }

std::string format_spec_error(std::string_view text) { return wrap("spec: ", text); }

std::string format_for_each_error(std::string_view key, std::string_view text) {
  return "instances." + core::quoted(key) + ".forEach: " + std::string(text);
}

std::string format_instance_error(const Json& instance, std::string_view key,
                                  std::string_view text) {
  std::string out = "instances." + core::quoted(key) + ": " + std::string(text);
  // Without quotes, TOML reads [spec.instances.web.eu] as table "eu" inside "web". A key that
  // already has a dot, or a value without a nested table first, does not fit that pattern and gets
  // no suggestion.
  if (key.find('.') != std::string_view::npos || !instance.is_object() || instance.empty()) {
    return out;
  }
  const auto first = instance.items().begin();
  if (!first.value().is_object()) return out;

  static constexpr std::array<std::string_view, 5> kInstanceFields = {"ensure", "options", "merge",
                                                                      "raw", "notes"};
  std::string suggestion = std::string(key) + "." + first.key();
  // Adds at most one more level, from the first inner key that is not an instance field. For key
  // "web", {"eu": {"options": ...}} suggests "web.eu", and {"eu": {"north": ...}} suggests
  // "web.eu.north".
  for (const auto& [inner_key, inner] : first.value().items()) {
    (void)inner;
    bool is_field = false;
    for (std::string_view field : kInstanceFields) is_field = is_field || field == inner_key;
    if (!is_field) {
      suggestion += "." + inner_key;
      break;
    }
  }
  return out + "; instance keys are one quoted key: [spec.instances.\"" + suggestion + "\"]";
}

bool is_vector_config_path(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a missing or unreachable path as false instead of throwing.
  // Symbolic links are followed, so a link to a regular file counts.
  const auto status = std::filesystem::status(path, ec);
  // A regular file only: opening a pipe or a device to read it could wait forever.
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".toml" is refused, "a.b.toml" accepted.
  // The comparison below is case-sensitive, so "a.TOML" is refused too.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "toml" || extension == "yaml" || extension == "yml" || extension == "json";
}

}  // namespace hv::spec

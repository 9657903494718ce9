#include "hv/spec/import_writer.hpp"

#include <algorithm>
#include <limits>

#include "hv/core/text.hpp"
#include "hv/core/toml_guard.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/load_toml.hpp"
#include "hv/spec/toml_convert.hpp"

namespace hv::spec {

using core::Json;

namespace {

constexpr std::string_view kImportedPrefix = "imported-";

// The full lower-case mapping of one character, without context.
std::u32string decode_all(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Utf8Char c = core::decode_utf8(text, pos);
    out.push_back(c.code);
    pos += c.length;
  }
  return out;
}

// The last component of a '/'-separated path, "." components and trailing separators
// ignored; none for an empty path or a root.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != ".") return name;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  return std::nullopt;
}

std::string_view file_stem(std::string_view name) {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// 4633624 as "4,633,624".
std::string grouped_digits(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// A file the loader would refuse for its size is not worth writing: nothing could read it.
Error too_large_to_load(std::string_view path, std::size_t bytes) {
  return Error(std::string(path) + ": " + grouped_digits(bytes) + " bytes, more than the " +
               std::to_string(kSpecFileMaxBytes >> 20) + " MiB a spec file may hold");
}

}  // namespace

std::string slugify(std::string_view text, std::string_view extra) {
  const std::u32string extras = decode_all(extra);
  std::string out;
  for (const char32_t c : decode_all(core::to_lower_full(text))) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || extras.find(c) != std::u32string::npos) {
      core::append_utf8(out, c);
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string imported_layer_name(std::string_view source_path, std::string_view fallback) {
  const std::string path = core::to_valid_utf8(source_path);
  const std::optional<std::string_view> name = last_component(path);
  const std::string_view base = name ? file_stem(*name) : fallback;
  return std::string(kImportedPrefix) + slugify(base, ".");
}

std::string imported_layer_path(const ImportOptions& options, std::string_view name) {
  std::string_view prefix = options.prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  while (name.starts_with(kImportedPrefix)) name.remove_prefix(kImportedPrefix.size());
  std::string out(prefix);
  out += '/';
  out += name;
  out += ".toml";
  return out;
}

ImportedFile write_imported_layer(ImportedLayer layer, const ImportOptions& options) {
  std::vector<std::string> instances;
  if (layer.instances.is_object()) {
    for (const auto& [key, value] : layer.instances.items()) instances.push_back(key);
  }
  std::sort(instances.begin(), instances.end());

  Json spec = layer.spec.is_object() ? std::move(layer.spec) : Json::object();
  spec["precedence"] = options.precedence;
  spec["agentKind"] = layer.agent_kind;
  spec["selector"] = options.selector ? *options.selector : Json::object();
  spec["instances"] = std::move(layer.instances);

  Json metadata = Json::object();
  metadata["name"] = layer.name;
  metadata["owner"] = options.owner;
  metadata["description"] = "Imported from " + layer.source;

  Json document = Json::object();
  document["apiVersion"] = "v1";
  document["kind"] = "Layer";
  document["metadata"] = std::move(metadata);
  document["spec"] = std::move(spec);

  auto [path, text] = render_checked_spec_file(std::move(layer.path), std::move(document),
                                               layer.warnings);
  ImportedFile file;
  file.source = std::move(layer.source);
  file.path = std::move(path);
  file.text = std::move(text);
  file.instances = std::move(instances);
  file.warnings = std::move(layer.warnings);
  return file;
}

std::pair<std::string, std::string> render_checked_spec_file(std::string path, Json document,
                                                             std::vector<std::string>& warnings) {
  document = strip_json_nulls(std::move(document));
  std::string text;
  try {
    text = toml_table_to_text(json_object_to_toml_table(document));
  } catch (const Error& e) {
    throw NotToml(e.message());
  }
  if (text.size() > kSpecFileMaxBytes) throw too_large_to_load(path, text.size());
  LoadSpecResult loaded = load_spec_file(path, text);
  if (loaded.loaded) return {std::move(path), std::move(loaded.loaded->canonical)};
  for (const core::Diagnostic& d : loaded.diagnostics) {
    warnings.push_back(d.path.value_or("") + ": " + d.message);
  }
  return {std::move(path), std::move(text)};
}

Json strip_json_nulls(Json value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
      if (member.is_null()) continue;
      out.get_ref<Json::object_t&>().emplace_hint(out.get_ref<Json::object_t&>().end(), key,
                                                  strip_json_nulls(std::move(member)));
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (auto& element : value.get_ref<Json::array_t&>()) {
      if (element.is_null()) continue;
      if (element.is_object() && element.size() == 1 && element.begin()->is_null()) {
        Json bare = Json::object();
        bare[element.begin().key()] = Json::object();
        out.push_back(std::move(bare));
        continue;
      }
      out.push_back(strip_json_nulls(std::move(element)));
    }
    return out;
  }
  return value;
}

void dedupe_imported_paths(std::vector<ImportedFile>& files) {
  for (std::size_t i = 1; i < files.size(); ++i) {
    std::string& path = files[i].path;
    for (std::size_t j = 0; j < i;) {
      if (files[j].path != path) {
        ++j;
        continue;
      }
      const std::string_view stem = std::string_view(path).ends_with(".toml")
                                        ? std::string_view(path).substr(0, path.size() - 5)
                                        : std::string_view(path);
      path = std::string(stem) + "-2.toml";
      j = 0;
    }
  }
}

ParseError format_toml_error(std::string_view name, std::string_view text,
                             const toml::parse_error& error) {
  const toml::source_position begin = error.source().begin;
  std::string position;
  std::optional<std::uint32_t> line;
  if (begin.line > 0) {
    // The reader gives a line and a column of characters; find the byte they stand for,
    // within the text, and count the position from there.
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < begin.line && start < text.size(); ++l) {
      const std::size_t lf = text.find('\n', start);
      start = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    for (std::uint32_t c = 1; c < begin.column && start < text.size() && text[start] != '\n';
         ++c) {
      start += std::max<std::size_t>(1, core::decode_utf8(text, start).length);
    }
    start = std::min(start, text.size());
    const std::string_view before = text.substr(0, start);
    const std::size_t line_feeds = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_lf = before.rfind('\n');
    const std::string_view in_line =
        last_lf == std::string_view::npos ? before : before.substr(last_lf + 1);
    line = static_cast<std::uint32_t>(1 + line_feeds);
    position = " at line " + std::to_string(*line) + ", column " +
               std::to_string(1 + core::char_count(in_line));
  }
  return ParseError(std::string(name) + ": not valid TOML" + position + ": " +
                        std::string(error.description()),
                    line);
}

Json read_toml_config(std::string_view name, std::string_view text) {
  const std::string too_deep = std::string(name) + ": not valid TOML: nesting deeper than " +
                               std::to_string(kConfigMaxDepth);
  // Keys need no count: the size limit of the file read bounds them.
  if (core::scan_toml_limits(text, kConfigMaxDepth, std::numeric_limits<std::size_t>::max()) ==
      core::TomlScan::TooDeep) {
    throw ParseError(too_deep);
  }
  try {
    core::check_toml_characters(text);
  } catch (const core::TomlCharacterError& e) {
    throw ParseError(std::string(name) + ": not valid TOML at line " + std::to_string(e.line()) +
                         ", column " + std::to_string(e.column()) + ": " + e.message(),
                     e.line());
  }
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    throw format_toml_error(name, text, e);
  }
  TomlReadLimits limits;
  limits.max_depth = kConfigMaxDepth;
  limits.max_keys = std::numeric_limits<std::size_t>::max();
  limits.max_string_bytes = std::numeric_limits<std::size_t>::max();
  limits.configuration = true;
  std::size_t keys = 0;
  try {
    return toml_to_json_value(table, 0, keys, limits);
  } catch (const SpecSyntaxError&) {
    throw ParseError(too_deep);  // the only limit left to pass
  }
}

}  // namespace hv::spec

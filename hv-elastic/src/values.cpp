// The value routines of the Beats import: reading YAML with dotted keys expanded, taking and
// setting values at dotted keys, and recognising YAML files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/yaml.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::elastic {

using core::Json;

namespace {

// Turns Beats YAML into plain nested tables and gives the converters access to them by dotted
// path. Parsing expands every dotted key first, so the take and set routines need to know only the
// nested form. Taking removes the value and any table it leaves empty, which lets a caller treat
// what remains as not yet handled. Nesting is limited during expansion, with the levels hidden in
// dotted keys counted too.
constexpr std::string_view kTooDeep = "nesting deeper than 128";

// The pieces are views into the key, which must outlive them. There is at least one piece even
// without a dot, so back() can be used on the result, and empty pieces are kept: "a..b" gives "a",
// "" and "b".
std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(key.substr(start));
      return pieces;
    }
    pieces.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

// `depth` is the nesting of `value` itself; a table placed below adds one for every piece.
Json expand(Json value, std::size_t depth) {
  if (depth > spec::kConfigMaxDepth) throw Error(std::string(kTooDeep));
  if (value.is_array()) {
    for (Json& element : value) element = expand(std::move(element), depth + 1);
    return value;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto& [key, inner] : value.items()) {
    const std::vector<std::string_view> pieces = split_dots(key);
    // A dotted key costs as many levels as it has pieces: the value of a.b.c in the top table sits
    // at depth 3.
    if (depth + pieces.size() > spec::kConfigMaxDepth) throw Error(std::string(kTooDeep));
    Json v = expand(std::move(inner), depth + pieces.size());
    Json* current = &out;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      Json& next = (*current)[std::string(pieces[i])];
      // A scalar already at this step gives way to a table: a: 1 followed by a.b: 2 leaves a: {b:
      // 2}.
      if (!next.is_object()) next = Json::object();
      current = &next;
    }
    Json& leaf = (*current)[std::string(pieces.back())];
    // Two tables meeting at one path are merged a single level deep: a.b: 1 followed by a: {c: 2}
    // gives a: {b: 1, c: 2}. In any other pairing the later value replaces the earlier.
    if (leaf.is_object() && v.is_object()) {
      for (auto& [k, item] : v.items()) leaf[k] = std::move(item);
    } else {
      leaf = std::move(v);
    }
  }
  return out;
}

}  // namespace

std::string_view beat_name(Beat beat) {
  return beat == Beat::filebeat ? "filebeat" : "winlogbeat";
}

Json expand_dotted_keys(Json value) { return expand(std::move(value), 0); }

Json parse_beats_yaml(std::string_view name, std::string_view text) {
  Json value;
  try {
    // The Beats read their configuration as YAML 1.1, with Go's yaml.v2.
    value = core::parse_yaml(text, core::YamlSchema::go);
    // Expansion stays inside the try so that its depth error also reaches the caller as a
    // ParseError carrying the file name.
    return expand_dotted_keys(std::move(value));
  } catch (const Error& e) {
    throw spec::ParseError(std::string(name) + ": not valid YAML: " + e.message());
  }
}

std::optional<Json> take_dotted(Json& table, std::string_view key) {
  if (!table.is_object()) return std::nullopt;
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    Json value = std::move(*it);
    table.erase(it);
    return value;
  }
  const auto head = table.find(key.substr(0, dot));
  if (head == table.end() || !head->is_object()) return std::nullopt;
  std::optional<Json> found = take_dotted(*head, key.substr(dot + 1));
  // Prunes upwards as the recursion returns: taking a.b from {a: {b: 1}} leaves {}. A table that
  // was already empty goes too, even if nothing was found.
  if (head->empty()) table.erase(head);
  return found;
}

void set_dotted(Json& table, std::string_view key, Json value) {
  if (!table.is_object()) return;
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    table[std::string(key)] = std::move(value);
    return;
  }
  const std::string head_key(key.substr(0, dot));
  if (!table.contains(head_key)) table[head_key] = Json::object();
  Json& head = table[head_key];
  // A non-table in the way is kept and the new value is discarded without notice.
  if (head.is_object()) set_dotted(head, key.substr(dot + 1), std::move(value));
}

bool is_yaml_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload makes an unreadable path a plain false instead of an exception, and
  // status() follows symbolic links.
  if (!std::filesystem::is_regular_file(std::filesystem::status(path, ec)) || ec) return false;
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot alone starts no extension, so ".yml" is refused; "filebeat.yml.bak" fails below
  // because only the last suffix counts.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "yml" || extension == "yaml";
}

// Only an explicit false disables. Null, numbers and other texts such as "no" count as enabled.
bool is_disabled(const Json& enabled) {
  if (enabled.is_boolean()) return !enabled.get<bool>();
  if (!enabled.is_string()) return false;
  const std::string& text = enabled.get_ref<const std::string&>();
  return text == "false" || text == "False" || text == "FALSE";
}

}  // namespace hv::elastic

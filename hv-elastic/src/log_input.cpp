// The options of a Filebeat log input rewritten as those of a filestream input.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"

namespace hv::elastic {

using core::Json;

namespace {

// Rewrites the options of one log input by moving recognised keys out of its own copy into a new
// table, so whatever is left at the end is by construction unrecognised. The json and multiline
// sections go first and become entries of a parsers list. Renamed options follow, then those
// dropped with a warning, then those that keep their name. The remainder is copied over unchanged,
// each key with a warning. Messages are appended to the caller's list and start with the input's
// label.
struct Rename {
  std::string_view from;
  std::string_view to;
};

// Both sides may be dotted paths into nested tables: close_eof: true ends up as close: {reader:
// {on_eof: true}}. An old key may equal the head of a new path, as backoff does, because reading
// and writing use different tables.
constexpr std::array<Rename, 13> kRenamed = {{
    {"exclude_files", "prospector.scanner.exclude_files"},
    {"recursive_glob.enabled", "prospector.scanner.recursive_glob"},
    {"symlinks", "prospector.scanner.symlinks"},
    {"scan_frequency", "prospector.scanner.check_interval"},
    {"close_inactive", "close.on_state_change.inactive"},
    {"close_renamed", "close.on_state_change.renamed"},
    {"close_removed", "close.on_state_change.removed"},
    {"close_eof", "close.reader.on_eof"},
    {"close_timeout", "close.reader.after_interval"},
    {"harvester_buffer_size", "buffer_size"},
    {"max_bytes", "message_max_bytes"},
    {"backoff", "backoff.init"},
    {"max_backoff", "backoff.max"},
}};

constexpr std::array<std::string_view, 16> kKept = {
    "id",          "paths",          "encoding",      "include_lines",   "exclude_lines",
    "ignore_older", "clean_inactive", "clean_removed", "harvester_limit", "fields",
    "fields_under_root", "tags",      "processors",    "pipeline",        "keep_null",
    "publisher_pipeline"};

// keys_under_root is absent because it is taken out beforehand to choose the target; listed here
// it would be copied as well.
constexpr std::array<std::string_view, 6> kNdjsonKeys = {
    "overwrite_keys", "add_error_key", "message_key", "expand_keys", "document_id",
    "ignore_decoding_error"};

constexpr std::array<std::string_view, 8> kMultilineKeys = {
    "pattern", "negate", "match", "max_lines", "timeout", "flush_pattern", "count_lines",
    "skip_newline"};

std::optional<Json> take(Json& table, std::string_view key) { return take_dotted(table, key); }

// Copies the listed keys of `from` present into `to`, then warns about every key left.
template <std::size_t N>
void copy_parser_keys(Json& from, Json& to, const std::array<std::string_view, N>& keys,
                      const std::string& label, std::string_view section,
                      std::string_view parser, std::vector<std::string>& warnings) {
  for (const std::string_view key : keys) {
    if (const auto it = from.find(key); it != from.end()) {
      to[std::string(key)] = std::move(*it);
      // Erasing what was copied is what makes the next loop see only the unsupported keys. Their
      // values are dropped, unlike unknown options at the top level.
      from.erase(it);
    }
  }
  for (const auto& [key, value] : from.items()) {
    warnings.push_back(label + ": " + std::string(section) + "." + key + " has no " +
                       std::string(parser) + " parser equivalent; not imported");
  }
}

}  // namespace

Json convert_log_input(Json options, std::string_view input_label,
                       std::vector<std::string>& warnings) {
  const std::string label(input_label);
  Json out = Json::object();
  Json parsers = Json::array();
  if (!options.is_object()) return out;

  if (const auto it = options.find("json"); it != options.end()) {
    Json json = std::move(*it);
    // The section leaves the options even when it is not a table; otherwise the final loop would
    // report the moved-from remains as an unknown option.
    options.erase(it);
    if (json.is_object()) {
      const std::optional<Json> under_root = take(json, "keys_under_root");
      Json ndjson = Json::object();
      // Only a boolean true changes the target. A missing key, false or the text "true" all give
      // "json".
      ndjson["target"] =
          under_root && under_root->is_boolean() && under_root->get<bool>() ? "" : "json";
      copy_parser_keys(json, ndjson, kNdjsonKeys, label, "json", "ndjson", warnings);
      parsers.push_back(Json{{"ndjson", std::move(ndjson)}});
    }
  }
  // Handled after json on purpose: filestream runs its parsers in list order, so lines are decoded
  // before they are joined.
  if (const auto it = options.find("multiline"); it != options.end()) {
    Json multiline = std::move(*it);
    options.erase(it);
    if (multiline.is_object()) {
      Json parser = Json::object();
      const std::optional<Json> type = take(multiline, "type");
      parser["type"] = type ? *type : Json("pattern");
      copy_parser_keys(multiline, parser, kMultilineKeys, label, "multiline", "multiline",
                       warnings);
      parsers.push_back(Json{{"multiline", std::move(parser)}});
    }
  }
  if (!parsers.empty()) out["parsers"] = std::move(parsers);

  // Taking recursive_glob.enabled also removes recursive_glob once it is empty. If it holds other
  // keys it stays, and the final loop reports it.
  for (const Rename& rename : kRenamed) {
    if (std::optional<Json> value = take_dotted(options, rename.from)) {
      set_dotted(out, rename.to, std::move(*value));
    }
  }
  // Presence alone triggers this warning, whatever the value, whereas tail_files below is removed
  // in every case but mentioned only when it is true.
  if (take(options, "backoff_factor")) {
    warnings.push_back(label + ": backoff_factor has no filestream equivalent; not imported");
  }
  if (const std::optional<Json> tail = take(options, "tail_files");
      tail && tail->is_boolean() && tail->get<bool>()) {
    warnings.push_back(label +
                       ": tail_files has no filestream equivalent (ignore_inactive comes "
                       "closest); not imported");
  }
  for (const std::string_view key : kKept) {
    if (std::optional<Json> value = take(options, key)) out[std::string(key)] = std::move(*value);
  }
  // Must stay last, since an option counts as unknown only because no earlier step took it.
  for (auto& [key, value] : options.items()) {
    warnings.push_back(label + ": " + key + " is not a known log option; kept as is, check it");
    out[key] = std::move(value);
  }
  return out;
}

}  // namespace hv::elastic

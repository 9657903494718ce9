/*
 * Turns Logstash pipeline files into layers, one file at a time. import_logstash collects the
 * files and reads them; import_logstash_file parses a text, claims a layer name, walks the
 * sections and hands the result to the writer. The walk gathers the conditions around each plugin,
 * and import_lscl_plugin turns the plugin into an instance. One LogstashPipelineState passes
 * through all files, so ids, filter order and layer names depend on the files being imported in
 * list order. Warnings collect per file and travel with its layer.
 */
#include "hv/lscl/logstash_import.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "hv/core/dir_listing.hpp"
#include "hv/core/error.hpp"
#include "hv/core/out_of_range_number.hpp"
#include "hv/core/text.hpp"
#include "hv/lscl/options.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/spec/import_values.hpp"

namespace hv::lscl {

namespace fs = std::filesystem;
using core::Json;

namespace {

std::string file_name_of(const fs::path& path) {
  return core::to_valid_utf8(path.filename().string());
}

// The name becomes the middle part of the key "{section}.{plugin}.{id}", so a dot in it would blur
// where the parts end. Capitals, hyphens and quotes are refused as well.
bool plugin_name_keys(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Whether Logstash reads a value of a hash option as the pairs of an array: an even number of
// items, each name a text.
bool is_array_of_pairs(const Json& value) {
  // An empty array passes too and is read as a map without headers.
  if (!value.is_array() || value.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < value.size(); i += 2) {
    if (!value[i].is_string()) return false;
  }
  return true;
}

// A plugin's options as Logstash reads its maps of headers, when one is given as an array: a
// hash option given as an array of an even number of items is read as their pairs (headers =>
// ["Authorization", "Bearer …"] is {"Authorization" => "Bearer …"}, a name given twice
// gathering its values in a list), so that the credential rule reads each header by its name.
// None when no map of headers is so given; the options themselves are kept as written.
std::optional<Json> with_header_pairs(const Json& options) {
  std::optional<Json> read;
  for (const auto& [name, value] : options.items()) {
    if (!spec::is_header_map_name(name) || !is_array_of_pairs(value)) continue;
    Json pairs = Json::object();
    for (std::size_t i = 0; i < value.size(); i += 2) {
      Json& entry = pairs[value[i].get<std::string>()];
      // A null entry is one that operator[] has just created, so the name is new. ["A", "1", "B",
      // "2", "A", "3"] becomes {"A": ["1", "3"], "B": "2"}: the second A first wraps "1" in an
      // array, then appends "3".
      if (entry.is_null()) {
        entry = value[i + 1];
      } else {
        if (!entry.is_array()) entry = Json::array({entry});
        entry.push_back(value[i + 1]);
      }
    }
    // The copy is made at the first match only, and the loop keeps iterating over `options`, so
    // writing to the copy does not disturb it.
    if (!read) read = options;
    (*read)[name] = std::move(pairs);
  }
  return read;
}

}  // namespace

bool is_logstash_config_file(const fs::path& path) {
  std::error_code ec;
  // The error_code form keeps status from throwing, so a dangling link or an unreadable entry
  // simply counts as no config file.
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return false;
  return !file_name_of(path).ends_with("~");
}

std::vector<fs::path> list_logstash_config_files(const core::InputPath& dir,
                                                 std::vector<std::string>& warnings) {
  return core::list_directory(dir, core::Missing::error,
                              [](const fs::path& path, const fs::file_status&) {
                                return is_logstash_config_file(path);
                              },
                              warnings);
}

std::vector<spec::ImportedFile> import_logstash(const core::InputPath& path,
                                                const spec::ImportOptions& options,
                                                bool support_escapes) {
  std::vector<core::InputPath> files;
  std::vector<std::string> listing_warnings;
  std::error_code ec;
  // A file given directly is taken whatever its name, even one ending in "~"; the name test
  // applies to directory entries only. A path that does not exist goes to the listing, which
  // reports it.
  if (fs::is_regular_file(fs::status(path.read, ec)) && !ec) {
    files.push_back(path);
  } else {
    for (const fs::path& file : list_logstash_config_files(path, listing_warnings)) {
      files.push_back(path / file.filename());
    }
    // This also guarantees that `out` has a first element below, since each file in the list
    // either adds one or throws.
    if (files.empty()) throw Error(path.text() + ": no config files");
  }

  // Must stay outside the loop: a fresh state for each file would restart the filter order at 0
  // and let two files give out the same id.
  LogstashPipelineState state;
  std::vector<spec::ImportedFile> out;
  for (const core::InputPath& file : files) {
    std::string text;
    try {
      text = spec::read_import_file(file.read);
    } catch (const Error& e) {
      throw Error("reading " + file.text(), e);
    }
    out.push_back(import_logstash_file(file_name_of(file.read), text, state, options, support_escapes));
  }
  // What the listing passed over belongs to no one file: the first one tells it.
  auto& first = out.front().warnings;
  first.insert(first.begin(), listing_warnings.begin(), listing_warnings.end());
  return out;
}

spec::ImportedFile import_logstash_file(std::string_view file_name, std::string_view text,
                                        LogstashPipelineState& state,
                                        const spec::ImportOptions& options,
                                        bool support_escapes) {
  LsclConfig config;
  try {
    config = parse_lscl_config(text, support_escapes);
  } catch (const LsclParseError& e) {
    // ParseError takes a 32-bit line, so a larger one is capped at 4294967295 instead of wrapping
    // round to a small, misleading number.
    const std::uint64_t line =
        std::min<std::uint64_t>(e.line(), std::numeric_limits<std::uint32_t>::max());
    throw spec::ParseError(std::string(file_name) + ": " + e.message(),
                           static_cast<std::uint32_t>(line));
  }

  LogstashFileImport file;
  file.file_name = std::string(file_name);
  file.support_escapes = support_escapes;
  // The name is claimed before the walk, so a warning about a renamed layer comes ahead of those
  // about its plugins.
  const std::string layer_name = state.layers.take(
      spec::imported_layer_name(file_name, "logstash"), file.file_name, options, file.warnings);

  for (const LsclSection& section : config.sections) {
    walk_lscl_items(file, state, section.items, section.kind, {});
  }
  // Also reached when the file has plugins but every one was skipped for its name.
  if (file.instances.empty()) throw Error(std::string(file_name) + ": no plugins");

  spec::ImportedLayer layer;
  layer.name = layer_name;
  layer.path = spec::imported_layer_path(options, layer_name);
  layer.source = std::string(file_name);
  layer.warnings = std::move(file.warnings);
  layer.agent_kind = "logstash";
  layer.instances = std::move(file.instances);
  return spec::write_imported_layer(std::move(layer), options);
}

// Recurses into branches, with the outer conditions first in the list. For `if A {x} else if B {y}
// else {z}`, x gets A, y gets !(A) and (B), and z gets !(A) and !(B).
void walk_lscl_items(LogstashFileImport& file, LogstashPipelineState& state,
                     const std::vector<LsclItem>& items, LsclSectionKind kind,
                     const std::vector<LsclConditionTerm>& conditions) {
  for (const LsclItem& item : items) {
    if (const auto* plugin = std::get_if<LsclPlugin>(&item.node)) {
      import_lscl_plugin(file, state, *plugin, kind, conditions);
      continue;
    }
    const LsclBranch& branch = std::get<LsclBranch>(item.node);
    std::vector<LsclConditionTerm> negations;
    for (const LsclClause& clause : branch.clauses) {
      std::vector<LsclConditionTerm> inner = conditions;
      inner.insert(inner.end(), negations.begin(), negations.end());
      inner.push_back({false, clause.condition});
      walk_lscl_items(file, state, clause.body, kind, inner);
      // Added only after the clause's own body is walked, so a clause is never combined with its
      // own negation.
      negations.push_back({true, clause.condition});
    }
    if (branch.else_body) {
      std::vector<LsclConditionTerm> inner = conditions;
      inner.insert(inner.end(), negations.begin(), negations.end());
      walk_lscl_items(file, state, *branch.else_body, kind, inner);
    }
  }
}

void import_lscl_plugin(LogstashFileImport& file, LogstashPipelineState& state,
                        const LsclPlugin& plugin, LsclSectionKind kind,
                        const std::vector<LsclConditionTerm>& conditions) {
  const std::string section(section_word(kind));
  // Returning here, before any id or order is taken, means that a skipped plugin leaves no gap in
  // the numbering.
  if (!plugin_name_keys(plugin.name)) {
    file.warnings.push_back(section + " plugin " + plugin.name +
                            ": not a plugin name Halvorn keys; skipped");
    return;
  }

  Json options =
      lscl_attributes_to_options(plugin.attributes, file.support_escapes, file.boolean_barewords);
  std::optional<std::string> id_text;
  // A reference into `options`, used down to the credential search, so `options` must not be moved
  // before then.
  auto& members = options.get_ref<Json::object_t&>();
  if (const auto found = members.find("id"); found != members.end()) {
    const std::optional<std::string> number = core::out_of_range_number_text(found->second);
    // The id may be a string, a number too large for JSON, kept as its text, or another value,
    // written as JSON: 5 gives "5". The text is copied out before the erase destroys the member.
    id_text = found->second.is_string() ? found->second.get<std::string>()
              : number                  ? *number
                                        : core::to_compact_json(found->second);
    members.erase(found);
  }

  std::string base = id_text ? spec::slugify(*id_text, "_") : std::string();
  // Covers both a missing id and one whose slug is empty. The reserved prefix is tested
  // afterwards, so it is caught in a plugin name too: halvorn_a becomes c_halvorn_a.
  if (base.empty()) base = plugin.name;
  if (base.starts_with("halvorn")) base = "c_" + base;
  const std::string id = state.used_ids.take_free(base, base + "-");
  // Only an id written in the file can cause this warning; one made from the plugin name is given
  // silently.
  if (id_text && id != *id_text) {
    file.warnings.push_back(section + " " + plugin.name + " id " + *id_text + ": renamed to " +
                            id + " (ids are [a-z0-9_-], unique; halvorn* is reserved)");
  }

  if (!conditions.empty()) {
    if (kind == LsclSectionKind::Input) {
      file.warnings.push_back("input." + plugin.name + "." + id +
                              ": inputs take no condition; " + join_lscl_conditions(conditions) +
                              " dropped");
    } else {
      members.insert_or_assign("when", join_lscl_conditions(conditions));
    }
  }
  if (kind == LsclSectionKind::Filter) {
    // The count runs on across files: after three filters with orders 0, 10 and 20, the first
    // filter of the next file gets 30.
    members.insert_or_assign("order", static_cast<std::int64_t>(10 * state.filters_imported));
    ++state.filters_imported;
  }

  const std::string key = section + "." + plugin.name + "." + id;
  spec::drop_unholdable_numbers(options, file.file_name, key, file.warnings);
  // Looks at the strings directly under the options, including the `when` text added above. A
  // match only warns; the value stays.
  for (const auto& [name, value] : members) {
    if (value.is_string() &&
        value.get_ref<const std::string&>().find("@{halvorn") != std::string::npos) {
      file.warnings.push_back(key + ": option " + name + " holds the reserved text @{halvorn");
    }
  }
  // Credentials are searched at every level (the headers of an http output, the requests of
  // an http_poller); in the options that map the event's field names only the values are.
  const std::string plugin_key = section + "." + plugin.name;
  const std::optional<Json> paired = with_header_pairs(options);
  spec::warn_clear_credentials(paired ? *paired : options, {spec::CredentialAgent::logstash, plugin_key, file.file_name},
                               key, file.warnings);

  Json instance = Json::object();
  // Moving comes last because `members` and the searches above still read `options`. The id is
  // unique in the pipeline, so the assignment below cannot replace an earlier instance.
  instance["options"] = std::move(options);
  file.instances[key] = std::move(instance);
}

// The brackets keep each condition whole: `a or b` joined with `c` gives `(a or b) and (c)`, where
// the bare text would be one flat chain without precedence. A single negated condition still gets
// them, as !(a). An empty list gives an empty text, so the callers test for that first.
std::string join_lscl_conditions(const std::vector<LsclConditionTerm>& conditions) {
  if (conditions.size() == 1 && !conditions.front().negated) return conditions.front().text;
  std::string out;
  for (const LsclConditionTerm& term : conditions) {
    if (!out.empty()) out += " and ";
    out += term.negated ? "!(" : "(";
    out += term.text;
    out += ')';
  }
  return out;
}

}  // namespace hv::lscl

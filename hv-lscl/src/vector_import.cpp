/*
 * Turns Vector configurations into Layers, in two stages that have to stay apart. The text of a
 * file is parsed to a JSON tree, then prepare gives every component an id that can stand in an
 * instance key, lifts its type out and rewrites the inputs to the new ids. Once that is done for
 * the whole import, finish compares the inputs with all known ids, warns of credentials and hands
 * the Layer to the writer. For a directory, no finish may run before the last prepare, because an
 * input may name a component of a later file. One LayerNames is passed to all finish calls of an
 * import, so that their layer names stay distinct.
 */
#include "hv/lscl/vector_import.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "hv/core/dir_listing.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/numbered_names.hpp"
#include "hv/core/text.hpp"
#include "hv/core/yaml.hpp"
#include "hv/lscl/layer_names.hpp"
#include "hv/lscl/logstash_import.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/spec/import_values.hpp"
#include "hv/spec/typed_readers.hpp"

namespace hv::lscl {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The component sections, in the order their directories are read.
constexpr std::array<std::string_view, 4> kSectionDirs = {"enrichment_tables", "sources",
                                                          "transforms", "sinks"};

bool is_section(std::string_view key) {
  return std::find(kSectionDirs.begin(), kSectionDirs.end(), key) != kSectionDirs.end();
}

// These top-level keys are dropped with a warning. Without this test they would fall through to
// the global options and be written into settings.global.
bool is_refused(std::string_view key) {
  return key == "api" || key == "tests" || key == "secret" || key == "provider";
}

// The type becomes the middle part of the key "{section}.{type}.{id}", so a "." in it would blur
// the parts. An empty text passes, since all_of holds for no characters; the caller has to refuse
// that case first.
bool is_type_text(std::string_view type) {
  return std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Gives the id a component would have after renaming. An empty slug becomes "c_", and a result
// such as halvorn_a becomes c_halvorn_a, which keeps it out of the reserved names. An id equal to
// its own slug_id needs no renaming, and prepare relies on that comparison.
std::string slug_id(std::string_view id) {
  std::string slug = spec::slugify(id, "_");
  if (slug.empty() || slug.starts_with("halvorn")) slug = "c_" + slug;
  return slug;
}

struct Component {
  std::string section;
  std::string id;  // after renaming
  Json table;
};

// One configuration up to its instances, before the checks that need every configuration
// of the import and before writing.
struct Prepared {
  std::string display_name;
  std::vector<std::string> warnings;
  std::vector<Component> imported;  // with their types taken out, inputs rewritten
  // Runs parallel to imported: both grow together in prepare, and finish reads them by the same
  // index.
  std::vector<std::string> keys;    // the instance key of each imported component
  std::set<std::string> ids;        // every component id after renaming
  // Top-level options that are neither a component section nor refused; finish writes them as the
  // single instance settings.global.
  Json globals = Json::object();
};

// Works in three passes: reserve the ids that stay, assign the new ids, then take out types and
// rewrite inputs. Components that cannot be used are skipped with a warning; the call throws only
// when neither a component nor a global option is left.
Prepared prepare(std::string_view display_name, Json config, std::vector<std::string> warnings) {
  Prepared out;
  out.display_name = std::string(display_name);
  out.warnings = std::move(warnings);
  // Anything but a table counts as an empty configuration and so ends in the error at the bottom.
  if (!config.is_object()) config = Json::object();

  // Ids that renaming leaves alone keep them; a renamed id that would meet one of them, or
  // an earlier renamed one, gets a number, so that no two components share an id.
  core::NumberedNames taken;
  for (const auto& [key, section] : config.items()) {
    if (!is_section(key) || !section.is_object()) continue;
    for (const auto& [id, table] : section.items()) {
      // Only tables reserve their id, since the next pass skips everything else. With c_halvorn_a
      // and halvorn_a both present, the first is taken here and the second, whose slug is the
      // same, has to get a numbered name, whichever of them is met first below.
      if (table.is_object() && slug_id(id) == id) taken.take(id);
    }
  }

  std::vector<Component> records;
  std::map<std::string, std::string> renames;  // id as written to its new id
  for (auto& [key, value] : config.get_ref<Json::object_t&>()) {
    if (is_section(key)) {
      if (!value.is_object()) {
        out.warnings.push_back(key + " is not a table; skipped");
        continue;
      }
      for (auto& [id, table] : value.get_ref<Json::object_t&>()) {
        if (!table.is_object()) {
          out.warnings.push_back(key + "." + id + " is not a table; skipped");
          continue;
        }
        // An id that renaming leaves alone was taken by itself above; one written again in
        // another section keeps the id it was given first.
        std::string slug = slug_id(id);
        const auto renamed = renames.find(id);
        const std::string new_id = slug == id                ? slug
                                   : renamed != renames.end() ? renamed->second
                                                              : taken.take_free(slug, slug + "-");
        if (new_id != id) {
          out.warnings.push_back(key + "." + id + ": renamed to " + new_id +
                                 " (component ids are [a-z0-9_-]; halvorn* is reserved)");
          renames.insert_or_assign(id, new_id);
        }
        // Recorded before the type is checked, so an input that names a component skipped for its
        // type is not also reported as naming nothing.
        out.ids.insert(new_id);
        records.push_back({key, new_id, std::move(table)});
      }
    } else if (is_refused(key)) {
      out.warnings.push_back("top-level " + key + " is not imported");
    } else {
      out.globals[key] = std::move(value);
    }
  }

  // Runs only after all sections are read: an input may name a component whose section comes
  // later, so the renames have to be complete.
  for (Component& c : records) {
    auto& table = c.table.get_ref<Json::object_t&>();
    // Stays null when the table has no type, which the string test below then turns into the same
    // warning as an empty or non-string type. The entry is erased because the instance key carries
    // it.
    Json type;
    if (const auto found = table.find("type"); found != table.end()) {
      type = std::move(found->second);
      table.erase(found);
    }
    if (!type.is_string() || type.get_ref<const std::string&>().empty()) {
      out.warnings.push_back(c.section + "." + c.id + " has no type; skipped");
      continue;
    }
    const std::string& type_text = type.get_ref<const std::string&>();
    if (!is_type_text(type_text)) {
      out.warnings.push_back(c.section + "." + c.id + ": type " + type_text +
                             " not supported; skipped");
      continue;
    }
    if (const auto inputs = table.find("inputs"); inputs != table.end()) {
      Json& list = inputs->second;
      // A single name is put into a list, so that the loop here and the check in finish handle one
      // form only.
      if (list.is_string()) list = Json::array({std::move(list)});
      if (list.is_array()) {
        for (Json& element : list) {
          if (!element.is_string()) continue;
          // "a.b" is the output b of the component a, as Vector reads it, even where a
          // component's own id holds a ".".
          const std::string text = element.get<std::string>();
          // Only the part before the first "." is looked up. With halvorn_a renamed to
          // c_halvorn_a, the input "halvorn_a.errors" has its dot at 9, so the head is "halvorn_a"
          // and the result "c_halvorn_a.errors". Without a dot, substr(0, npos) is the whole text.
          const std::size_t dot = text.find('.');
          if (const auto head = renames.find(text.substr(0, dot)); head != renames.end()) {
            element = dot == std::string::npos ? head->second : head->second + text.substr(dot);
          }
        }
      }
    }
    // The key is built before the component is moved into the list, as it still reads the section
    // and id.
    out.keys.push_back(c.section + "." + type_text + "." + c.id);
    out.imported.push_back(std::move(c));
  }
  if (out.imported.empty() && out.globals.empty()) {
    throw Error(out.display_name + ": no components or global options");
  }
  return out;
}

// The inputs that name no component of the import, and credentials in clear text, as
// warnings; then the Layer.
spec::ImportedFile finish(Prepared prepared, const std::set<std::string>& known_ids,
                          LayerNames& layers, const spec::ImportOptions& options) {
  // Collects what the naming of the layer has to say, so that it stands ahead of the warnings from
  // prepare.
  std::vector<std::string> warnings;
  spec::ImportedLayer layer;
  layer.name = layers.take(spec::imported_layer_name(prepared.display_name, "vector"),
                           prepared.display_name, options, warnings);
  warnings.insert(warnings.end(), prepared.warnings.begin(), prepared.warnings.end());
  prepared.warnings = std::move(warnings);

  Json instances = Json::object();
  for (std::size_t i = 0; i < prepared.imported.size(); ++i) {
    Component& c = prepared.imported[i];
    const std::string& key = prepared.keys[i];
    const Json& inputs = core::json_member(c.table, "inputs");
    if (inputs.is_array()) {
      for (const Json& element : inputs) {
        if (!element.is_string()) continue;
        const std::string& text = element.get_ref<const std::string&>();
        // An input with "*" is a pattern and is not checked. The other texts were already
        // rewritten by prepare, so they are compared with ids in their new form.
        if (text.find('*') != std::string::npos || known_ids.contains(text)) continue;
        const std::size_t dot = text.find('.');
        // "in.errors" is accepted when "in" is known; whether that component has such an output is
        // not checked.
        if (dot != std::string::npos && known_ids.contains(text.substr(0, dot))) continue;
        prepared.warnings.push_back(prepared.display_name + ": " + c.section + "." + c.id +
                                    ": input " + text + " names no component of the configuration");
      }
    }
    // The key is "{section}.{type}.{id}"; the plugin is its section and type.
    const std::string_view plugin = std::string_view(key).substr(0, key.size() - c.id.size() - 1);
    // Has to come before the table is moved into the instance below.
    spec::warn_clear_credentials(c.table, {spec::CredentialAgent::vector, plugin, prepared.display_name}, key,
                                 prepared.warnings);
    Json instance = Json::object();
    instance["options"] = std::move(c.table);
    instances[key] = std::move(instance);
  }
  if (!prepared.globals.empty()) {
    spec::warn_clear_credentials(prepared.globals,
                                 {spec::CredentialAgent::vector, "settings.global", prepared.display_name},
                                 "settings.global", prepared.warnings);
    Json instance = Json::object();
    instance["options"] = std::move(prepared.globals);
    instances["settings.global"] = std::move(instance);
  }

  layer.path = spec::imported_layer_path(options, layer.name);
  layer.source = prepared.display_name;
  layer.warnings = std::move(prepared.warnings);
  layer.agent_kind = "vector";
  layer.instances = std::move(instances);
  return spec::write_imported_layer(std::move(layer), options);
}

// Reads through path.read but names the file by path.text() in the error, with the original error
// as its cause.
std::string read_config_file(const core::InputPath& path) {
  try {
    return spec::read_import_file(path.read);
  } catch (const Error& e) {
    throw Error("reading " + path.text(), e);
  }
}

// The configuration files directly in `dir`, sorted.
std::vector<fs::path> config_files(const core::InputPath& dir, core::Missing missing,
                                   std::vector<std::string>& warnings) {
  return core::list_directory(
      dir, missing, [](const fs::path& p, const fs::file_status&) { return spec::is_vector_config_path(p); },
      warnings);
}

}  // namespace

// The extension picks the parser, and everything but toml and json is read as YAML. The result is
// an object in every case that does not throw, and the errors raised here start with the display
// name.
Json read_vector_config(std::string_view display_name, std::string_view text,
                        std::vector<std::string>& warnings) {
  const std::string name(display_name);
  // The display name may carry a section directory, as in "sources/in.toml". Looking at the last
  // part alone keeps a dot in a directory name from being read as an extension.
  std::string_view last = display_name;
  if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  std::string extension = "yaml";
  // A dot in first place starts a hidden name and no extension, so ".toml" is read as YAML, while
  // "vector.TOML" is lowered to toml.
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) {
    extension = std::string(last.substr(dot + 1));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }

  Json value;
  if (extension == "toml") {
    value = spec::read_toml_config(name, text);
  } else if (extension == "json") {
    try {
      value = core::parse_json(text);
    } catch (const core::JsonError& e) {
      throw Error(name + ": not valid JSON: " + e.message());
    }
  } else {
    try {
      value = core::parse_yaml(text);
    } catch (const core::YamlError& e) {
      throw Error(name + ": not valid YAML: " + e.message());
    }
  }
  spec::drop_unholdable_numbers(value, name, "", warnings);
  // An empty YAML document parses to null and counts as an empty table. Alone it makes prepare
  // throw; as a component's file it leads to the "has no type" warning.
  if (value.is_null()) return Json::object();
  if (!value.is_object()) throw Error(name + ": the top level is not a table");
  return value;
}

spec::ImportedFile convert_vector_config(std::string_view display_name, Json config,
                                         const spec::ImportOptions& options) {
  Prepared prepared = prepare(display_name, std::move(config), {});
  // A copy, because prepared is moved into finish while finish still reads the known ids by
  // reference.
  const std::set<std::string> known = prepared.ids;
  LayerNames layers;
  return finish(std::move(prepared), known, layers, options);
}

// A regular file gives one Layer. Any other path is listed as a directory: each file directly in
// it is a configuration of its own, and the files of the section directories together form one
// more. An error in one file ends the whole import.
std::vector<spec::ImportedFile> import_vector(const core::InputPath& path,
                                              const spec::ImportOptions& options) {
  std::error_code ec;
  if (fs::is_regular_file(fs::status(path.read, ec)) && !ec) {
    // A file named directly is read whatever its name; only directory listings are filtered by
    // is_vector_config_path.
    const std::string text = read_config_file(path);
    const std::string display = core::to_valid_utf8(path.read.filename().string());
    std::vector<std::string> warnings;
    Json config = read_vector_config(display, text, warnings);
    std::vector<spec::ImportedFile> out;
    LayerNames layers;
    Prepared prepared = prepare(display, std::move(config), std::move(warnings));
    const std::set<std::string> known = prepared.ids;
    out.push_back(finish(std::move(prepared), known, layers, options));
    return out;
  }

  std::vector<std::string> listing_warnings;
  const std::vector<fs::path> files = config_files(path, core::Missing::error, listing_warnings);

  std::vector<Prepared> prepared;
  for (const fs::path& file : files) {
    const std::string text = read_config_file(path / file.filename());
    const std::string display = core::to_valid_utf8(file.filename().string());
    std::vector<std::string> warnings;
    Json config = read_vector_config(display, text, warnings);
    prepared.push_back(prepare(display, std::move(config), std::move(warnings)));
  }

  // A file in a section directory holds the table of one component, with its stem as the id.
  // "sources/in.toml" becomes {"sources": {"in": {...}}}, the shape of an ordinary configuration,
  // so prepare needs no second path.
  Json combined = Json::object();
  std::vector<std::string> combined_warnings;
  for (const std::string_view section : kSectionDirs) {
    // A section directory may be absent, unlike the directory being imported.
    const std::vector<fs::path> section_files =
        config_files(path / section, core::Missing::empty, listing_warnings);
    Json components = Json::object();
    for (const fs::path& file : section_files) {
      const std::string text = read_config_file(path / section / file.filename());
      const std::string display =
          std::string(section) + "/" + core::to_valid_utf8(file.filename().string());
      components[core::to_valid_utf8(file.stem().string())] =
          read_vector_config(display, text, combined_warnings);
    }
    if (!components.empty()) combined[std::string(section)] = std::move(components);
  }
  if (!combined.empty()) {
    // Made absolute so that "." also yields a real directory name. "/etc/vector/" has no filename
    // after its slash, so its parent "/etc/vector" is used and the display name is "vector.d".
    fs::path dir = fs::absolute(path.read, ec).lexically_normal();
    if (ec) dir = path.read.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    prepared.push_back(prepare(core::to_valid_utf8(dir.filename().string()) + ".d",
                               std::move(combined), std::move(combined_warnings)));
  }
  if (prepared.empty()) throw Error("no Vector config files in " + path.text());

  // Vector reads all files of a directory as one configuration: an input may name a
  // component of another file.
  std::set<std::string> known;
  for (const Prepared& p : prepared) known.insert(p.ids.begin(), p.ids.end());
  // Two files whose names give one layer name get two layers (vector.toml and the section
  // directories of "vector" both give imported-vector).
  LayerNames layers;
  std::vector<spec::ImportedFile> out;
  for (Prepared& p : prepared) out.push_back(finish(std::move(p), known, layers, options));
  // What the listings passed over belongs to no one file: the first one tells it.
  auto& first = out.front().warnings;
  // out has at least one element here, since an empty prepared list has already thrown.
  first.insert(first.begin(), listing_warnings.begin(), listing_warnings.end());
  spec::dedupe_imported_paths(out);
  return out;
}

}  // namespace hv::lscl

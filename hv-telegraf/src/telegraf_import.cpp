/*
 * Turns Telegraf TOML into layer files: one text gives one imported file, and a directory gives
 * one for each *.conf file taken from it. The top-level tables are moved out of the parsed tree
 * into settings.agent, the tags and the plugin instances, then checked for numbers a layer cannot
 * hold and for credentials in clear before the layer is written. Warnings gathered on the way
 * travel with the result, while input with nothing to import throws. A later pass can compare
 * imported files with local ones and add warnings for input plugins that both hold.
 */
#include "hv/telegraf/telegraf_import.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <system_error>
#include <utility>

#include "hv/core/dir_listing.hpp"
#include "hv/core/error.hpp"
#include "hv/core/numbered_names.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/spec/import_values.hpp"
#include "hv/spec/toml_text.hpp"

namespace hv::telegraf {

namespace fs = std::filesystem;
using core::Json;

namespace {

// The sections whose plugin tables become instances.
constexpr std::array<std::string_view, 5> kSections = {"inputs", "outputs", "processors",
                                                       "aggregators", "secretstores"};

bool is_section(std::string_view key) {
  return std::find(kSections.begin(), kSections.end(), key) != kSections.end();
}

// A dot is refused too: it separates the fields of an instance key, so a plugin name holding one
// would make plugin_of cut the key in the wrong place.
bool is_plugin_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A string goes in without TOML quotes; another value becomes its inline TOML text, so a tag set
// to 5 is stored as the text 5.
std::string tag_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return spec::write_inline_toml_value(value);
}

// The instance builder of one configuration: keys made unique as plugins come.
struct Instances {
  Json map = Json::object();
  // Refers to the caller's list, which must outlive this object; plugin warnings and top-level
  // ones so share one list in the order they arise.
  std::vector<std::string>& warnings;
  core::NumberedNames keys;

  // The element must be a table, which add_plugins ensures. A mysql input with alias db asks for
  // inputs.mysql.db and, if that is taken, for a name of the series inputs.mysql.db-; without an
  // alias it asks for inputs.mysql and falls back to the series inputs.mysql. with its closing
  // dot.
  void add_element(std::string_view section, std::string_view plugin, Json element) {
    std::optional<std::string> alias;
    auto& table = element.get_ref<Json::object_t&>();
    if (const auto found = table.find("alias"); found != table.end()) {
      if (found->second.is_string()) alias = found->second.get<std::string>();
      // The alias leaves the options even when it is not a string; only a string one shapes the
      // key.
      table.erase(found);
    }
    const std::string base = std::string(section) + "." + std::string(plugin);
    std::string slug;
    std::string candidate = base;
    std::string series = base + ".";
    if (alias) {
      slug = spec::slugify(*alias, "_");
      // An alias that slugs to nothing leaves the plain plugin key as the candidate.
      if (!slug.empty()) candidate = base + "." + slug;
      series += slug + "-";
    }
    const std::string key = keys.take_free(std::move(candidate), series);
    if (alias && !std::string_view(key).ends_with(slug)) {
      warnings.push_back(key + ": alias " + *alias + " was taken; renamed");
    }
    Json instance = Json::object();
    instance["options"] = std::move(element);
    map[key] = std::move(instance);
  }

  // Takes both TOML forms: [inputs.cpu] gives one element, [[inputs.cpu]] one for each table in
  // the array.
  void add_plugins(const std::string& section, Json& plugins) {
    for (auto& [plugin, value] : plugins.get_ref<Json::object_t&>()) {
      std::vector<Json> elements;
      if (value.is_object()) {
        elements.push_back(std::move(value));
      } else if (value.is_array()) {
        for (Json& element : value) {
          if (element.is_object()) elements.push_back(std::move(element));
        }
      } else {
        warnings.push_back(section + "." + plugin + " is not a table; skipped");
        continue;
      }
      if (!is_plugin_name(plugin)) {
        warnings.push_back(section + "." + plugin + ": plugin name not supported; skipped");
        continue;
      }
      for (Json& element : elements) add_element(section, plugin, std::move(element));
    }
  }
};

// The *.conf files directly in `dir`, by source (`prefix` and the file name). A missing
// directory holds none; one that cannot be read is an error.
void collect_conf_files(const core::InputPath& dir, const std::string& prefix,
                        std::map<std::string, core::InputPath>& out, std::vector<std::string>& warnings) {
  const auto conf_file = [](const fs::path& path, const fs::file_status& status) {
    if (!fs::is_regular_file(status)) return false;
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "conf";
  };
  for (const fs::path& file : core::list_directory(dir, core::Missing::empty, conf_file, warnings)) {
    // The map key is text for messages and layer names, so it is made valid UTF-8; the path keeps
    // the file name's own bytes, or the file could not be opened.
    out.emplace(prefix + core::to_valid_utf8(file.filename().string()), dir / file.filename());
  }
}

// The first two "."-separated fields of an instance key.
std::string_view plugin_of(std::string_view key) {
  // Both inputs.mysql.db and inputs.mysql give inputs.mysql. The result is a view into the key, so
  // the key must outlive it.
  const std::size_t first = key.find('.');
  if (first == std::string_view::npos) return key;
  const std::size_t second = key.find('.', first + 1);
  return second == std::string_view::npos ? key : key.substr(0, second);
}

}  // namespace

spec::ImportedFile telegraf_config_to_layer(std::string_view source, std::string layer_name,
                                            std::string layer_path, std::string_view text,
                                            const spec::ImportOptions& options) {
  Json config = spec::read_toml_config(source, text);
  // Treated as an empty configuration, so it ends in the "no plugins" error below instead of a
  // type error from get_ref.
  if (!config.is_object()) config = Json::object();

  std::vector<std::string> warnings;
  Instances instances{Json::object(), warnings, {}};
  Json tags = Json::object();
  for (auto& [key, value] : config.get_ref<Json::object_t&>()) {
    if (key == "agent" && value.is_object()) {
      Json instance = Json::object();
      instance["options"] = std::move(value);
      // Set without asking for a free key: "settings" is not in kSections, so no plugin key can
      // clash with it.
      instances.map["settings.agent"] = std::move(instance);
    } else if (key == "global_tags" && value.is_object()) {
      // Must come before tag_text, which turns numbers into text that the check could no longer
      // recognise.
      spec::drop_unholdable_numbers(value, source, "global_tags", warnings);
      for (const auto& [name, tag] : value.items()) tags[name] = tag_text(tag);
    } else if (is_section(key) && value.is_object()) {
      instances.add_plugins(key, value);
    } else {
      // Known names with the wrong shape end here too, such as inputs = 1.
      warnings.push_back("top-level " + key + " is not imported");
    }
  }
  if (instances.map.empty() && tags.empty()) {
    throw Error(std::string(source) + ": no plugins, [agent] or [global_tags]");
  }

  // Options go into the shared repository as they stand: say which of them hold a secret.
  for (auto& [key, instance] : instances.map.items()) {
    spec::drop_unholdable_numbers(instance["options"], source, key, warnings);
    spec::warn_clear_credentials(instance["options"], {spec::CredentialAgent::telegraf, plugin_of(key), source},
                                 key, warnings);
  }
  // The global tags' names are the user's own.
  spec::warn_clear_credentials(tags, {spec::CredentialAgent::telegraf, "global_tags", source}, "tags", warnings,
                               spec::OptionKind::names);

  spec::ImportedLayer layer;
  layer.name = std::move(layer_name);
  layer.path = std::move(layer_path);
  layer.source = std::string(source);
  // The instance builder still refers to this list, so it must add nothing after the move.
  layer.warnings = std::move(warnings);
  layer.agent_kind = "telegraf";
  if (!tags.empty()) layer.spec["tags"] = std::move(tags);
  layer.instances = std::move(instances.map);
  return spec::write_imported_layer(std::move(layer), options);
}

spec::ImportedFile import_telegraf_file(std::string_view source, std::string_view text,
                                        const spec::ImportOptions& options) {
  std::string name = spec::imported_layer_name(source, "telegraf");
  std::string path = spec::imported_layer_path(options, name);
  return telegraf_config_to_layer(source, std::move(name), std::move(path), text, options);
}

// The map orders the results by source name, whatever order the directory listing gives.
std::vector<spec::ImportedFile> import_telegraf(const core::InputPath& path,
                                                const spec::ImportOptions& options) {
  std::map<std::string, core::InputPath> collection;
  std::vector<std::string> listing_warnings;
  std::error_code ec;
  // A file named directly is taken whatever its extension. A path whose status cannot be read goes
  // to the directory branch, where the listing deals with it.
  if (fs::is_regular_file(fs::status(path.read, ec)) && !ec) {
    collection.emplace(core::to_valid_utf8(path.read.filename().string()), path);
  } else {
    collect_conf_files(path, "", collection, listing_warnings);
    collect_conf_files(path / "telegraf.d", "telegraf.d/", collection, listing_warnings);
  }
  // Also guarantees that out.front() below exists.
  if (collection.empty()) throw Error("no *.conf files in " + path.text());

  std::vector<spec::ImportedFile> out;
  for (const auto& [source, file] : collection) {
    std::string text;
    try {
      text = spec::read_import_file(file.read);
    } catch (const Error& e) {
      throw Error("reading " + file.text(), e);
    }
    out.push_back(import_telegraf_file(source, text, options));
  }
  // What the listings passed over belongs to no one file: the first one tells it.
  auto& first = out.front().warnings;
  first.insert(first.begin(), listing_warnings.begin(), listing_warnings.end());
  // Needs the whole set: a.conf and telegraf.d/a.conf are different sources whose layers could
  // otherwise claim one path.
  spec::dedupe_imported_paths(out);
  return out;
}

// Compares by plugin, not by whole key, so an imported inputs.mysql.db meets a local inputs.mysql.
// Each matching imported instance gets one warning naming the local sources, and the return value
// counts those warnings.
std::size_t warn_side_by_side(std::vector<spec::ImportedFile>& imported,
                              const std::vector<spec::ImportedFile>& local) {
  std::size_t added = 0;
  for (spec::ImportedFile& file : imported) {
    for (const std::string& key : file.instances) {
      if (!key.starts_with("inputs.")) continue;
      const std::string_view plugin = plugin_of(key);
      std::string sources;
      for (const spec::ImportedFile& other : local) {
        const bool holds = std::any_of(
            other.instances.begin(), other.instances.end(),
            [&](const std::string& k) { return plugin_of(k) == plugin; });
        if (!holds) continue;
        if (!sources.empty()) sources += ", ";
        sources += other.source;
      }
      if (sources.empty()) continue;
      file.warnings.push_back(key + ": " + std::string(plugin) + " is also in the local directory (" +
                              sources + "); side by side, Telegraf runs both");
      ++added;
    }
  }
  return added;
}

}  // namespace hv::telegraf

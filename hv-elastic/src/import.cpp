// The Beats import as a whole: finding the configuration files of one host, and assembling
// their conversions into one layer with its Route and Secret documents.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "hv/core/dir_listing.hpp"
#include "hv/core/error.hpp"
#include "hv/core/glob.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/text.hpp"
#include "hv/elastic/import.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::elastic {

namespace fs = std::filesystem;
using core::Json;

namespace {

// ---- Assembly ------------------------------------------------------------------------

Json route_document(const ImportedOutput& output, const std::string& source,
                    const spec::ImportOptions& options) {
  Json doc = Json::object();
  doc["apiVersion"] = "v1";
  doc["kind"] = "Route";
  doc["metadata"] = Json{{"name", output.name},
                         {"owner", options.owner},
                         {"description", "Output imported from " + source}};
  doc["spec"] = Json{{"agentKind", "elastic-agent"},
                     {"usableBy", Json{{"teams", Json::array({options.owner})}}},
                     {"output", output.table}};
  return doc;
}

// `of` says whose credential it holds: "Output" or "Input".
Json secret_document(const std::string& name, std::string_view of, const std::string& source,
                     const spec::ImportOptions& options) {
  Json doc = Json::object();
  doc["apiVersion"] = "v1";
  doc["kind"] = "Secret";
  doc["metadata"] = Json{{"name", name},
                         {"owner", options.owner},
                         {"description", std::string(of) + " credential imported from " + source}};
  doc["spec"] = Json{{"grant", options.selector ? *options.selector : Json::object()}};
  return doc;
}

// ---- Discovery -----------------------------------------------------------------------

// What one import has read so far: every file is capped, and so are all of them together.
struct ReadBudget {
  const core::InputPath& import_path;
  std::size_t total = 0;
};

std::string read_file(const core::InputPath& path, ReadBudget& budget) {
  std::string text;
  try {
    text = spec::read_import_file(path.read);
  } catch (const Error& e) {
    throw Error("reading " + path.text(), e);
  }
  budget.total += text.size();
  if (budget.total > spec::kImportFileMaxBytes) {
    throw Error(budget.import_path.text() +
                ": the configuration and input files together are larger than " +
                std::to_string(spec::kImportFileMaxBytes) + " bytes");
  }
  return text;
}

// The last component that names something ("host1" for host1/ and host1/.), or nothing for a
// root, "." or a path ending in "..".
std::string last_normal_component(const fs::path& path) {
  std::string last;
  for (const fs::path& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last == ".." || last == path.root_name().string() + path.root_directory().string() ||
      last == "/") {
    return std::string();
  }
  return core::to_valid_utf8(last);
}

std::string stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// The file's name as the import shows it: relative to the configuration directory when it
// lies under it, else whole; '/' as separator.
std::string input_file_name(const fs::path& file, const fs::path& config_dir) {
  auto f = file.begin();
  bool under = true;
  for (const fs::path& part : config_dir) {
    if (part.empty()) continue;  // the end of "host1/"
    if (f == file.end() || *f != part) {
      under = false;
      break;
    }
    ++f;
  }
  fs::path name;
  if (under && f != file.end()) {
    for (; f != file.end(); ++f) name /= *f;
  } else {
    name = file;
  }
  std::string text = hv::core::path_text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::vector<std::pair<std::string, std::string>> external_input_files(
    std::string_view name, const std::string& text, const core::InputPath& config_dir,
    ReadBudget& budget, std::vector<std::string>& listing_warnings) {
  std::vector<std::pair<std::string, std::string>> out;
  Json value;
  try {
    value = parse_beats_yaml(name, text);
  } catch (const Error&) {
    return out;  // the converter reads the text again and reports it
  }
  if (!value.is_object()) return out;
  const std::optional<Json> setting = take_dotted(value, "filebeat.config.inputs.path");
  if (!setting || !setting->is_string()) return out;

  std::string pattern = setting->get<std::string>();
  static constexpr std::string_view kConfigDir = "${path.config}/";
  for (std::size_t at = pattern.find(kConfigDir); at != std::string::npos;
       at = pattern.find(kConfigDir, at)) {
    pattern.erase(at, kConfigDir.size());
  }
  std::string input_dir = ".";
  if (const std::size_t slash = pattern.rfind('/'); slash != std::string::npos) {
    input_dir = pattern.substr(0, slash);
    pattern.erase(0, slash + 1);
  }
  // The name part is a glob ("*.yml", "app-*.yml", "[ab].yml"); one that does not compile
  // matches nothing, and the converter then says the inputs are not imported.
  core::GlobPattern name_glob;
  try {
    name_glob = core::compile_glob(pattern);
  } catch (const Error&) {
    return out;
  }
  const core::InputPath dir = config_dir / fs::path(input_dir);

  // A missing input directory holds no inputs: the converter says they are not imported.
  const std::vector<fs::path> files = core::list_directory(
      dir, core::Missing::empty,
      [&](const fs::path& p, const fs::file_status& status) {
        return fs::is_regular_file(status) && core::glob_match(name_glob, hv::core::path_text(p.filename()));
      },
      listing_warnings);
  for (const fs::path& file : files) {
    out.emplace_back(input_file_name(file, config_dir.read), read_file(dir / file.filename(), budget));
  }
  return out;
}

}  // namespace

spec::ImportedFile assemble_elastic_import(Beat beat, std::string_view import_name,
                                           const std::vector<BeatsConfig>& configs,
                                           const spec::ImportOptions& options) {
  std::vector<std::string> warnings;
  Json instances = Json::object();
  std::vector<ImportedOutput> outputs;
  std::vector<std::string> secrets;
  std::set<std::string> input_secrets;
  std::set<std::string> slugs;
  InputKeys keys;  // of every configuration: each input is kept under a key of its own
  const bool several = configs.size() > 1;

  for (const BeatsConfig& config : configs) {
    // a.yml and a.yaml would give one route, one set of secret names and, with several
    // files, the same instance keys: the later file gets a slug of its own.
    const std::string base = config_file_slug(beat, config.name);
    std::string slug = base;
    while (slugs.contains(slug)) slug += "-2";
    slugs.insert(slug);
    if (slug != base) {
      warnings.push_back(config.name + ": named " + slug + ", as " + base +
                         " is already used by an earlier file");
    }

    ConvertedConfig converted = convert_beats_config(beat, config, several, warnings, slug, &keys);
    for (auto& [key, instance] : converted.instances.items()) instances[key] = std::move(instance);
    if (converted.output) outputs.push_back(std::move(*converted.output));
    input_secrets.merge(converted.input_secrets);
    for (std::string& s : converted.secrets) secrets.push_back(std::move(s));
  }
  if (instances.empty()) {
    // A Filebeat 6 configuration has its inputs under the older name: say so with the error.
    for (const BeatsConfig& config : configs) {
      const std::string hint = prospectors_warning(config.name);
      if (std::find(warnings.begin(), warnings.end(), hint) != warnings.end()) {
        throw Error(std::string(import_name) + ": no inputs to import", Error(hint));
      }
    }
    throw Error(std::string(import_name) + ": no inputs to import");
  }

  std::string source;
  for (const BeatsConfig& config : configs) {
    if (!source.empty()) source += ", ";
    source += config.name;
  }

  spec::ImportedLayer layer;
  std::string layer_slug = spec::slugify(import_name, "");
  if (layer_slug.empty()) layer_slug = std::string(beat_name(beat));
  layer.name = "imported-" + layer_slug;
  layer.path = spec::imported_layer_path(options, layer.name);
  layer.source = source;
  layer.warnings = std::move(warnings);
  layer.agent_kind = "elastic-agent";
  if (!outputs.empty()) {
    Json routes = Json::array();
    for (const ImportedOutput& output : outputs) routes.push_back(output.name);
    layer.spec["routes"] = std::move(routes);
  }
  layer.instances = std::move(instances);

  spec::ImportedFile file = spec::write_imported_layer(std::move(layer), options);
  for (const ImportedOutput& output : outputs) {
    file.files.push_back(spec::render_checked_spec_file(
        "routes/" + output.name + ".toml", route_document(output, source, options),
        file.warnings));
  }
  for (const std::string& name : secrets) {
    file.files.push_back(spec::render_checked_spec_file(
        "secrets/" + name + ".toml",
        secret_document(name, input_secrets.contains(name) ? "Input" : "Output", source, options),
        file.warnings));
  }
  file.secrets = std::move(secrets);
  return file;
}

spec::ImportedFile import_elastic(Beat beat, const core::InputPath& path,
                                  const spec::ImportOptions& options) {
  const std::string beat_text(beat_name(beat));
  std::error_code ec;
  const bool file_mode = fs::is_regular_file(fs::status(path.read, ec)) && !ec;

  std::vector<core::InputPath> candidates;
  std::vector<std::string> listing_warnings;
  core::InputPath config_dir = path;
  std::string import_name;
  if (file_mode) {
    candidates.push_back(path);
    config_dir = {path.read.parent_path(), path.shown.parent_path()};
    if (config_dir.read.empty()) config_dir.read = ".";
    import_name = stem_of(last_normal_component(path.read));
  } else {
    const std::vector<fs::path> listed = core::list_directory(
        path, core::Missing::error,
        [](const fs::path& p, const fs::file_status&) { return is_yaml_file(p); }, listing_warnings);
    for (const fs::path& p : listed) {
      if (!p.filename().string().starts_with(".")) candidates.push_back(path / p.filename());
    }
    import_name = last_normal_component(path.read);
  }

  std::vector<BeatsConfig> configs;
  ReadBudget budget{path};
  for (const core::InputPath& candidate : candidates) {
    std::string text = read_file(candidate, budget);
    if (text.find(beat_text + ".") == std::string::npos &&
        text.find(beat_text + ":") == std::string::npos) {
      continue;
    }
    BeatsConfig config;
    config.name = hv::core::path_text(candidate.read.filename());
    config.input_files = external_input_files(config.name, text, config_dir, budget, listing_warnings);
    config.text = std::move(text);
    configs.push_back(std::move(config));
  }
  if (configs.empty()) throw Error("no " + beat_text + " config in " + path.text());
  spec::ImportedFile file = assemble_elastic_import(beat, import_name, configs, options);
  file.warnings.insert(file.warnings.begin(), listing_warnings.begin(), listing_warnings.end());
  return file;
}

}  // namespace hv::elastic

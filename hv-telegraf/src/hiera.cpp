#include "hv/telegraf/hiera.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>

#include "hv/core/dir_listing.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/core/yaml.hpp"
#include "hv/spec/import_input.hpp"
#include "hv/spec/import_values.hpp"
#include "hv/spec/toml_convert.hpp"
#include "hv/telegraf/telegraf_import.hpp"

namespace hv::telegraf {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::string_view kTelegrafPrefix = "telegraf::";
// Puppet reads Hiera data as YAML 1.1, with Ruby's reader.
constexpr core::YamlSchema kPuppetYaml = core::YamlSchema::puppet;

constexpr std::array<std::string_view, 5> kTopKeys = {"inputs", "outputs", "processors",
                                                      "aggregators", "global_tags"};
constexpr std::array<std::string_view, 14> kAgentKeys = {
    "interval",      "round_interval", "metric_batch_size", "metric_buffer_limit",
    "collection_jitter", "flush_interval", "flush_jitter",  "precision",
    "debug",         "quiet",          "logfile",           "logtarget",
    "hostname",      "omit_hostname"};
// The plugin sections whose settings at several levels add up as layers.
constexpr std::array<std::string_view, 4> kPluginKeys = {
    "telegraf::inputs", "telegraf::outputs", "telegraf::processors", "telegraf::aggregators"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_integer_five(const Json* value) {
  if (!value) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 5;
  if (value->is_number_integer()) return value->get<std::int64_t>() == 5;
  return false;
}

std::string read_file(const core::InputPath& path) {
  try {
    return spec::read_import_file(path.read);
  } catch (const Error& e) {
    throw Error("reading " + path.text(), e);
  }
}

// The patterns of a level: path, glob, then the texts of paths and of globs.
std::vector<std::string> level_patterns(const Json& level) {
  std::vector<std::string> out;
  for (const std::string_view key : {"path", "glob"}) {
    if (const std::string* text = text_member(level, key)) out.push_back(*text);
  }
  for (const std::string_view key : {"paths", "globs"}) {
    const Json* list = member(level, key);
    if (!list || !list->is_array()) continue;
    for (const Json& element : *list) {
      if (element.is_string()) out.push_back(element.get<std::string>());
    }
  }
  return out;
}

// The data directory as sources name it: relative to the hierarchy's directory when it lies
// below it, else whole.
std::string data_dir_text(const fs::path& dir, const fs::path& data_dir) {
  const fs::path relative = data_dir.lexically_normal().lexically_relative(dir.lexically_normal());
  const bool below = !relative.empty() && *relative.begin() != "..";
  return relative_path_text(below ? relative : data_dir);
}

std::string stem_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// The keys that a lookup_options entry gives a hash or deep merge.
void note_merged_keys(const Json& data, std::set<std::string>& merged) {
  const Json* options = member(data, "lookup_options");
  if (!options || !options->is_object()) return;
  for (const auto& [key, option] : options->items()) {
    const Json* merge = member(option, "merge");
    if (!merge) continue;
    const Json* strategy = member(*merge, "strategy");
    if (!strategy) strategy = merge;
    if (strategy->is_string() &&
        (strategy->get_ref<const std::string&>() == "hash" ||
         strategy->get_ref<const std::string&>() == "deep")) {
      merged.insert(key);
    }
  }
}

// Where in `value` the first null stands (".mem", "[2].x"), empty when nowhere.
std::string null_path(const Json& value, std::size_t level = 0) {
  if (level > spec::kConfigMaxDepth) return std::string();
  if (value.is_null()) return ".";
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const std::string inner = null_path(member, level + 1);
      if (!inner.empty()) return "." + key + (inner == "." ? "" : inner);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string inner = null_path(value[i], level + 1);
      if (!inner.empty()) return "[" + std::to_string(i) + "]" + (inner == "." ? "" : inner);
    }
  }
  return std::string();
}

// The first of `keys` (whole, "telegraf::inputs") whose value in the configuration `top`
// TOML cannot hold, with the place of a null inside it (a plugin written without settings,
// "mem:"), as the error names it.
std::string unwritable_key(const Json& top, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const std::string name = key.substr(kTelegrafPrefix.size());
    const Json& value = one_of(kTopKeys, name) ? top.at(name) : top.at("agent").at(name);
    try {
      spec::json_to_toml_value(value);
    } catch (const Error&) {
      const std::string inner = null_path(value);
      return key + (inner == "." ? "" : inner);
    }
  }
  return keys.empty() ? std::string("telegraf::*") : keys.front();
}

// A data file as Puppet reads it, each mapping with the order of its keys in the file.
Json read_data_file(const core::InputPath& path, const std::string& source) {
  const std::string text = read_file(path);
  try {
    return core::parse_yaml(text, kPuppetYaml, core::YamlKeys::with_file_order);
  } catch (const core::YamlError& e) {
    throw Error(source + ": not valid YAML", e);
  }
}

// The captured texts joined with "-", or without captures the file's stem, as a slug.
std::string file_slug_of(const std::string& relative, const std::vector<HieraCapture>& captures) {
  std::string file_slug;
  if (captures.empty()) {
    file_slug = spec::slugify(stem_of(relative), ".");
  } else {
    std::string joined;
    for (std::size_t i = 0; i < captures.size(); ++i) {
      if (i > 0) joined += '-';
      joined += captures[i].second;
    }
    file_slug = spec::slugify(joined, ".");
  }
  // A name with no slug ("___.yaml", a capture of only punctuation) would give the path
  // "layers/hiera/x/.toml"; the layer then takes a plain name.
  return file_slug.empty() ? std::string("data") : file_slug;
}

struct Walk {
  const core::InputPath& dir;
  const HieraImportOptions& options;
  std::string prefix;  // without trailing '/'
  HieraImport result;
  std::set<std::string> merged;
  std::map<std::string, std::size_t> key_levels;

  // The Telegraf keys of a data file, their values resolved for the hosts the file is for.
  struct TelegrafKeys {
    Json top = Json::object();
    std::vector<std::string> all;      // every key that begins with "telegraf::"
    std::vector<std::string> carried;  // those that go into the configuration
    std::vector<std::string> unknown;  // those that are no Telegraf setting
    std::vector<std::string> warnings;
  };

  TelegrafKeys telegraf_keys_of(const Json& data, const std::string& source,
                                const std::vector<HieraCapture>& captures) const {
    TelegrafKeys keys;
    Json agent = Json::object();
    std::vector<std::string> uninterpolated;
    for (const auto& [key, value] : data.items()) {
      if (!key.starts_with(kTelegrafPrefix)) continue;
      keys.all.push_back(key);
      const std::string name = key.substr(kTelegrafPrefix.size());
      if (!one_of(kTopKeys, name) && !one_of(kAgentKeys, name)) {
        keys.unknown.push_back(key);
        continue;
      }
      // The value under its whole key, so that warnings name it as the file does.
      Json holder = Json::object();
      holder[key] = value;
      interpolate_hiera_data(holder[key], key, captures, options.facts, uninterpolated);
      spec::drop_unholdable_numbers(holder, source, "", keys.warnings);
      if (!holder.contains(key)) continue;
      (one_of(kTopKeys, name) ? keys.top : agent)[name] = std::move(holder[key]);
      keys.carried.push_back(key);
    }
    if (!agent.empty()) keys.top["agent"] = std::move(agent);
    std::vector<std::string> warnings;
    for (const std::string& warning : uninterpolated) warnings.push_back(source + ": " + warning);
    warnings.insert(warnings.end(), keys.warnings.begin(), keys.warnings.end());
    keys.warnings = std::move(warnings);
    return keys;
  }

  // The labels of the file's captures, or nothing when one has no label key (each such
  // capture warned of).
  std::optional<Json> labels_of(const std::string& source, const std::vector<HieraCapture>& captures) {
    bool skipped = false;
    Json labels = Json::object();
    for (const auto& [variable, value] : captures) {
      const std::string key = resolve_label_key(variable, options.facts);
      if (!core::is_valid_label_key(key)) {
        result.warnings.push_back(source + ": %{" + variable + "} has no label key (use --fact " +
                                  variable + "=LABEL); skipped");
        skipped = true;
        continue;
      }
      labels[key] = value;
    }
    if (skipped) return std::nullopt;
    return labels;
  }

  // One data file matched by a level; the keys it sets go to `level_keys`.
  void data_file(const core::InputPath& path, const std::string& source, const std::string& relative,
                 const std::vector<HieraCapture>& captures, const std::string& level_slug,
                 std::int64_t band, std::set<std::string>& level_keys) {
    const Json data = read_data_file(path, source);
    if (!data.is_object()) return;
    note_merged_keys(data, merged);

    TelegrafKeys keys = telegraf_keys_of(data, source, captures);
    if (keys.top.empty()) return;
    std::string toml_text;
    try {
      toml_text = spec::toml_table_to_text(spec::json_object_to_toml_table(keys.top));
    } catch (const Error& e) {
      throw Error(source + ": " + unwritable_key(keys.top, keys.carried) + ": not representable as TOML", e);
    }
    level_keys.insert(keys.all.begin(), keys.all.end());

    std::optional<Json> labels = labels_of(source, captures);
    if (!labels) return;
    const std::string file_slug = file_slug_of(relative, captures);
    spec::ImportOptions layer_options;
    layer_options.owner = options.owner;
    layer_options.prefix = prefix + "/" + level_slug;
    if (!captures.empty()) {
      Json selector = Json::object();
      selector["matchLabels"] = std::move(*labels);
      layer_options.selector = std::move(selector);
    }
    layer_options.precedence = band;
    spec::ImportedFile file = telegraf_config_to_layer(
        source, "hiera-" + level_slug + "-" + file_slug,
        prefix + "/" + level_slug + "/" + file_slug + ".toml", toml_text, layer_options);
    drop_top_level_entries(file.warnings);
    file.warnings.insert(file.warnings.end(), keys.warnings.begin(), keys.warnings.end());
    for (const std::string& key : keys.unknown) {
      file.warnings.push_back(key + " is not a Telegraf setting the import knows; not imported");
    }
    result.files.push_back(std::move(file));
  }

  void level(const Json& level, std::size_t index, std::size_t count,
             const std::string& default_data_dir) {
    const std::string* name_text = text_member(level, "name");
    const std::string name = name_text ? *name_text : "level";
    std::string level_slug = spec::slugify(name, "");
    // A level named with no slug ("***") would give the path "layers/hiera//x.toml".
    if (level_slug.empty()) level_slug = "level";
    const std::string* data_hash = text_member(level, "data_hash");
    if (member(level, "mapped_paths") || member(level, "uri") ||
        (data_hash && *data_hash != "yaml_data")) {
      result.warnings.push_back("level " + core::quoted(name) +
                                ": only yaml_data with path, paths, glob or globs is imported; "
                                "skipped");
      return;
    }
    const std::string* datadir = text_member(level, "datadir");
    const core::InputPath data_dir = dir / fs::path(datadir ? *datadir : default_data_dir);
    const std::vector<std::string> patterns = level_patterns(level);
    if (patterns.empty()) return;

    const std::int64_t band = static_cast<std::int64_t>(count - index) * 100;
    const std::string data_dir_name = data_dir_text(dir.read, data_dir.read);
    const std::vector<fs::path> found = collect_yaml_files(data_dir, result.warnings);
    std::vector<std::string> files;
    for (const fs::path& file : found) files.push_back(relative_path_text(file));
    std::vector<bool> used(files.size(), false);
    std::set<std::string> level_keys;
    for (const std::string& text : patterns) {
      const HieraPathPattern pattern = parse_path_pattern(text);
      // Only the last "%{" of a pattern can be left without its "}".
      if (!pattern.segments.empty() && !pattern.segments.back().variable &&
          pattern.segments.back().text.find("%{") != std::string::npos) {
        result.warnings.push_back("level " + core::quoted(name) + ": " + core::quoted(text) +
                                  " has a %{ without its }; matched as written");
      }
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (used[i]) continue;
        std::vector<HieraCapture> captures;
        if (!match_path_pattern(pattern.segments, files[i], captures)) continue;
        used[i] = true;
        data_file(data_dir / found[i], data_dir_name + "/" + files[i], files[i], captures,
                  level_slug, band, level_keys);
      }
    }
    for (const std::string& key : level_keys) ++key_levels[key];
  }
};

void walk(const core::InputPath& root, const fs::path& relative, std::size_t depth,
          std::vector<fs::path>& out, std::vector<std::string>& warnings) {
  if (depth > kHieraMaxWalkDepth) {
    warnings.push_back((root / relative).text() + ": more than " + std::to_string(kHieraMaxWalkDepth) +
                       " folders deep; not read (move its data files up, nearer the data folder)");
    return;
  }
  const std::vector<fs::path> listed = core::list_directory(
      relative.empty() ? root : root / relative, core::Missing::empty,
      [](const fs::path&, const fs::file_status& status) {
        return fs::is_directory(status) || fs::is_regular_file(status);
      },
      warnings);
  for (const fs::path& entry : listed) {
    const fs::path name = entry.filename();
    std::error_code kind;
    const bool link = fs::is_symlink(fs::symlink_status(entry, kind));
    if (fs::is_directory(fs::status(entry, kind))) {
      // Links to directories are not followed: a link back up would never end.
      if (!link) walk(root, relative / name, depth + 1, out, warnings);
      continue;
    }
    const std::string& text = name.native();
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(text).substr(dot + 1);
    if (extension == "yaml" || extension == "yml") out.push_back(relative / name);
  }
}

// One piece of a pattern for matching: a literal without "*", a "*" (zero or more characters
// of one path component) or a variable (one or more).
struct Atom {
  enum Kind { Literal, Star, Variable } kind;
  std::string_view text;  // the literal, or the variable's name
};

std::vector<Atom> atoms_of(std::span<const HieraPathSegment> segments) {
  std::vector<Atom> out;
  for (const HieraPathSegment& segment : segments) {
    if (segment.variable) {
      out.push_back({Atom::Variable, segment.text});
      continue;
    }
    std::string_view rest = segment.text;
    while (true) {
      const std::size_t star = rest.find('*');
      if (star != 0) out.push_back({Atom::Literal, rest.substr(0, star)});
      if (star == std::string_view::npos) break;
      // A run of stars matches what one star matches.
      if (out.empty() || out.back().kind != Atom::Star) out.push_back({Atom::Star, {}});
      rest.remove_prefix(star + 1);
      if (rest.empty()) break;
    }
  }
  return out;
}

// Backtracking over an explicit stack, so a long pattern cannot exhaust the call stack.
// Shorter matches are tried first at every variable and star. A choice point (atom,
// position) that failed once fails again, whatever was captured before it, so failures are
// remembered and no pattern takes more than polynomial time.
class Matcher {
 public:
  Matcher(std::vector<Atom> atoms, std::string_view path) : atoms_(std::move(atoms)), path_(path) {}

  bool run() {
    // Every variable and literal character needs a character of the path.
    std::size_t needed = 0;
    for (const Atom& atom : atoms_) needed += atom.kind == Atom::Variable ? 1 : atom.text.size();
    if (needed > path_.size()) return false;

    std::size_t index = 0, pos = 0;
    while (true) {
      if (descend(index, pos)) return true;
      if (!next_alternative(index, pos)) return false;
    }
  }

  std::vector<HieraCapture> captures;

 private:
  struct Choice {
    std::size_t atom;
    std::size_t pos;    // where the atom begins
    std::size_t end;    // where its last attempt ended
    std::size_t limit;  // the end of the path component
    bool tried;
  };

  std::vector<Atom> atoms_;
  std::string_view path_;
  std::vector<Choice> stack_;
  std::set<std::pair<std::size_t, std::size_t>> failed_;

  // Literals from (index, pos) on; true on a whole match, else a new choice point is opened
  // when one is reached and not known to fail.
  bool descend(std::size_t index, std::size_t pos) {
    while (index < atoms_.size() && atoms_[index].kind == Atom::Literal) {
      if (!path_.substr(pos).starts_with(atoms_[index].text)) return false;
      pos += atoms_[index].text.size();
      ++index;
    }
    if (index == atoms_.size()) return pos == path_.size();
    if (failed_.contains({index, pos})) return false;
    const std::size_t slash = path_.find('/', pos);
    const std::size_t limit = slash == std::string_view::npos ? path_.size() : slash;
    stack_.push_back(Choice{index, pos, pos, limit, false});
    return false;
  }

  // The next untried end of the innermost open choice point, as the new (index, pos).
  bool next_alternative(std::size_t& index, std::size_t& pos) {
    while (!stack_.empty()) {
      Choice& c = stack_.back();
      const bool variable = atoms_[c.atom].kind == Atom::Variable;
      if (c.tried && variable) captures.pop_back();  // that of the failed attempt
      // A star first tries to cover nothing; every other attempt covers one more character.
      if (c.tried || variable) {
        if (c.end >= c.limit) {
          failed_.insert({c.atom, c.pos});
          stack_.pop_back();
          continue;
        }
        c.end = std::min(c.limit,
                         c.end + std::max<std::size_t>(1, core::decode_utf8(path_, c.end).length));
      }
      c.tried = true;
      const std::size_t end = c.end;
      if (variable) {
        captures.emplace_back(std::string(atoms_[c.atom].text),
                              std::string(path_.substr(c.pos, end - c.pos)));
      }
      index = c.atom + 1;
      pos = end;
      return true;
    }
    return false;
  }
};

}  // namespace

std::string resolve_label_key(std::string_view variable,
                              const std::map<std::string, std::string>& facts) {
  const std::string trimmed(core::trim_white_space(variable));
  if (const auto found = facts.find(trimmed); found != facts.end()) return found->second;
  std::string_view name = trimmed;
  for (const std::string_view lead : {"::", "facts.", "trusted.extensions."}) {
    while (name.starts_with(lead)) name.remove_prefix(lead.size());
  }
  if (const auto found = facts.find(std::string(name)); found != facts.end()) {
    return found->second;
  }
  if (name == "fqdn" || name == "networking.fqdn" || name == "clientcert" ||
      name == "trusted.certname") {
    return "host.name";
  }
  return std::string(name);
}

void drop_top_level_entries(std::vector<std::string>& warnings) {
  std::erase_if(warnings, [](const std::string& w) { return w.starts_with("top-level"); });
}

std::vector<fs::path> collect_yaml_files(const core::InputPath& dir, std::vector<std::string>& warnings) {
  std::vector<fs::path> out;
  walk(dir, fs::path(), 0, out, warnings);
  return out;
}

std::string relative_path_text(const fs::path& path) {
  std::string text = core::path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

HieraPathPattern parse_path_pattern(std::string_view pattern) {
  HieraPathPattern out;
  std::string_view rest = pattern;
  while (!rest.empty()) {
    const std::size_t open = rest.find("%{");
    if (open == std::string_view::npos) {
      out.segments.push_back({false, std::string(rest)});
      break;
    }
    if (open > 0) out.segments.push_back({false, std::string(rest.substr(0, open))});
    const std::size_t close = rest.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.segments.push_back({false, std::string(rest.substr(open))});
      break;
    }
    out.segments.push_back({true, std::string(rest.substr(open + 2, close - open - 2))});
    rest.remove_prefix(close + 1);
  }
  return out;
}

bool match_path_pattern(std::span<const HieraPathSegment> segments, std::string_view path,
                        std::vector<HieraCapture>& captures) {
  Matcher matcher(atoms_of(segments), path);
  if (!matcher.run()) return false;
  captures.insert(captures.end(), std::make_move_iterator(matcher.captures.begin()),
                  std::make_move_iterator(matcher.captures.end()));
  return true;
}

HieraImport import_hiera(const core::InputPath& dir, const HieraImportOptions& options) {
  const core::InputPath hiera_path = dir / "hiera.yaml";
  const std::string text = read_file(hiera_path);
  Json hiera;
  try {
    hiera = core::parse_yaml(text, kPuppetYaml);
  } catch (const core::YamlError& e) {
    throw Error("hiera.yaml: not valid YAML", e);
  }
  if (!is_integer_five(member(hiera, "version"))) {
    throw Error("hiera.yaml: only Hiera 5 hierarchies are imported");
  }
  std::string default_data_dir = "data";
  if (const Json* defaults = member(hiera, "defaults")) {
    if (const std::string* datadir = text_member(*defaults, "datadir")) default_data_dir = *datadir;
  }
  const Json* hierarchy = member(hiera, "hierarchy");
  if (!hierarchy || !hierarchy->is_array() || hierarchy->empty()) {
    throw Error("hiera.yaml: no hierarchy");
  }

  std::string_view prefix = options.prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  Walk walk{dir, options, std::string(prefix), {}, {}, {}};
  const std::size_t count = hierarchy->size();
  for (std::size_t i = 0; i < count; ++i) {
    walk.level((*hierarchy)[i], i, count, default_data_dir);
  }

  for (const auto& [key, levels] : walk.key_levels) {
    if (levels < 2 || !one_of(kPluginKeys, key) || walk.merged.contains(key)) continue;
    walk.result.warnings.push_back(
        key + " is set at " + std::to_string(levels) +
        " levels with first-found lookup: in Puppet the most specific one replaces the others, "
        "as layers they add up; remove instances a more specific level drops with ensure = "
        "\"absent\"");
  }
  if (walk.result.files.empty()) {
    throw Error("no data file of " + hiera_path.text() + " sets telegraf::*");
  }
  // Two data files whose captures slug alike would write one path; keep both.
  spec::dedupe_imported_paths(walk.result.files);
  return std::move(walk.result);
}

}  // namespace hv::telegraf

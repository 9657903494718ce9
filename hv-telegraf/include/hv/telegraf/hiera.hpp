// The Hiera importer: the telegraf:: keys of a Puppet Hiera 5 hierarchy into Telegraf layers,
// one per data file, with a precedence band per level and a selector read off the file's
// path; and the path patterns and data-file walk it matches the levels with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/dir_listing.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::telegraf {

struct HieraImportOptions {
  std::string owner = "admins";
  std::string prefix = "layers/hiera";
  std::map<std::string, std::string> facts;  // variable name to label key
};

struct HieraImport {
  std::vector<spec::ImportedFile> files;  // level, then pattern, then data-file order
  std::vector<std::string> warnings;      // those of no single file
};

// One layer for every data file, matched by a level's path patterns, that sets telegraf::
// keys. Throws "reading {hiera.yaml}" (cause), "hiera.yaml: not valid YAML" (cause),
// "hiera.yaml: only Hiera 5 hierarchies are imported", "hiera.yaml: no hierarchy", a data
// file's reading error, "{source}: not valid YAML" (cause), "not representable as TOML"
// (cause), telegraf_config_to_layer's errors, and "no data file of {hiera.yaml} sets
// telegraf::*". Messages name paths as dir.shown does. A number inside a Telegraf key's
// value that no layer holds is dropped with the warning of spec::drop_unholdable_numbers,
// named by the whole key ("telegraf::inputs.cpu.limit").
HieraImport import_hiera(const core::InputPath& dir, const HieraImportOptions& options);

// The label key a path variable stands for: the fact map's entry for the trimmed name, or
// for it without leading "::", "facts." and "trusted.extensions."; host.name for the node
// name facts; otherwise the name so stripped. The caller checks it.
std::string resolve_label_key(std::string_view variable,
                              const std::map<std::string, std::string>& facts);

// Removes the texts that begin with "top-level".
void drop_top_level_entries(std::vector<std::string>& warnings);

// One piece of a path pattern: a literal (where "*" matches zero or more characters of one
// path component) or a variable (the name between "%{" and "}", as written; it matches one
// or more characters of one path component).
struct HieraPathSegment {
  bool variable = false;
  std::string text;
  bool operator==(const HieraPathSegment&) const = default;
};

struct HieraPathPattern {
  std::vector<HieraPathSegment> segments;
};

// (variable name as written, the text it matched)
using HieraCapture = std::pair<std::string, std::string>;

// The YAML files (extension "yaml" or "yml") below `dir`, relative to it, depth first with
// each directory's entries in byte order of their names. Links to directories are not
// followed, and nothing deeper than kHieraMaxWalkDepth directories is listed: each folder left
// out is named in the warning "{folder}: more than 32 folders deep; not read (move its data
// files up, nearer the data folder)". A missing
// directory holds none; one that cannot be read throws "reading {dir}" with the system's
// error, and an entry that cannot be read is skipped with a warning.
inline constexpr std::size_t kHieraMaxWalkDepth = 32;
std::vector<std::filesystem::path> collect_yaml_files(const core::InputPath& dir,
                                                      std::vector<std::string>& warnings);

// The text of a relative path for matching: invalid UTF-8 replaced, "\" as "/".
std::string relative_path_text(const std::filesystem::path& path);

HieraPathPattern parse_path_pattern(std::string_view pattern);

// Whether the whole of `path` matches; on a match the captures of the variables are
// appended in pattern order, otherwise `captures` is left as it was. Shorter matches are
// tried first.
bool match_path_pattern(std::span<const HieraPathSegment> segments, std::string_view path,
                        std::vector<HieraCapture>& captures);

// Resolves Hiera's interpolation tokens in the texts of `value` (values and mapping keys, at
// any depth; `where` names the value, as "telegraf::inputs"), as Puppet would for the hosts
// the data file is for. A variable token "%{NAME}" or "%{scope('NAME')}" whose label key
// (resolve_label_key) is that of one of `captures`, the variables of the file's path, becomes
// the text that variable matched; "%{literal('X')}" becomes X; "%{}", "%{::}" and their quoted
// forms become nothing. Every other token (a fact the path does not give, a lookup, hiera or
// alias call) is kept as written and adds to `warnings` "{where}: %{...} is not a variable of
// the file's path; kept as written" or "{where}: %{...} looks up other data, which the import
// does not; kept as written", `where` being extended by member names (".name") and list
// positions ("[n]"). A "%{" without its "}" is kept with "{where}: %{... has no closing };
// kept as written". Two keys of a mapping that become the same text keep the member written
// later in the file (the order the YAML reader recorded with YamlKeys::with_file_order, else
// byte order), with "{where}: the keys {A} and {B} both become {text}; the later in the file,
// {B}, is kept".
void interpolate_hiera_data(core::Json& value, const std::string& where,
                            const std::vector<HieraCapture>& captures,
                            const std::map<std::string, std::string>& facts,
                            std::vector<std::string>& warnings);

}  // namespace hv::telegraf

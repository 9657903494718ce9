// The Vector importer: a configuration file, or a configuration directory with its section
// directories, in TOML, YAML or JSON, as Layers for agent kind "vector". Every component
// becomes one instance keyed "{section}.{type}.{id}", the other top-level settings the
// instance "settings.global".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/dir_listing.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::lscl {

// One file (its name does not choose anything but the format), or a directory: each
// configuration file in it (.toml, .yaml, .yml, .json) as one Layer in name order, then the
// files of its section directories (enrichment_tables, sources, transforms, sinks; one
// component per file, named by the file's stem) together as one Layer "{dir}.d". Later
// files whose path equals an earlier one's get "-2" before ".toml". Fails with "reading {}"
// (and the system's error), a configuration's reading or conversion error, or "no Vector
// config files in {}"; the first failure ends the whole import. Messages name paths as
// path.shown does.
std::vector<spec::ImportedFile> import_vector(const core::InputPath& path,
                                              const spec::ImportOptions& options);

// The configuration object of one text, in the format of the display name's extension
// (toml, json; anything else, or none, is YAML). Throws "{name}: not valid TOML ...",
// "{name}: not valid JSON: {}", "{name}: not valid YAML: {}" or "{name}: the top level is
// not a table"; an empty document is an empty configuration. A number a layer cannot hold
// (TOML's inf and nan, YAML's .inf and .nan, a YAML integer past 2^63 - 1) is dropped with
// the warning of spec::drop_unholdable_numbers, naming its option.
core::Json read_vector_config(std::string_view display_name, std::string_view text,
                              std::vector<std::string>& warnings);

// One configuration as one Layer. Throws "{name}: no components or global options" when
// nothing of it can be imported, or the writer's error.
spec::ImportedFile convert_vector_config(std::string_view display_name, core::Json config,
                                         const spec::ImportOptions& options);

}  // namespace hv::lscl

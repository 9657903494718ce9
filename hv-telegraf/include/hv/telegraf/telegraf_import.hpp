// The Telegraf importer: a telegraf.conf file, or a configuration directory with its
// telegraf.d subdirectory, into one imported Layer per configuration file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/dir_listing.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::telegraf {

// One Telegraf configuration text as a Layer of agent kind "telegraf": each plugin table of
// inputs, outputs, processors, aggregators and secretstores becomes an instance (its
// "alias" removed, repeated plugins and aliases numbered), [agent] the instance
// settings.agent and [global_tags] the layer's tags. What is not carried over is a warning
// on the result, as is every option that holds a credential in clear. Throws
// spec::ParseError for a text that is not TOML (or nests deeper than the readers' limit),
// hv::Error "{source}: no plugins, [agent] or [global_tags]" when nothing was collected, and
// spec::NotToml when the layer cannot be written.
spec::ImportedFile telegraf_config_to_layer(std::string_view source, std::string layer_name,
                                            std::string layer_path, std::string_view text,
                                            const spec::ImportOptions& options);

// One configuration file named `source` (its name, or its path relative to the imported
// directory): layer name imported-{stem of source} (fallback "telegraf"), path under the
// options' prefix.
spec::ImportedFile import_telegraf_file(std::string_view source, std::string_view text,
                                        const spec::ImportOptions& options);

// A file alone (whatever its name), or the *.conf files of a directory and of its
// telegraf.d subdirectory, in byte order of their sources, with unique layer paths.
// Throws "no *.conf files in {path}", "reading {file}" with the reading error as cause, or
// the first conversion's error; never a partial list. Messages name paths as path.shown does.
std::vector<spec::ImportedFile> import_telegraf(const core::InputPath& path,
                                                const spec::ImportOptions& options);

// For every imported input instance whose plugin (inputs.NAME) the local import also
// configures, the warning "{key}: {plugin} is also in the local directory ({sources});
// side by side, Telegraf runs both" on its file. Returns the number of warnings added.
std::size_t warn_side_by_side(std::vector<spec::ImportedFile>& imported,
                              const std::vector<spec::ImportedFile>& local);

}  // namespace hv::telegraf

// The Logstash importer: every pipeline file becomes one Layer for agent kind "logstash",
// every plugin one instance keyed "{section}.{plugin}.{id}" whose options hold the plugin's
// attributes, the conditions of the branches around it ("when") and a filter's place in the
// pipeline ("order").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/dir_listing.hpp"
#include "hv/core/json.hpp"
#include "hv/core/numbered_names.hpp"
#include "hv/lscl/config.hpp"
#include "hv/lscl/layer_names.hpp"
#include "hv/spec/import_writer.hpp"

namespace hv::lscl {

// What one import shares across the files of its pipeline.
struct LogstashPipelineState {
  core::NumberedNames used_ids;         // every instance id given out
  std::uint64_t filters_imported = 0;   // filters so far, for their order
  LayerNames layers;                    // so that two files with one stem never share one
};

// What one file gathers.
struct LogstashFileImport {
  std::string file_name;
  std::vector<std::string> warnings;
  core::Json instances = core::Json::object();
  bool support_escapes = false;
  bool boolean_barewords = true;
};

// One enclosing branch condition of a plugin: its source text, and whether the plugin runs
// when it is false.
struct LsclConditionTerm {
  bool negated = false;
  std::string text;
};

// A pipeline file, or every config file of a directory (one pipeline), as one ImportedFile
// per file in path order. Fails with "reading {}" (and the system's error), "{}: no config
// files", the file's ParseError "{file}: {parser message}", "{file}: no plugins" or the
// writer's error; the first failure ends the whole import. Messages name paths as path.shown
// does.
std::vector<spec::ImportedFile> import_logstash(const core::InputPath& path,
                                                const spec::ImportOptions& options,
                                                bool support_escapes);

// A regular file (links followed) whose name does not end with "~".
bool is_logstash_config_file(const std::filesystem::path& path);

// The full paths of the entries of `dir` that are config files, sorted by path. Throws
// "reading {dir}" with the system's error when the directory cannot be listed; an entry that
// cannot be read is skipped with a warning.
std::vector<std::filesystem::path> list_logstash_config_files(const core::InputPath& dir,
                                                              std::vector<std::string>& warnings);

// One file's text as its Layer.
spec::ImportedFile import_logstash_file(std::string_view file_name, std::string_view text,
                                        LogstashPipelineState& state,
                                        const spec::ImportOptions& options, bool support_escapes);

// The items of a section or branch body, each plugin with the conditions around it.
void walk_lscl_items(LogstashFileImport& file, LogstashPipelineState& state,
                     const std::vector<LsclItem>& items, LsclSectionKind kind,
                     const std::vector<LsclConditionTerm>& conditions);

// One plugin as one instance of the file, or one warning when its name cannot be keyed.
void import_lscl_plugin(LogstashFileImport& file, LogstashPipelineState& state,
                        const LsclPlugin& plugin, LsclSectionKind kind,
                        const std::vector<LsclConditionTerm>& conditions);

// The `when` text: a single positive condition as written; otherwise each as "({})" or
// "!({})", joined with " and ".
std::string join_lscl_conditions(const std::vector<LsclConditionTerm>& conditions);

}  // namespace hv::lscl

// The typed readers that the hand-read bodies (Layer, Route, Template) call for a whole
// member, and the wrappers that put the member's name in front of a failure.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hv/spec/engine.hpp"

namespace hv::spec {

// Read a copy of the value; a failure is a PathError whose message is "{path}: {message}",
// or the bare message at the root (read_typed).
std::vector<std::string> read_string_list(const Json& value);
std::map<std::string, std::string> read_string_map(const Json& value);

// "selector: {}"
std::string format_selector_error(std::string_view text);
// "tagsFromLabels: {} (a table of tag name = label key)"
std::string format_tags_from_labels_error(std::string_view text);
// "useDefaults: {}"
std::string format_use_defaults_error(std::string_view text);
// "uses: {}"
std::string format_uses_error(std::string_view text);
// "params: {}"
std::string format_params_error(std::string_view text);
// "alerts: {}"
std::string format_alerts_error(std::string_view text);
// "spec: {}"
std::string format_spec_error(std::string_view text);
// "instances.{}.forEach: {}" (the key in quoted form)
std::string format_for_each_error(std::string_view key, std::string_view text);

// "instances.{key}: {text}", the key in quoted form. When the key holds no "." and the
// instance is a non-empty table whose first entry is a table (an instance key written
// unquoted, whose dots made nested tables), a hint follows:
// "; instance keys are one quoted key: [spec.instances.\"{}\"]" with the key (plain), the
// first entry's key and the first key of that entry's table that is not an instance field
// (ensure, options, merge, raw, notes), when there is one.
std::string format_instance_error(const Json& instance, std::string_view key,
                                  std::string_view text);

// True for an existing regular file (links followed) whose extension is exactly toml, yaml, yml or
// json; false whenever the file's properties cannot be read.
bool is_vector_config_path(const std::filesystem::path& path);

}  // namespace hv::spec

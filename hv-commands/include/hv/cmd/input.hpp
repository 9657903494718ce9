// Small input helpers shared by the command handlers: selectors, files, KEY=VALUE lists,
// diagnostics and change-set numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/selector.hpp"

namespace hv::cmd {

struct CommandContext;

// parse_selector_text; a failure is the usage error "invalid selector: {message}".
hv::core::Selector parse_selector_option(std::string_view text);

using hv::core::kMaxInputFileBytes;
using hv::core::read_file_bytes;

// The whole file as UTF-8 text. Throws hv::Error "{path}: {system message}"; bytes that
// are not UTF-8 give "stream did not contain valid UTF-8".
std::string read_text_file(const std::filesystem::path& path);
// The same for a file from outside: a regular file of at most `max_bytes` bytes
// (hv::core::read_regular_file), its refusals also "{path}: {message}".
std::string read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Exactly one JSON value from a file. Throws hv::Error "{path}: {message}".
hv::core::Json read_json_file(const std::filesystem::path& path);
// The same, from a regular file of at most `max_bytes` bytes.
hv::core::Json read_json_file(const std::filesystem::path& path, std::size_t max_bytes);

// KEY=VALUE texts into a map (a later key wins). Throws the usage error
// "expected KEY=VALUE, got {text quoted}" for a text without "=" or with an empty key.
std::map<std::string, std::string> parse_key_values(const std::vector<std::string>& texts);

// The elements of an array that read as diagnostics; anything else gives none.
std::vector<hv::core::Diagnostic> diagnostics_from_json(const hv::core::Json& value);

// "{severity} [{level}] {location}: {message} ({code})", or without the location part.
std::string format_diagnostic_line(const hv::core::Diagnostic& diagnostic);
// The same line for the terminal: control characters that came with the diagnostic escaped.
std::string display_diagnostic_line(const hv::core::Diagnostic& diagnostic);

// "{server}/delivery/changes/{number as compact JSON}".
std::string change_set_web_link(const CommandContext& ctx, const hv::core::Json& number);

// How the working copy above a directory is asked for its change set: nothing when there is
// no working copy or it has no change set; throws when its base record cannot be read.
using WorkingCopyChangeSet =
    std::function<std::optional<std::int64_t>(const std::filesystem::path& start)>;

// A given number text unchanged; otherwise the change set of the working copy found from
// `start`, or the usage error "no change set given and the working copy has none".
std::string resolve_change_set_number(const std::filesystem::path& start,
                                      const std::optional<std::string>& given,
                                      const WorkingCopyChangeSet& working_copy_change_set);

// "/api/v1/change-sets/{number as one path segment}".
std::string change_set_path(std::string_view number);

}  // namespace hv::cmd

// The errors with which shared command helpers fail: a --viewport value that does not read, a file that does not load, parse or
// read, and MIB objects that match nothing. Each error holds its whole message and no cause;
// the usage errors end the run with exit code 2, the others with 1.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {

// "--viewport {text in quoted form}: expected WIDTHxHEIGHT" (usage).
hv::UsageError viewport_value_error(std::string_view text);

// "{path}: {the diagnostics' messages joined by "; "}" (plain).
hv::Error diagnostics_error_with_path(const std::filesystem::path& path,
                                      const std::vector<hv::core::Diagnostic>& diagnostics);

// "{path}: {the JSON reader's message, with its line and column}" (plain).
hv::Error json_error_with_path(const std::filesystem::path& path, const hv::Error& json_error);

// "{path}: {the system's message}" (plain), e.g. "a.json: No such file or directory (os error 2)".
hv::Error io_error_with_path(const std::filesystem::path& path, const hv::Error& io_error);

// "unknown object(s): {names joined by ", "}" (usage).
hv::UsageError unknown_objects_error(const std::vector<std::string>& names);

}  // namespace hv::cmd

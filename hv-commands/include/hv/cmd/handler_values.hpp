// Small conversions the command handlers apply to optional argument values and to answers
// while they build requests and results: an absent value stays absent, a present one is
// converted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/selector.hpp"

namespace hv::cmd {

// The selector's JSON form, or none.
std::optional<hv::core::Json> selector_to_json_opt(std::optional<hv::core::Selector> selector);

// The owner, or "unowned" when absent (the empty text stays empty).
std::string owner_or_unowned(std::optional<std::string_view> owner);

// The environment file of a Telegraf agent: `text` when present; otherwise
// "TELEGRAF_CONTROLLER_TOKEN={token}\nHALVORN_INSTANCE_ID={instance_id}\n" from the
// enrollment answer, a member that is missing or not a string giving the empty text.
// Throws hv::Error when the token or the instance id holds a carriage return, a line feed
// or NUL, which would add lines to the file.
std::string telegraf_env_text(std::optional<std::string> text, const hv::core::Json& answer);

// The text with full Unicode upper-case mapping ("straße" becomes "STRASSE"), or none.
// Invalid UTF-8 is replaced by U+FFFD first.
std::optional<std::string> uppercase_opt(std::optional<std::string> text);

// {"file": <text of the second written path>, "path": <monitor path>} when the monitor path
// is present. A written path that is not valid UTF-8 has its invalid sequences replaced by
// U+FFFD; "file" is null when fewer than two paths were written.
std::optional<hv::core::Json> try_monitor_json(std::optional<std::string_view> monitor_path,
                                               const std::vector<std::filesystem::path>& written);

// The bytes as text when they are valid UTF-8; none otherwise.
std::optional<std::string> utf8_opt(std::optional<std::string_view> bytes);

// True exactly for the three bytes "csv" in any ASCII case.
bool is_csv_extension(std::optional<std::string_view> extension);

// An owned copy, or none.
std::optional<std::string> clone_str_opt(std::optional<std::string_view> text);

// The decimal text, or none.
std::optional<std::string> u16_to_string_opt(std::optional<std::uint16_t> value);

// The display text of `cwd` joined with the path (an absolute path replaces `cwd`), made
// absolute with "." and ".." parts removed; invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> absolute_path_opt(const std::filesystem::path& cwd,
                                             const std::optional<std::filesystem::path>& path);

}  // namespace hv::cmd

// A reader of the TOML forms spec files are written in, straight into the spec JSON tree: the
// TOML library builds a tree of its own first, which takes most of a load. It reads only what it
// is sure of and gives up on everything else, leaving the text to the library, which then
// gives the answer and every message.
#pragma once

#include <optional>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::spec::detail {

// The spec JSON tree of `text`, as the TOML library and the conversion with a spec file's limits
// make it, or none: for a text that does not read, comes near a limit, or holds what the reader
// does not take on (dates and times, inf and nan, numbers of more than 126 characters, inline
// tables over several lines, tables reopened in ways that are not plain). Strings are read by
// the lexer the checks before the library use (toml_string.hpp).
std::optional<core::Json> read_plain_toml(std::string_view text);

}  // namespace hv::spec::detail

// Small texts shared by the agent views, agent enrollment and the explain output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::cmd {

// A configuration revision {"revision", "hash"} as the agent views show it: "r12 0123456789ab"
// (the revision, a space and the first 12 characters of the hash), the hash part alone when
// the revision is not a signed 64-bit integer, and "-" as the hash part when there is no
// textual hash.
std::string config_revision_label(const hv::core::Json& value);

// The value of `key` in the text of an environment file: the first line that begins with
// "KEY=" decides; its rest, trimmed of white space, or none when that is empty.
std::optional<std::string> env_value(std::string_view text, std::string_view key);

// An object reference of the explain answer as an origin label: "Layer/web" gives
// "layer:web" (the kind before the first "/" in lower case, the rest unchanged).
std::string object_ref_label(std::string_view ref);

}  // namespace hv::cmd

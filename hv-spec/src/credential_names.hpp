// How the rule of credentials.hpp compares option names and paths (shared by the rule and the
// agents' declared options).
#pragma once

#include <string>
#include <string_view>

namespace hv::spec {

// A name lower-cased, without "_", "-", "." and spaces.
std::string folded_name(std::string_view name);

// Whether `pattern` is the end of the dotted `path`, starting at a "." or at the start.
bool path_ends_with(std::string_view path, std::string_view pattern);

}  // namespace hv::spec

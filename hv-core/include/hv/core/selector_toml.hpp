// The selector table form read straight from a TOML node. Kept apart from selector.hpp so
// that only the code that holds TOML trees pays for the TOML header.
#pragma once

#include "hv/core/selector.hpp"
#include "hv/core/toml.hpp"

namespace hv::core {

// As parse_selector_toml(const Json&), on the node as written in a TOML document. A date or
// time is neither a string nor an integer, so it fails where a string value is expected.
Selector parse_selector_toml(const toml::node& value);

}  // namespace hv::core

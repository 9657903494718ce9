// The conversion of a TOML value into the spec JSON tree, with the limits of a spec file.
// Separate from load.hpp so that users of the loader do not compile the TOML reader.
#pragma once

#include <cstddef>

#include "hv/core/json.hpp"
#include "hv/core/toml.hpp"

namespace hv::spec {

// Depth first, tables in ascending key order, arrays in element order; stops at the first
// problem with a SpecSyntaxError without a line: a value deeper than kSpecMaxDepth ("nesting
// deeper than 32"), a string longer than kSpecMaxStringBytes, NaN or an infinity, any
// date-time, or the shared key counter `keys` passing kSpecMaxKeys (raised once per key,
// before the key's value is converted). The top table has depth 0.
core::Json toml_to_json_value(const toml::node& node, std::size_t depth, std::size_t& keys);

}  // namespace hv::spec

// The conversion of a TOML value into the spec JSON tree, with the limits of a spec file.
// Separate from load.hpp so that users of the loader do not compile the TOML reader.
#pragma once

#include <cstddef>

#include "hv/core/json.hpp"
#include "hv/spec/load.hpp"
#include "hv/core/toml.hpp"

namespace hv::spec {

// The limits of the conversion: a spec file's by default.
struct TomlReadLimits {
  std::size_t max_depth = kSpecMaxDepth;
  std::size_t max_keys = kSpecMaxKeys;
  std::size_t max_string_bytes = kSpecMaxStringBytes;
  // A configuration file to import rather than a spec file: a date-time becomes its TOML
  // text and NaN or an infinity stays a float, where a spec file refuses them.
  bool configuration = false;
};

// Depth first, tables in ascending key order, arrays in element order; stops at the first
// problem with a SpecSyntaxError without a line: a value deeper than the depth limit
// ("nesting deeper than 32"), a string longer than the string limit, NaN or an infinity,
// any date-time, or the shared key counter `keys` passing the key limit (raised once per
// key, before the key's value is converted). The top table has depth 0.
core::Json toml_to_json_value(const toml::node& node, std::size_t depth, std::size_t& keys,
                              const TomlReadLimits& limits = {});

// parse_spec_toml with the TOML library's reader alone: parse_spec_toml reads the plain forms of
// TOML without it, and must give exactly what this gives (the tests and a fuzz driver hold
// the two against each other).
core::Json parse_spec_toml_by_library(std::string_view text);

}  // namespace hv::spec

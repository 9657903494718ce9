// A JSON document carried back into a TOML table, and that table written as TOML text (the
// path of an imported document on its way to a spec file).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hv/core/json.hpp"
#include "hv/core/toml.hpp"

namespace hv::spec {

// The key of the one-member object that stands for a TOML date-time in a JSON tree.
inline constexpr std::string_view kTomlDatetimeKey = "$__toml_private_datetime";

// Members in key order, each through json_to_toml_value. Throws hv::Error with the first
// failure: "duplicate key: `{}`", or one of json_to_toml_value's. A value that is not an
// object fails with "invalid type: {}, expected a map".
toml::table json_object_to_toml_table(const core::Json& object);

// null: "invalid type: null, expected any valid TOML value"; an unsigned integer above
// 2^63 - 1: "u64 value was too large"; an object whose smallest key is kTomlDatetimeKey: the
// date-time its string names (another kind: "invalid type: {}, expected string containing a
// datetime"; further members: "invalid length {n}, expected fewer elements in map"); other
// values map one to one. Deeper than the nesting limit: "recursion limit exceeded".
std::unique_ptr<toml::node> json_to_toml_value(const core::Json& value);
toml::array json_array_to_toml_values(const core::Json& array);

// An offset date-time, local date-time, local date or local time in TOML syntax (seconds
// optional); throws hv::Error "{} is not a TOML date-time" (the text quoted).
std::unique_ptr<toml::node> parse_toml_datetime(std::string_view text);

// The TOML text of a table: each table's plain members first, in key order, then its
// sub-tables and arrays of tables under their headers, in key order. Never fails.
std::string toml_table_to_text(const toml::table& table);

}  // namespace hv::spec

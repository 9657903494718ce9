// Canonical TOML text of one key and of one value written inline.
//
// Values are JSON values: null, booleans, integers (unsigned or signed 64-bit), floats,
// strings, arrays and tables (objects, keys in byte order). None of these functions fails,
// and none recurses: arbitrarily deep values are written with an explicit stack.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// Bare when non-empty and only ASCII letters, digits, "-" and "_"; otherwise quoted.
std::string write_toml_key(std::string_view key);

// A TOML basic string: \b \t \n \f \r \" \\ escaped, other characters U+0000 to U+001F and
// U+007F to U+009F as \uXXXX (upper-case hex), everything else as it is.
std::string quote_basic_string(std::string_view text);

// A multi-line literal string ("'''", a line feed, the text, "'''") when the text holds a
// line feed, no "'''", no control character other than tab and line feed, and does not end
// in a single quote; otherwise quote_basic_string.
std::string write_string_value(std::string_view text);

// Shortest round-trip digits: positional for zero and magnitudes in [0.0001, 1e16), with
// at least one digit after the point; otherwise exponent form (1e16, 1.5e-7). "NaN", "inf",
// "-inf" for the values that are not finite.
std::string write_float_text(double value);

// The same texts appended to `out`, for writers that build one larger text.
void append_toml_key(std::string& out, std::string_view key);
void append_basic_string(std::string& out, std::string_view text);
void append_string_value(std::string& out, std::string_view text);
void append_inline_toml_value(std::string& out, const hv::core::Json& value);

// The inline text of a value. Null is written as the empty string "". A table holding
// "param" or "each" lists param, each, format first; a table whose "targets" is a string
// lists targets, where, format first; other keys follow in byte order. An empty table
// is "{}".
std::string write_inline_toml_value(const hv::core::Json& value);

// Whether write_inline_toml_value(value) is at most `max_bytes` long; stops writing as soon
// as the text is longer, so that a large value costs no more than the limit.
bool inline_toml_value_fits(const hv::core::Json& value, std::size_t max_bytes);

// A key order: a constant list seen through a span, so that none is built at start.
using KeyOrder = std::span<const std::string_view>;

// "{ ", the entries of the keys of `order` that the table has, then the remaining keys in
// byte order, joined with ", ", then " }". An empty table gives "{  }".
std::string write_ordered_inline_table(const hv::core::Json& table, KeyOrder order);

// One "key = value" text per key of `keys`, in that order. A key the table does not have
// is written with the empty-string value that null gives.
std::vector<std::string> inline_table_entries(const hv::core::Json& table,
                                              const std::vector<std::string>& keys);

}  // namespace hv::spec

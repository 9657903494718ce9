// JSON: nlohmann::json values (object members kept sorted by name in byte order) plus our
// own strict reader, number text and printer.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"

// The JSON value type's members are compiled once, in json_instance.cpp, not again in every
// file that uses them (they are still inlined where the optimiser chooses). Measured (GCC 12,
// files of hv-commands, hv-spec and hv-workcopy and of their tests): 8-10% less processor time
// per file. Its switch is the build option HV_JSON_INSTANCE (hv-json, cmake/json_header.cmake);
// a file built without hv-json (the YAML reader's library) compiles them itself.
#ifdef HV_JSON_INSTANCE
extern template class nlohmann::basic_json<>;
#endif

namespace hv::core {

using Json = nlohmann::json;

// A strict-reader failure; the message ends " at line L column C".
class JsonError : public Error {
 public:
  JsonError(std::string message, std::size_t line, std::size_t column)
      : Error(std::move(message)), line_(line), column_(column) {}
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  HV_ERROR_TYPE(JsonError)

 private:
  std::size_t line_;
  std::size_t column_;
};

// Reads exactly one JSON value (surrounding white space allowed), at most 128 levels deep.
// Throws JsonError. A non-negative integer that fits 64 bits is read as unsigned, a negative
// one that fits as signed; every other number (fraction, exponent, larger integers, and -0)
// is a double; a finite number too large for a double is "number out of range". A member
// name given twice keeps its last value. Strings must be valid UTF-8.
Json parse_json(std::string_view text);

// The shortest decimal text that reads back to `value`; a whole number keeps ".0".
// Zero and magnitudes from 0.0001 up to below 1e16 are written positionally (1.0, -0.0,
// 0.0001, 1000000000000000.0); others as mantissa, "e" and exponent with no "+" and no
// leading zeros (1e16, 1.5e-7, -2.5e20). Not-a-number and infinities give "NaN", "inf"
// and "-inf" (the JSON writers write them as null).
std::string number_text(double value);

// Pretty form: two-space indentation, members in byte order, non-ASCII written raw,
// control characters escaped, invalid UTF-8 replaced. No trailing line feed.
// Strings: \" and \\, \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case hex),
// everything else (DEL, "/", non-ASCII) unchanged; an invalid UTF-8 sequence becomes U+FFFD.
// Integers in plain decimal, floats as number_text, non-finite floats as null.
std::string to_pretty_json(const Json& value);
// Compact form (no white space), same string and number rules.
std::string to_compact_json(const Json& value);
// The beginning of the compact form, for a message that quotes a value of any size: the whole
// text when it is shorter than `max_bytes`, else at least `max_bytes` bytes of it (a string is
// read no further than that, so the head of a value of any size costs about `max_bytes`).
std::string compact_json_head(const Json& value, std::size_t max_bytes);

// The JSON string literal of `text` with the writers' escapes (see to_pretty_json).
std::string json_string_text(std::string_view text);
// The same, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// Equality that tells an integer from a float (1 differs from 1.0).
bool json_equal_exact(const Json& a, const Json& b);

// The member `key` of `value`, or null when `value` is no object or lacks it: answers are
// read without a fixed schema.
const Json& json_member(const Json& value, std::string_view key);

// The value when it is a JSON integer that fits a signed 64-bit integer (negatives included).
std::optional<std::int64_t> json_int64(const Json& value);

}  // namespace hv::core

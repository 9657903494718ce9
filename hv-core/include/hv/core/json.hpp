// JSON: nlohmann::json values (object members kept sorted by name in byte order) plus our
// own strict reader, number text and printer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"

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
// Throws JsonError.
Json parse_json(std::string_view text);

// The shortest decimal text that reads back to `value`; a whole number keeps ".0".
std::string number_text(double value);

// Pretty form: two-space indentation, members in byte order, non-ASCII written raw,
// control characters escaped, invalid UTF-8 replaced. No trailing line feed.
std::string to_pretty_json(const Json& value);
// Compact form (no white space), same string and number rules.
std::string to_compact_json(const Json& value);

// Equality that tells an integer from a float (1 differs from 1.0).
bool json_equal_exact(const Json& a, const Json& b);

}  // namespace hv::core

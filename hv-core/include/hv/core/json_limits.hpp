// What the strict JSON reader refuses by a rule or a limit of its own, rather than because the
// text is not JSON, and reading within a count of values. A caller that reads text from outside
// (a platform's answer) tells the user which rule or limit it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::core {

enum class JsonFault : std::uint8_t {
  Depth,             // nesting deeper than the reader's levels
  NumberRange,       // a number too large for a double
  ByteOrderMark,     // U+FEFF before the value
  ControlCharacter,  // a control character (NUL among them) in a string
  InvalidUtf8,       // invalid UTF-8 in a string
  Values,            // more values than the caller allows
};

// A JsonError (its message as ever, ending " at line L column C") for a text refused by a rule
// or limit.
class JsonRefused : public JsonError {
 public:
  JsonRefused(std::string message, std::size_t line, std::size_t column, JsonFault fault, std::string refused)
      : JsonError(std::move(message), line, column), fault_(fault), refused_(std::move(refused)) {}
  JsonFault fault() const { return fault_; }
  // What the text holds that is refused, naming the limit where there is one: "nesting deeper
  // than 128 levels", "a number out of range", "a byte-order mark", "a NUL byte in a string", "a
  // control character in a string", "invalid UTF-8 in a string", "more than 1,000,000 JSON
  // values".
  const std::string& refused() const { return refused_; }
  HV_ERROR_TYPE(JsonRefused)

 private:
  JsonFault fault_;
  std::string refused_;
};

// parse_json counting every value read (the document, each array element and member value;
// member names are not counted). Past `max_values` it throws JsonRefused "more than {N} JSON
// values at line L column C" as the next value begins, so that no more than `max_values` values
// are ever built. `values_read`, when given, receives the count of a text read whole. Every
// reading throws JsonRefused for the other faults too (parse_json as well): "recursion limit
// exceeded", "number out of range", "byte-order mark" (the text begins with one), "control
// character (\u0000-\u001F) found while parsing a string", "invalid unicode code point".
Json parse_json(std::string_view text, std::size_t max_values, std::size_t* values_read = nullptr);

}  // namespace hv::core

// A parser of the PromQL expression language, used to refuse alert rules that would not
// parse before they reach the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"

namespace hv::spec {

// The type of a PromQL expression's value.
enum class PromqlType : std::uint8_t { Scalar, String, InstantVector, RangeVector };

// "scalar", "string", "instant vector", "range vector".
std::string_view promql_type_name(PromqlType type);

// A text that is not one PromQL expression. The message ends with
// " at line L column C" (both counted from 1, columns in characters).
class PromqlError : public Error {
 public:
  PromqlError(std::string message, std::uint32_t line, std::uint32_t column)
      : Error(std::move(message)), line_(line), column_(column) {}
  HV_ERROR_TYPE(PromqlError)
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

 private:
  std::uint32_t line_;
  std::uint32_t column_;
};

// How deep parentheses, function calls, aggregations and unary or power operators may
// nest; a deeper expression is refused rather than parsed.
inline constexpr std::size_t kPromqlMaxDepth = 256;

// Parses `text` as one PromQL expression (the whole grammar: literals, selectors with
// matchers, ranges, offset and @ modifiers, subqueries, functions, aggregations, binary
// operators with vector matching) and checks the types of operands and arguments.
// Returns the expression's type; throws PromqlError. A syntax error ends the parse where it
// is met; type errors are reported only for a text that parses, the first one met.
// A level nested deeper than kPromqlMaxDepth is refused at the token that opens it.
PromqlType parse_promql(std::string_view text);

// Nothing when `text` parses as one PromQL expression, else the parser's message.
std::optional<std::string> check_promql(std::string_view text);

}  // namespace hv::spec

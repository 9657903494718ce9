// Syntax check of a test script in the JavaScript engine (libhv-mozjs.so, opened on first use).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::runner {

struct ScriptSyntaxError {
  std::optional<std::uint32_t> line;    // 1-based line in the script, when known
  std::optional<std::uint32_t> column;  // 1-based column, when the engine tells it
  std::string message;

  bool operator==(const ScriptSyntaxError&) const = default;
};

// Compiles the script as the global script "test.js" (not a module) in a fresh engine context
// with a 64 MiB heap limit, without running it. None when it compiles. A NUL byte, a failure
// to load or set up the engine and what compiling threw all come back as the error.
std::optional<ScriptSyntaxError> syntax_check_script(std::string_view script);

// What compiling threw, as the engine library reports it.
struct ThrownValue {
  enum class Kind { ErrorObject, String, Other };
  Kind kind = Kind::ErrorObject;
  std::string message;              // Error: ToString of message; String: text; Other: type name
  std::optional<std::string> name;  // Error: the "name" when a string
  std::optional<std::string> stack; // Error: ToString of "stack"
  std::optional<std::uint32_t> line_number;
  std::optional<std::uint32_t> column_number;
};

// Line and message of a thrown value: "Name: message" (the message alone for a missing,
// empty or "Error" name), the line from the stack text, else from lineNumber.
ScriptSyntaxError format_uncaught_error(const ThrownValue& thrown);

// The number right after the first "test.js:" in a stack text.
std::optional<std::uint32_t> line_from_stack(std::string_view stack);

}  // namespace hv::runner

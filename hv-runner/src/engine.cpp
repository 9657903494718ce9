/*
 * Runs a syntax check through two functions looked up by name in the engine library and reports
 * the outcome as an optional error, where an empty optional means the script passed.
 * syntax_check_script copies the engine's C result into a ThrownValue, and format_uncaught_error
 * builds the message and position from it, asking line_from_stack for the line first. The script
 * name handed to the engine and the marker searched for in the stack have to stay the same text,
 * or the stack no longer yields a line.
 */
#include "hv/runner/engine.hpp"

#include "hv/core/engine_library.hpp"
#include "hv/core/error.hpp"
#include "hv/mozjs/js_syntax.h"

namespace hv::runner {

namespace {

constexpr const char* kScriptName = "test.js";

using SyntaxCheckFn = int (*)(const char*, size_t, const char*, hv_js_syntax_result*);
using FreeFn = void (*)(void*);

// Takes ownership of the strings of an engine result.
struct OwnedResult {
  hv_js_syntax_result r{};
  FreeFn free_fn = nullptr;
  ~OwnedResult() {
    if (free_fn == nullptr) return;
    free_fn(r.message);
    free_fn(r.name);
    free_fn(r.stack);
  }
};

std::optional<std::string> text_of(const char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

}  // namespace

// Reads the digits after the first marker, so "test.js:12:5" gives 12: the loop stops at the
// second colon.
std::optional<std::uint32_t> line_from_stack(std::string_view stack) {
  constexpr std::string_view marker = "test.js:";
  auto at = stack.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < stack.size() && stack[i] >= '0' && stack[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(stack[i] - '0');
    // Checked after each digit, so the 64-bit value cannot wrap: 4294967295 is accepted,
    // 4294967296 gives nullopt.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

ScriptSyntaxError format_uncaught_error(const ThrownValue& thrown) {
  ScriptSyntaxError out;
  switch (thrown.kind) {
    case ThrownValue::Kind::ErrorObject: {
      if (thrown.stack) out.line = line_from_stack(*thrown.stack);
      // The thrown object's own line number counts only when the stack gave none.
      if (!out.line) out.line = thrown.line_number;
      if (thrown.column_number && *thrown.column_number > 0) out.column = thrown.column_number;
      // A bare "Error" prefix adds nothing and is dropped, while name "TypeError" with message "x"
      // gives "TypeError: x".
      if (!thrown.name || thrown.name->empty() || *thrown.name == "Error") {
        out.message = thrown.message;
      } else {
        out.message = *thrown.name + ": " + thrown.message;
      }
      break;
    }
    case ThrownValue::Kind::String:
      out.message = thrown.message;
      break;
    case ThrownValue::Kind::Other:
      out.message = "uncaught " + thrown.message;
      break;
  }
  return out;
}

std::optional<ScriptSyntaxError> syntax_check_script(std::string_view script) {
  if (script.find('\0') != std::string_view::npos) {
    return ScriptSyntaxError{std::nullopt, std::nullopt, "script contains a NUL byte"};
  }
  SyntaxCheckFn check = nullptr;
  FreeFn free_fn = nullptr;
  try {
    check = core::engine_function<SyntaxCheckFn>("hv_js_syntax_check");
    free_fn = core::engine_function<FreeFn>("hv_mozjs_free");
  } catch (const Error& e) {
    return ScriptSyntaxError{std::nullopt, std::nullopt, e.full()};
  }
  // A NUL-terminated copy, as the engine reads the source by pointer and length.
  std::string source(script);
  // Frees the engine's strings on every return below; text_of copies them first, so no returned
  // error points into freed memory.
  OwnedResult result;
  result.free_fn = free_fn;
  check(source.c_str(), source.size(), kScriptName, &result.r);
  const hv_js_syntax_result& r = result.r;
  switch (r.status) {
    case HV_JS_SYNTAX_OK:
      return std::nullopt;
    case HV_JS_SYNTAX_THROWN: {
      ThrownValue thrown;
      thrown.kind = r.thrown_kind == HV_JS_THROWN_ERROR    ? ThrownValue::Kind::ErrorObject
                    : r.thrown_kind == HV_JS_THROWN_STRING ? ThrownValue::Kind::String
                                                           : ThrownValue::Kind::Other;
      thrown.message = text_of(r.message).value_or("");
      thrown.name = text_of(r.name);
      thrown.stack = text_of(r.stack);
      if (r.has_line_number) thrown.line_number = r.line_number;
      if (r.column_number > 0) thrown.column_number = r.column_number;
      return format_uncaught_error(thrown);
    }
    default:
      return ScriptSyntaxError{std::nullopt, std::nullopt,
                               text_of(r.message).value_or("the script engine failed")};
  }
}

}  // namespace hv::runner

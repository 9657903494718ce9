// Diagnostics: the one record in which spec problems are reported, whether the local
// loader and validator found them or the platform returned them in an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::core {

// How serious a finding is. The order is fixed (0, 1, 2).
enum class Severity : std::uint8_t { Error = 0, Warning = 1, Info = 2 };

// The stage that found the problem. The order is fixed (0 to 3).
enum class Level : std::uint8_t { Syntax = 0, Spec = 1, Schema = 2, Sandbox = 3 };

// "error", "warning", "info".
std::string_view severity_name(Severity severity);
// "syntax", "spec", "schema", "sandbox".
std::string_view level_name(Level level);
// The JSON string holding level_name.
Json diagnostic_level_to_json(Level level);

struct Diagnostic {
  Level level = Level::Syntax;
  Severity severity = Severity::Error;
  std::string code;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::string> host;
  std::optional<std::string> agent_kind;
  std::optional<std::string> agent_version;
  std::optional<std::string> artifact_hash;
  std::optional<std::string> secret;

  bool operator==(const Diagnostic&) const = default;
};

// A failure to read a diagnostic (or one of its enumerations) from JSON. The message has
// one of the forms "missing field `{}`", "unknown variant `{}`, expected {}",
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}".
class DiagnosticReadError : public Error {
 public:
  explicit DiagnosticReadError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(DiagnosticReadError)
};

// An object (unknown members skipped) or an array of the fields in declaration order.
// Throws DiagnosticReadError.
Diagnostic deserialize_diagnostic(const Json& value);
// The array form alone: 4 to 12 elements. Throws DiagnosticReadError.
Diagnostic deserialize_diagnostic_seq(const Json& array);
// A name as a string, or a map with that name as its one key and null as its value.
// Throws DiagnosticReadError.
Severity deserialize_severity(const Json& value);
Level deserialize_level(const Json& value);
// Every element must read; the first failure fails the whole list.
// Throws DiagnosticReadError.
std::vector<Diagnostic> deserialize_problem_diagnostics_seq(const Json& array);

// How a JSON value is described in "invalid type" and "invalid value" messages, such as
// `integer `42``, `string "a"` or `map`.
std::string describe_json_value(const Json& value);

}  // namespace hv::core

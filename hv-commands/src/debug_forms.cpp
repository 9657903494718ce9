/*
 * Renders levels, severities, diagnostics and errors as one-line debug text with named fields,
 * `Some(...)` and `None`. The larger forms are put together from the smaller ones: an ApiError
 * writes each of its diagnostics with the Diagnostic form, which in turn uses those of level and
 * severity. A WasmError brings its own text.
 */
#include "hv/cmd/debug_forms.hpp"

#include <optional>
#include <string_view>

#include "hv/core/text.hpp"

namespace hv::cmd {

namespace {

// An absent text gives None, while a present but empty one still gives Some, so the two stay
// apart.
std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + hv::core::quoted(*value) + ")" : "None";
}

}  // namespace

std::string debug_form(hv::core::Level level) {
  switch (level) {
    case hv::core::Level::Syntax: return "L0";
    case hv::core::Level::Spec: return "L1";
    case hv::core::Level::Schema: return "L2";
    case hv::core::Level::Sandbox: return "L3";
  }
  // Reached for a value outside the enumerators, such as one cast from an integer; without it the
  // function would end without returning.
  return "L0";
}

std::string debug_form(hv::core::Severity severity) {
  switch (severity) {
    case hv::core::Severity::Error: return "Error";
    case hv::core::Severity::Warning: return "Warning";
    case hv::core::Severity::Info: return "Info";
  }
  return "Error";
}

std::string debug_form(const hv::core::Diagnostic& d) {
  std::string out = "Diagnostic { level: " + debug_form(d.level);
  out += ", severity: " + debug_form(d.severity);
  out += ", code: " + hv::core::quoted(d.code);
  out += ", message: " + hv::core::quoted(d.message);
  out += ", file: " + optional_text(d.file);
  out += ", path: " + optional_text(d.path);
  out += ", line: " + (d.line ? "Some(" + std::to_string(*d.line) + ")" : std::string("None"));
  out += ", host: " + optional_text(d.host);
  out += ", agent_kind: " + optional_text(d.agent_kind);
  out += ", agent_version: " + optional_text(d.agent_version);
  out += ", artifact_hash: " + optional_text(d.artifact_hash);
  out += ", secret: " + optional_text(d.secret);
  out += " }";
  return out;
}

std::string debug_form(const hv::UsageError& error) { return "UsageError(" + hv::core::quoted(error.message()) + ")"; }

std::string debug_form(const ApiError& error) {
  std::string out = "ApiError { status: " + std::to_string(error.status());
  out += ", code: " + hv::core::quoted(error.code());
  out += ", title: " + hv::core::quoted(error.title());
  out += ", detail: " + optional_text(error.detail());
  out += ", diagnostics: [";
  // The comma goes before each diagnostic but the first; with none the list reads `[]`.
  bool first = true;
  for (const auto& d : error.diagnostics()) {
    if (!first) out += ", ";
    first = false;
    out += debug_form(d);
  }
  out += "], body: " + hv::core::to_compact_json(error.body());
  out += " }";
  return out;
}

std::string debug_form(const hv::runner::RecordingImportError& error) {
  // Every kind other than InvalidRecording is shown as `Test`.
  const char* name = error.kind() == hv::runner::RecordingImportError::Kind::InvalidRecording ? "Recording" : "Test";
  return std::string(name) + "(" + hv::core::quoted(error.detail()) + ")";
}

std::string debug_form(const hv::wasm::WasmError& error) { return error.debug(); }

}  // namespace hv::cmd

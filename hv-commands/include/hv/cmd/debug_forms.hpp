// Structural texts of the error values for developers: the type or variant name and its
// fields in order, `Name(field)` for unnamed fields and `Name { a: 1, b: "x" }` for named
// ones; texts in their quoted form, optional values as Some(...) or None, lists in
// brackets, JSON values as their compact JSON text. The program's own messages never use
// these forms.
#pragma once

#include <string>

#include "hv/cmd/api_error.hpp"
#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/runner/import.hpp"
#include "hv/wasm/host.hpp"

namespace hv::cmd {

// L0, L1, L2, L3 (syntax, spec, schema, sandbox).
std::string debug_form(hv::core::Level level);
// Error, Warning, Info.
std::string debug_form(hv::core::Severity severity);
// Diagnostic { level: L0, severity: Error, code: "...", message: "...", file: None, ... }
std::string debug_form(const hv::core::Diagnostic& diagnostic);
// UsageError("...")
std::string debug_form(const hv::UsageError& error);
// ApiError { status: 422, code: "...", title: "...", detail: Some("..."), diagnostics: [...],
// body: {...} }
std::string debug_form(const ApiError& error);
// Recording("...") or Test("...")
std::string debug_form(const hv::runner::RecordingImportError& error);
// The host's own form of its error, e.g. Exit { code: 3, stderr: "boom\n" }.
std::string debug_form(const hv::wasm::WasmError& error);

}  // namespace hv::cmd

// The import statements of a test script, found by a small scanner of its own (no JavaScript
// engine): the top-level `import` declarations with their bindings and module names, or
// every reason the script cannot be scanned. A top-level `export` is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hv::spec {

struct JsImportBinding {
  enum class Kind : std::uint8_t { Default, Namespace, Named };
  Kind kind = Kind::Default;
  std::string imported;  // Named: the exported name; empty for the other kinds
  std::string local;     // the name bound in the script

  bool operator==(const JsImportBinding&) const = default;
};

struct JsImport {
  std::string module;
  std::vector<JsImportBinding> bindings;  // empty for a bare import
  std::size_t start = 0;                  // byte offset of `import`
  std::size_t end = 0;                    // after the module string, or the `;` right after it
  std::uint32_t line = 0;                 // line of `import`, from 1

  bool operator==(const JsImport&) const = default;
};

struct JsModuleScan {
  std::vector<JsImport> imports;     // in source order
  std::vector<std::string> modules;  // each imported name once, in the order first seen
};

struct JsModuleError {
  enum class Kind : std::uint8_t { Syntax, InvalidModuleName, ExportNotAllowed };
  Kind kind = Kind::Syntax;
  std::string text;  // Syntax: the message; InvalidModuleName: the name as written
  std::uint32_t line = 0;

  bool operator==(const JsModuleError&) const = default;
};

// The outcome of a scan: the records when `errors` is empty; otherwise every error in the
// order found, and no records.
struct JsScanResult {
  JsModuleScan scan;
  std::vector<JsModuleError> errors;

  bool ok() const { return errors.empty(); }
};

// Template literals may nest their substitutions this deep; deeper input is refused with
// the syntax error "template literals nested deeper than 256".
inline constexpr std::size_t kMaxJsTemplateNesting = 256;

JsScanResult scan_js_module(std::string_view script);

// A syntax error with `message` at `line`.
JsModuleError js_module_error(std::string message, std::uint32_t line);

// Records the module name of an import statement: a valid TestModule object name not yet in
// `seen` joins `seen` and `modules`; an invalid one adds an InvalidModuleName error.
void record_import_module(std::string_view name, std::uint32_t line, std::set<std::string>& seen,
                          std::vector<std::string>& modules, std::vector<JsModuleError>& errors);

}  // namespace hv::spec

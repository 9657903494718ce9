// Loading one spec document from its path and text: the path rule, the size and syntax
// limits, the TOML reading into the spec JSON tree, the document reader, the validator and
// the canonical text. Nothing here touches the file system: the caller supplies the text.
//
// Every function is a pure function of its arguments and may run on several files at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/doc_tree.hpp"

namespace hv::spec {

// ---- Limits

inline constexpr std::size_t kSpecPathMinBytes = 5;
inline constexpr std::size_t kSpecPathMaxBytes = 1024;
// Raw text before parsing, and canonical text after writing.
inline constexpr std::size_t kSpecFileMaxBytes = 1048576;
// Depth of any value in the tree; the top table has depth 0.
inline constexpr std::size_t kSpecMaxDepth = 32;
// One string value, in bytes (keys are not measured).
inline constexpr std::size_t kSpecMaxStringBytes = 262144;
// Keys in the whole document, tables inside arrays included.
inline constexpr std::size_t kSpecMaxKeys = 10000;

// ---- Results

// A document that loaded: the typed document, the caller's path unchanged and the
// canonical TOML text (at most kSpecFileMaxBytes bytes).
struct LoadedSpec {
  SpecDocument document;
  std::string path;
  std::string canonical;
};

// The outcome of load_spec_file: either `loaded` is set and `diagnostics` is empty, or
// `loaded` is empty and `diagnostics` holds at least one record saying why.
struct LoadSpecResult {
  std::optional<LoadedSpec> loaded;
  std::vector<core::Diagnostic> diagnostics;

  bool ok() const { return loaded.has_value(); }
  explicit operator bool() const { return ok(); }
};

// The outcome of canonicalize_spec_text: the canonical text, or the diagnostics that
// load_spec_file would give.
struct CanonicalizeResult {
  std::optional<std::string> canonical;
  std::vector<core::Diagnostic> diagnostics;

  bool ok() const { return canonical.has_value(); }
  explicit operator bool() const { return ok(); }
};

// The error of the TOML stage. Only a syntax error of the TOML text carries a line (1-based).
class SpecSyntaxError : public Error {
 public:
  explicit SpecSyntaxError(std::string message, std::optional<std::uint32_t> line = std::nullopt)
      : Error(std::move(message)), line_(line) {}
  const std::optional<std::uint32_t>& line() const { return line_; }
  HV_ERROR_TYPE(SpecSyntaxError)

 private:
  std::optional<std::uint32_t> line_;
};

// ---- Operations

// The whole load: path rule ("spec.invalid_path"), raw size and TOML ("spec.syntax"),
// document reader ("spec.schema"), the validator (its diagnostics, all of them, stably
// sorted by message), canonical text and its size ("spec.syntax"). Stops at the first stage
// that fails; there is no partial result.
LoadSpecResult load_spec_file(std::string_view path, std::string_view text);

// The same load, keeping only the canonical text.
CanonicalizeResult canonicalize_spec_text(std::string_view path, std::string_view text);

// Relative '/'-separated path of 5 to 1,024 bytes ending in ".toml", no empty segment, no
// segment beginning with '.', no control character and no backslash.
bool is_valid_spec_path(std::string_view path);

// Why is_valid_spec_path refuses a path, the first rule it breaks ("shorter than 5 bytes",
// "1100 bytes, more than 1024", "it does not end in .toml", "it begins with \"/\"", "it has an
// empty segment", "the segment \".git\" begins with \".\"", "it holds a backslash", "it
// holds a control character"), or nothing for a valid one.
std::optional<std::string> spec_path_problem(std::string_view path);

// The raw size check, the TOML reading and the conversion into the spec JSON tree (an
// object). Throws SpecSyntaxError. Deep nesting, long strings and key floods are refused
// before the TOML reader spends memory or stack on them.
core::Json parse_spec_toml(std::string_view text);

// The spec JSON tree read as a document. Throws hv::Error with the reader's one message
// ("document must be a table", "missing apiVersion", "metadata: {}", "spec: {}", ...).
SpecDocument read_spec_document(const core::Json& tree);

}  // namespace hv::spec

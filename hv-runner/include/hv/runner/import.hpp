// Import of a Chrome Recorder recording as a browser Test (and, with an interval, a Monitor),
// and the text services behind it: spec document texts, sorted JSON copies and the messages
// of the script check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/runner/check.hpp"

namespace hv::runner {

struct RecordingImportOptions {
  std::string name;                     // test name, monitor name and file stem
  std::string owner;                    // metadata owner of both documents
  std::optional<std::string> interval;  // the monitor's interval as typed; none: no monitor
  std::optional<core::Json> selector;   // the monitor's runner selector (JSON form)
};

// A literal typed into a field: the script line of its fill, the selector text, and the
// value's length in characters.
struct TypedValue {
  std::uint32_t line = 0;
  std::string selector;
  std::uint64_t length = 0;

  bool operator==(const TypedValue&) const = default;
};

struct GeneratedSpecFile {
  std::string path;  // "tests/<name>.toml" or "monitors/<name>.toml"
  std::string text;  // canonical spec text
};

struct RecordingImport {
  GeneratedSpecFile test;
  std::optional<GeneratedSpecFile> monitor;
  std::vector<std::string> warnings;
  std::vector<TypedValue> typed_values;
  std::uint32_t dropped_passwords = 0;
};

// An import that stopped. The message is the display text ("invalid recording: ..." or
// "invalid test: ..."); detail() is the part after the prefix.
class RecordingImportError : public Error {
 public:
  enum class Kind { InvalidRecording, InvalidTest };
  RecordingImportError(Kind kind, std::string detail);
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  HV_ERROR_TYPE(RecordingImportError)

 private:
  Kind kind_;
  std::string detail_;
};

// The canonical form of a spec text, as the spec-file loader gives it: loads `text` as the
// spec file at the relative `path` (path rule, limits, schema, validation) and returns the
// canonical TOML text, or the messages of the diagnostics that stopped it, in the loader's
// order. The command layer supplies the loader's implementation.
using SpecCanonicalResult = std::variant<std::string, std::vector<std::string>>;
using SpecCanonicalizer =
    std::function<SpecCanonicalResult(std::string_view path, std::string_view text)>;

// Converts a recording. Reads and writes no file and sends nothing.
// Throws RecordingImportError.
RecordingImport import_recording(const RecordingImportOptions& options,
                                 const core::Json& recording,
                                 const SpecCanonicalizer& canonicalize);

// --- spec texts -----------------------------------------------------------------------

// The outcome of spec_document_text: the canonical text, or the failure message.
struct SpecTextResult {
  std::optional<std::string> text;
  std::string error;
};

// Writes the document (a JSON object) as TOML and returns the canonical text of that TOML
// as the spec file at `path`; on failure the writer's error text or the diagnostics' messages
// joined with "; ".
SpecTextResult spec_document_text(std::string_view path, const core::Json& document,
                                  const SpecCanonicalizer& canonicalize);

// The document as TOML text: objects as tables, arrays, strings, numbers, booleans. Throws
// hv::Error for a value TOML cannot hold (null, an integer beyond 64-bit signed).
std::string json_to_toml(const core::Json& document);

// A deep copy whose objects list their keys in ascending byte order.
core::Json sort_json_keys(const core::Json& value);

// The message texts of the static check's findings, in order.
std::vector<std::string> script_check_messages(std::string_view script,
                                               const ScriptCheckOptions& options);

}  // namespace hv::runner

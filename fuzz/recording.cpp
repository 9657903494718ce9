// The import of a Chrome Recorder recording, with the real spec loader behind it.
#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/runner/import.hpp"
#include "hv/spec/load.hpp"

namespace {

// Gives the importer either the canonical text or, when there is none, the message of each
// diagnostic; both are moved out of the local result, which is not used again.
hv::runner::SpecCanonicalResult canonical_or_messages(std::string_view path, std::string_view text) {
  hv::spec::CanonicalizeResult result = hv::spec::canonicalize_spec_text(path, text);
  if (result.canonical) return std::move(*result.canonical);
  std::vector<std::string> messages;
  for (auto& d : result.diagnostics) messages.push_back(std::move(d.message));
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::core::Json recording;
  try {
    recording = hv::core::parse_json(hv::fuzz::text_of(data, size));
  } catch (const hv::Error&) {
    return 0;
  }
  // The input's length picks the option, so one corpus covers both cases: 12 bytes give "5m", 13
  // give none.
  const hv::runner::RecordingImportOptions options{"fuzzed", "team", size % 2 == 0 ? std::optional<std::string>("5m") : std::nullopt,
                                                   std::nullopt};
  try {
    // A refused recording is a normal outcome; an exception of a type not derived from this one
    // escapes and fails the run.
    hv::runner::import_recording(options, recording, canonical_or_messages);
  } catch (const hv::runner::RecordingImportError&) {
  }
  return 0;
}

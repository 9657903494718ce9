/*
 * Maps Evidence to its text and back through one table of names. The JSON reader rejects a value
 * that is not a string, then hands the text to parse_evidence and reports its Error at the value's
 * place.
 */
#include "hv/spec/enums.hpp"

#include <array>

#include "hv/core/text.hpp"

namespace hv::spec {

namespace {

// A name's index is its enumerator's number, so the order must follow the enum's: "trace" parses
// to the Evidence numbered 2.
constexpr std::array<std::string_view, 4> kEvidenceNames = {"off", "failure", "trace", "always"};

}  // namespace

std::string_view evidence_name(Evidence evidence) {
  return kEvidenceNames.at(static_cast<std::size_t>(evidence));
}

Evidence parse_evidence(std::string_view text) {
  for (std::size_t i = 0; i < kEvidenceNames.size(); ++i) {
    if (kEvidenceNames[i] == text) return static_cast<Evidence>(i);
  }
  throw Error("evidence " + core::quoted(text) +
              " is not \"off\", \"failure\", \"trace\" or \"always\"");
}

Evidence ValueIo<Evidence>::read(Json& value, const PathLink& link, PathTracker& tracker) {
  const Json raw = deserialize_json_value_tracked(value, link, tracker);
  if (!raw.is_string()) {
    fail(tracker, link, "evidence is \"off\", \"failure\", \"trace\" or \"always\"");
  }
  try {
    return parse_evidence(raw.get_ref<const std::string&>());
  } catch (const ReadError&) {
    throw;
  } catch (const Error& e) {
    fail(tracker, link, e.message());
  }
}

}  // namespace hv::spec

/*
 * Adapts the spec library's text canonicalizer to the callback type the runner takes. A canonical
 * text is returned when there is one; otherwise the diagnostics are reduced to their messages, and
 * their other fields are dropped.
 */
#include "hv/cmd/spec_canonicalizer.hpp"

#include <string>
#include <utility>
#include <vector>

#include "hv/spec/load.hpp"

namespace hv::cmd {

runner::SpecCanonicalizer spec_file_canonicalizer() {
  return [](std::string_view path, std::string_view text) -> runner::SpecCanonicalResult {
    spec::CanonicalizeResult result = spec::canonicalize_spec_text(path, text);
    if (result.canonical) return std::move(*result.canonical);
    std::vector<std::string> messages;
    messages.reserve(result.diagnostics.size());
    for (core::Diagnostic& d : result.diagnostics) messages.push_back(std::move(d.message));
    return messages;
  };
}

}  // namespace hv::cmd

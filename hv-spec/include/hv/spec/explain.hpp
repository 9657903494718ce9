// The text form of the explain preview: where each value of an agent's rendered
// configuration comes from, one line per value and one line per source that set or
// overrode it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// One source of an explained value, as the platform's explain answer gives it.
struct ExplainSource {
  std::optional<std::int64_t> precedence;  // the Layer's precedence; none for a Route
  std::string origin;
  std::string file;  // empty when the answer gives none
  std::optional<std::string> template_name;
  std::optional<std::string> template_file;
  std::optional<std::string> use;
  std::vector<std::string> target_sets;
  std::optional<std::string> directive;  // none for "set", "absent" or no directive
  std::optional<core::Json> value;
};

struct ExplainEntry {
  std::string path;
  std::optional<core::Json> value;  // none when the value was removed
  std::vector<ExplainSource> sources;
};

// "{path} = {value}" per entry (the value as inline TOML, or "(removed)"), then per source
// "  ← {origin}  ({precedence}, {directive}) {value}"; a Route source shows "route" in place
// of a precedence. Every line ends with a line feed. Names taken from spec files and the
// answer (paths, files, uses, target sets, directives) are shown with control characters
// escaped, so that no file can drive the terminal of whoever reads the text.
std::string render_explain_text(const std::vector<ExplainEntry>& entries);

}  // namespace hv::spec

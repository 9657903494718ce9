/*
 * Builds diagnostics of error severity and splits comma-separated text into a JSON array. The
 * with_ functions take a diagnostic by value and return the changed one, so calls can be nested
 * around new_diagnostic.
 */
#include "hv/core/diagnostic_builders.hpp"


#include <utility>

#include "hv/core/text.hpp"

namespace hv::core {

Diagnostic new_diagnostic(Level level, std::string_view code, std::string_view message) {
  return new_diagnostic_owned(level, code, std::string(message));
}

Diagnostic new_diagnostic_owned(Level level, std::string_view code, std::string message) {
  Diagnostic d;
  d.level = level;
  d.severity = Severity::Error;
  d.code = std::string(code);
  d.message = std::move(message);
  return d;
}

Diagnostic with_path(Diagnostic diagnostic, std::string_view path) {
  diagnostic.path = std::string(path);
  return diagnostic;
}

Diagnostic with_file(Diagnostic diagnostic, std::string_view file) {
  diagnostic.file = std::string(file);
  return diagnostic;
}

Json label_list_values(std::string_view text) {
  Json out = Json::array();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Blank pieces are dropped: "a,, b," gives ["a","b"], and an empty text gives an empty array.
    if (!piece.empty()) out.push_back(std::string(piece));
    // Tested after the push, so the piece behind the last comma is kept.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace hv::core

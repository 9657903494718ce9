#include "hv/core/diagnostic_builders.hpp"

#include <unicode/uchar.h>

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

namespace {

// `text` without White_Space characters at either end; an invalid UTF-8 sequence counts
// as a non-space character.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (c.length == 0) break;
    if (!c.valid || !u_isUWhiteSpace(static_cast<UChar32>(c.code))) {
      if (first == text.size()) first = pos;
      last = pos + c.length;
    }
    pos += c.length;
  }
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

}  // namespace

Json label_list_values(std::string_view text) {
  Json out = Json::array();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        trim_unicode_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(std::string(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace hv::core

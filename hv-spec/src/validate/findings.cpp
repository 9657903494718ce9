/*
 * Turns validation problems into core::Diagnostic records and provides the small text and JSON
 * predicates that validators share. Findings holds the file name and a reference to the caller's
 * vector, so each add appends at once and there is no flush step. The predicates report nothing
 * themselves; they return a bool and leave the code, message and path to the caller.
 */
#include "hv/spec/validate/findings.hpp"

#include <utility>

#include "hv/core/text.hpp"

namespace hv::spec {

void Findings::add(std::string_view code, std::string message, std::string_view path) {
  core::Diagnostic d;
  d.level = core::Level::Syntax;
  d.severity = core::Severity::Error;
  d.code = std::string(code);
  d.message = std::move(message);
  d.file = file_;
  d.path = std::string(path);
  out_.push_back(std::move(d));
}

// For problems the caller cannot place: path keeps its default-constructed value, and the message
// has to identify the culprit.
void Findings::add_unplaced(std::string_view code, std::string message) {
  core::Diagnostic d;
  d.level = core::Level::Syntax;
  d.severity = core::Severity::Error;
  d.code = std::string(code);
  d.message = std::move(message);
  d.file = file_;
  out_.push_back(std::move(d));
}

bool has_unicode_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const core::Utf8Char ch = core::decode_utf8(text, pos);
    // A zero length would leave pos unchanged and loop forever.
    if (ch.length == 0) break;
    // Invalid sequences are stepped over by their decoded length and do not count as white space.
    if (ch.valid && core::is_white_space(ch.code)) return true;
    pos += ch.length;
  }
  return false;
}


bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const core::Utf8Char ch = core::decode_utf8(text, pos);
    if (ch.length == 0) break;
    // Covers 0x00 to 0x1F, DEL and the C1 range up to 0x9F. Unlike the white space scan, this
    // looks at the code without asking whether the sequence was valid.
    if (ch.code <= 0x1F || (ch.code >= 0x7F && ch.code <= 0x9F)) return true;
    pos += ch.length;
  }
  return false;
}

bool is_scalar_or_list(const nlohmann::json& value) {
  const auto scalar = [](const nlohmann::json& v) { return v.is_string() || v.is_number() || v.is_boolean(); };
  if (scalar(value)) return true;
  if (!value.is_array()) return false;
  // Lists may be one level deep: [1, "a"] and [] pass, while [[1]] and [null] fail.
  for (const auto& element : value) {
    if (!scalar(element)) return false;
  }
  return true;
}

bool is_identifier(std::string_view text) {
  // The limit counts bytes. Ruling out empty text here also makes front() and substr(1) below
  // valid.
  if (text.empty() || text.size() > 63) return false;
  const auto first = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!first(text.front())) return false;
  for (const char c : text.substr(1)) {
    if (!first(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Checks length and character set, not structure: "*.a-1" passes and so does "..", while an upper
// case letter or "_" fails.
bool is_name_pattern(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '*')) {
      return false;
    }
  }
  return true;
}

}  // namespace hv::spec

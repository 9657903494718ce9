#include "hv/spec/credential_forms.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "hv/core/error.hpp"
#include "hv/spec/path.hpp"

namespace hv::spec {

namespace {

using enum CredentialAgent;
using enum OptionKind;

// A name lower-cased, without "_", "-", ".", "$" and spaces.
std::string folded_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == '$' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The characters of a file's name or path: no quote, no "=", no "#", no "%", nothing a
// generated password takes that a file name rarely does.
bool is_path_char(char c) {
  return is_alnum(c) || c == '/' || c == '\\' || c == '.' || c == '_' || c == '-' || c == '~' || c == ':' ||
         c == '+' || c == '@' || c == ' ';
}

// Whether a text that begins with "/" reads as base64 rather than as a path: a key given in
// base64 begins with "/" once in 64. It holds a "+", or a part of 16 or more letters and digits
// that mixes capitals, small letters and digits, as random text does and names of files seldom do.
bool reads_as_base64(std::string_view text) {
  if (text.find('+') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    const auto has = [&](char from, char to) {
      return std::any_of(part.begin(), part.end(), [&](char c) { return c >= from && c <= to; });
    };
    if (part.size() >= 16 && std::all_of(part.begin(), part.end(), is_alnum) && has('A', 'Z') && has('a', 'z') &&
        has('0', '9')) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Whether the last name of a path ends in an extension of a key, certificate or credentials
// file.
bool has_key_file_extension(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kExtensions = {
      "pem", "key", "crt", "cer", "der", "creds", "json", "p12", "pfx", "jks", "keytab", "ppk", "asc", "gpg"};
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::size_t separator = text.find_last_of("/\\");
  if (separator != std::string_view::npos && separator > dot) return false;
  std::string extension(text.substr(dot + 1));
  for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

// A JSON document read from a text, or null when the text is none.
core::Json json_document(std::string_view text) {
  const std::string_view body = trimmed(text);
  if (body.empty() || (body.front() != '{' && body.front() != '[')) return nullptr;
  try {
    return core::parse_json(body);
  } catch (const Error&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A JSON Web Key holding its private part: RSA and EC "d", a symmetric key's "k".
bool is_private_jwk(const core::Json& document) {
  if (!document.is_object() || !document.contains("kty")) return false;
  return document.contains("d") || document.contains("k");
}

bool in_clear(const core::Json& value, std::uint32_t level, bool whole) {
  if (level > kMaxNesting) return false;
  if (value.is_string()) {
    return credential_text_in_clear(value.get_ref<const std::string&>());
  }
  if (value.is_number()) return true;
  if (value.is_boolean()) return whole;
  if (value.is_array()) {
    return std::any_of(value.begin(), value.end(),
                       [&](const core::Json& element) { return in_clear(element, level + 1, whole); });
  }
  if (value.is_object()) {
    return std::any_of(value.begin(), value.end(),
                       [&](const core::Json& member) { return in_clear(member, level + 1, false); });
  }
  return false;
}

bool json_holds_credential(const core::Json& value, std::uint32_t level) {
  if (level > kMaxNesting) return false;
  if (value.is_object()) {
    if (is_private_jwk(value)) return true;
    for (const auto& [name, member] : value.items()) {
      // A switch ("remember_password": true) is no credential in a body.
      if (is_credential_name(name) && in_clear(member, level + 1, false)) return true;
      if (json_holds_credential(member, level + 1)) return true;
    }
  } else if (value.is_array()) {
    for (const core::Json& element : value) {
      if (json_holds_credential(element, level + 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool is_cursor_token_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kCursors = {
      "sync", "delta", "page", "next", "continuation", "cursor", "resume", "skip", "paging"};
  std::string folded = folded_name(name);
  if (folded.ends_with("tokens")) folded.pop_back();
  if (!folded.ends_with("token")) return false;
  const std::string_view head = std::string_view(folded).substr(0, folded.size() - 5);
  return std::any_of(kCursors.begin(), kCursors.end(), [&](std::string_view cursor) { return head.ends_with(cursor); });
}

bool is_plural_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kCounts = {"max", "min", "num", "count", "number", "total"};
  const std::string folded = folded_name(name);
  if (folded.size() < 2 || !folded.ends_with('s') || folded.ends_with("ss")) return false;
  if (std::any_of(kCounts.begin(), kCounts.end(), [&](std::string_view count) { return folded.starts_with(count); })) {
    return false;
  }
  return is_credential_name(std::string_view(folded).substr(0, folded.size() - 1));
}

bool is_file_path(std::string_view text) {
  if (text.empty() || text != trimmed(text) || !std::all_of(text.begin(), text.end(), is_path_char)) {
    return false;
  }
  if (text.starts_with("file:")) return true;
  if (text.size() > 1 && (text.starts_with('/') || text.starts_with("./") || text.starts_with("../") ||
                          text.starts_with("~/") || text.starts_with("\\\\") || text.starts_with(".\\"))) {
    // "//host/path" is a URL without its scheme.
    return !text.starts_with("//") && !(text.starts_with('/') && reads_as_base64(text));
  }
  const bool drive = text.size() > 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  if (drive) return true;
  return text.find(':') == std::string_view::npos && text.find(' ') == std::string_view::npos &&
         has_key_file_extension(text);
}

bool is_eyaml_ciphertext(std::string_view text) {
  const std::string_view body = trimmed(text);
  return (body.starts_with("ENC[PKCS7,") || body.starts_with("ENC[GPG,")) && body.ends_with(']');
}

bool holds_private_key(std::string_view text) {
  for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos;
       at = text.find("-----BEGIN ", at + 1)) {
    const std::size_t end = text.find("-----", at + 11);
    if (end == std::string_view::npos) return false;
    const std::string_view label = text.substr(at + 11, end - at - 11);
    if (label.ends_with("PRIVATE KEY") || label == "PGP PRIVATE KEY BLOCK") return true;
  }
  const core::Json document = json_document(text);
  return is_private_jwk(document);
}

bool json_text_holds_credential(std::string_view text) {
  const core::Json document = json_document(text);
  return !document.is_null() && json_holds_credential(document, 0);
}

bool credential_text_in_clear(std::string_view text) {
  return credential_value_form(text) == ValueForm::literal && !is_file_path(text);
}

bool credential_value_in_clear(const core::Json& value) { return in_clear(value, 0, true); }

}  // namespace hv::spec

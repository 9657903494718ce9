#include "hv/spec/credential_forms.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "credential_names.hpp"
#include "hv/core/error.hpp"
#include "hv/core/yaml.hpp"
#include "hv/spec/path.hpp"

namespace hv::spec {

namespace {

using enum CredentialAgent;
using enum OptionKind;

// A name lower-cased, without "_", "-", ".", "$" and spaces.
std::string folded_parameter_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == '$' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool is_base64_char(char c) { return is_alnum(c) || c == '+' || c == '/'; }

// Whether a text that begins with "/" reads as a key in base64 rather than as a path: a key
// given in base64 begins with "/" once in 64. It is made of base64's characters alone ('='
// only as the padding at its end), is as long as a key (16 characters or more), and does not
// begin with a folder named by a word ("/etc/", "/home/", "/Users/", "/data2/"), as a path
// does: "/etc/ssl/DigiCertGlobalRootG2" is a path, "/K7MDENG/bPxRfiCYEXAMPLEKEY" a key.
bool reads_as_base64_key(std::string_view text) {
  std::string_view body = text;
  for (int pad = 0; pad < 2 && body.ends_with('='); ++pad) body.remove_suffix(1);
  if (body.size() < 16 || !std::all_of(body.begin(), body.end(), is_base64_char)) return false;
  std::size_t at = 1;
  if (at < body.size() && body[at] >= 'A' && body[at] <= 'Z') ++at;
  const std::size_t small = at;
  while (at < body.size() && body[at] >= 'a' && body[at] <= 'z') ++at;
  if (at == small) return true;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at;
  return at >= body.size() || body[at] != '/';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the reference whose text begins at `from` (just after "${"): its closing "}",
// references within it counted; npos when it has none.
std::size_t reference_end(std::string_view text, std::size_t from) {
  std::size_t depth = 1;
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == '{') {
      ++depth;
      ++at;
    } else if (text[at] == '}' && --depth == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A Windows path that begins with a drive: "C:\", "c:/".
bool has_drive(std::string_view text) {
  return text.size() > 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2]);
}

// A path that begins with a variable the agent replaces by a folder, then a separator:
// "%ProgramData%\Telegraf\x.pem", "%ProgramFiles(x86)%/x", "${path.config}/certs/client",
// "$HOME/.ssh/id_rsa".
bool begins_with_folder_variable(std::string_view text) {
  std::size_t end = 0;  // the separator's place
  if (text.starts_with('%')) {
    end = text.find('%', 1);
    if (end == std::string_view::npos || end == 1) return false;
    const std::string_view name = text.substr(1, end - 1);
    const auto is_name_char = [](char c) { return is_alnum(c) || c == '_' || c == '(' || c == ')'; };
    if (!std::all_of(name.begin(), name.end(), is_name_char)) return false;
    ++end;
  } else if (text.starts_with("${")) {
    end = reference_end(text, 2);
    if (end == std::string_view::npos || end == 2) return false;
    ++end;
  } else if (text.starts_with('$')) {
    end = 1;
    while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || text[end] == '_' ||
                                 (end > 1 && text[end] >= '0' && text[end] <= '9'))) {
      ++end;
    }
    if (end == 1) return false;
  } else {
    return false;
  }
  return end + 1 < text.size() && is_separator(text[end]);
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

bool text_in_clear(std::string_view text, std::optional<CredentialAgent> agent, std::uint32_t level) {
  if (is_file_path(text)) return false;  // "/etc/ssl/${HOST:-web}.key" too
  switch (credential_value_form(text)) {
    case ValueForm::literal:
      return true;
    case ValueForm::reference: {
      if (!agent || level > kMaxNesting) return false;
      const std::vector<std::string_view> defaults = environment_defaults(*agent, text);
      return std::any_of(defaults.begin(), defaults.end(),
                         [&](std::string_view fallback) { return text_in_clear(fallback, agent, level + 1); });
    }
    default:
      return false;
  }
}

bool in_clear(const core::Json& value, std::optional<CredentialAgent> agent, std::uint32_t level, bool whole) {
  if (level > kMaxNesting) return false;
  if (value.is_string()) return text_in_clear(value.get_ref<const std::string&>(), agent, level);
  if (value.is_number()) return true;
  if (value.is_boolean()) return whole;
  if (value.is_array()) {
    return std::any_of(value.begin(), value.end(),
                       [&](const core::Json& element) { return in_clear(element, agent, level + 1, whole); });
  }
  if (value.is_object()) {
    return std::any_of(value.begin(), value.end(),
                       [&](const core::Json& member) { return in_clear(member, agent, level + 1, false); });
  }
  return false;
}

bool json_holds_credential(const core::Json& value, std::uint32_t level) {
  if (level > kMaxNesting) return false;
  if (value.is_object()) {
    if (is_private_jwk(value)) return true;
    for (const auto& [name, member] : value.items()) {
      // A switch ("remember_password": true) is no credential in a body.
      if (is_credential_name(name) && in_clear(member, std::nullopt, level + 1, false)) return true;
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
  static constexpr std::array<std::string_view, 11> kCursors = {
      "sync", "delta", "page", "next", "continuation", "cursor", "resume", "skip", "paging", "pagination", "starting"};
  std::string folded = folded_parameter_name(name);
  if (folded.ends_with("tokens")) folded.pop_back();
  if (!folded.ends_with("token")) return false;
  const std::string_view head = std::string_view(folded).substr(0, folded.size() - 5);
  return std::any_of(kCursors.begin(), kCursors.end(), [&](std::string_view cursor) { return head.ends_with(cursor); });
}

bool is_plural_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kCounts = {"max", "min", "num", "count", "number", "total"};
  const std::string folded = folded_parameter_name(name);
  if (folded.size() < 2 || !folded.ends_with('s') || folded.ends_with("ss")) return false;
  if (std::any_of(kCounts.begin(), kCounts.end(), [&](std::string_view count) { return folded.starts_with(count); })) {
    return false;
  }
  return is_credential_name(std::string_view(folded).substr(0, folded.size() - 1));
}

bool is_file_path(std::string_view text) {
  if (text.empty() || text != trimmed(text) || std::any_of(text.begin(), text.end(), is_control) ||
      holds_private_key(text)) {
    return false;
  }
  if (text.starts_with("file:") || has_drive(text) || begins_with_folder_variable(text)) return true;
  // "\Telegraf\key.pem" is a path from the root of the current drive, "\\host\share\x" a share.
  if (text.starts_with('\\') && text.find('\\', 1) != std::string_view::npos) return true;
  if (text.size() > 1 && (text.starts_with('/') || text.starts_with("./") || text.starts_with("../") ||
                          text.starts_with("~/") || text.starts_with(".\\") ||
                          text.starts_with("..\\") || text.starts_with("~\\"))) {
    // "//host/path" is a URL without its scheme.
    return !text.starts_with("//") && !(text.starts_with('/') && reads_as_base64_key(text));
  }
  return text.find(':') == std::string_view::npos && has_key_file_extension(text);
}

bool is_eyaml_ciphertext(std::string_view text) {
  const std::string_view body = trimmed(text);
  return (body.starts_with("ENC[PKCS7,") || body.starts_with("ENC[GPG,")) && body.ends_with(']');
}

bool holds_private_key(std::string_view text) {
  for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos;
       at = text.find("-----BEGIN ", at + 1)) {
    const std::size_t end = text.find("-----", at + 11);
    if (end == std::string_view::npos) break;  // a JSON Web Key may still hold one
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

bool yaml_text_holds_credential(std::string_view text) {
  const std::string_view body = trimmed(text);
  if (body.find('\n') == std::string_view::npos || body.front() == '{' || body.front() == '[') return false;
  core::Json document;
  try {
    document = core::parse_yaml(body);
  } catch (const Error&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  return (document.is_object() || document.is_array()) && json_holds_credential(document, 0);
}

std::vector<std::string_view> environment_defaults(CredentialAgent agent, std::string_view text) {
  std::vector<std::string_view> defaults;
  if (agent == CredentialAgent::alloy) return defaults;
  const bool shell = agent == CredentialAgent::telegraf || agent == CredentialAgent::vector;
  const auto is_name_char = [&](char c) { return is_alnum(c) || c == '_' || (!shell && c == '.'); };
  for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 2)) {
    if (at > 0 && text[at - 1] == '$') continue;  // "$${" stands for "${" itself
    const std::size_t end = reference_end(text, at + 2);
    if (end == std::string_view::npos) break;
    std::size_t op = at + 2;
    while (op < end && is_name_char(text[op])) ++op;
    const std::string_view rest = text.substr(op, end - op);
    std::size_t skip = 0;
    if (shell) {
      skip = rest.starts_with(":-") ? 2 : rest.starts_with('-') ? 1 : 0;
    } else if (rest.starts_with(':') && !rest.starts_with(":?")) {
      skip = 1;
    }
    if (skip > 0 && op > at + 2) defaults.push_back(rest.substr(skip));
    at = end - 1;  // on past the reference; its own references are its default's
  }
  return defaults;
}

bool credential_text_in_clear(std::string_view text, std::optional<CredentialAgent> agent) {
  return text_in_clear(text, agent, 0);
}

bool credential_value_in_clear(const core::Json& value, std::optional<CredentialAgent> agent) {
  return in_clear(value, agent, 0, true);
}

}  // namespace hv::spec

#include "hv/spec/credential_forms.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "credential_names.hpp"
#include "hv/spec/environment_references.hpp"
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

// A folder's or file's name as a path has one: a word in small letters, in capitals or in
// capitalised words, then digits ("etc", "DATA", "ProgramData", "OpcUaClientKey", "GPUStats",
// "data2", "RootG2"). A key's characters in base64 mix the two cases and the digits at random
// ("K7MDENG", "wJalrXUtnFEMI", "9j4AAQSk").
bool is_word_name(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
  const std::string_view letters = name.substr(0, end);
  if (letters.empty()) return false;
  const auto small = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (std::all_of(letters.begin(), letters.end(), small) || std::all_of(letters.begin(), letters.end(), capital)) {
    return true;
  }
  // Capitalised words, the first perhaps in small letters or after an abbreviation in capitals
  // ("GPUStats"), the last perhaps a capital alone.
  std::size_t start = 0;
  while (start + 1 < letters.size() && capital(letters[start]) && capital(letters[start + 1])) ++start;
  for (std::size_t at = start; at < letters.size();) {
    if (capital(letters[at])) {
      ++at;
    } else if (at > start) {
      return false;
    }
    const std::size_t word = at;
    while (at < letters.size() && small(letters[at])) ++at;
    if (at == word && at < letters.size()) return false;  // two capitals in a row
  }
  return true;
}

// Whether a text that begins with "/" reads as a key in base64 rather than as a path: a key
// given in base64 begins with "/" once in 64. It is made of base64's characters alone ('='
// only as the padding at its end), is as long as a key (16 characters or more), and has no
// run of folder names as a path has: its first name, followed by "/" or standing alone, is no
// word ("/etc/ssl/DigiCertGlobalRootG2", "/DATA/pki/OpcUaClientKey", "/mycustommibfolder"
// are paths, "/K7MDENG/bPxRfiCYEXAMPLEKEY" a key).
bool reads_as_base64_key(std::string_view text) {
  std::string_view body = text;
  for (int pad = 0; pad < 2 && body.ends_with('='); ++pad) body.remove_suffix(1);
  if (body.size() < 16 || !std::all_of(body.begin(), body.end(), is_base64_char)) return false;
  const std::size_t slash = body.find('/', 1);
  return !is_word_name(body.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
    const std::vector<EnvironmentReference> references = environment_references(std::nullopt, text);
    if (references.empty() || references.front().begin != 0 || references.front().end == 3) return false;
    end = references.front().end;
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

bool is_word_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

// An authorization scheme before a credential: a word, then white space ("Bearer ", "Token ").
bool is_scheme(std::string_view part) {
  const std::size_t word = static_cast<std::size_t>(
      std::find_if_not(part.begin(), part.end(), is_word_char) - part.begin());
  if (word == 0 || word == part.size()) return false;
  return std::all_of(part.begin() + static_cast<std::ptrdiff_t>(word), part.end(),
                     [](char c) { return c == ' ' || c == '\t'; });
}

// A user name before its password: a name, then ":" ("telegraf:").
bool is_user_part(std::string_view part) {
  return part.size() > 1 && part.back() == ':' &&
         part.substr(0, part.size() - 1).find_first_of(" \t:@/") == std::string_view::npos;
}

bool text_in_clear(std::string_view text, std::optional<CredentialAgent> agent, std::uint32_t level,
                   bool may_name_file) {
  if (may_name_file && is_file_path(text)) return false;  // "/etc/ssl/${HOST:-web}.key" too
  const ValueForm form = credential_value_form(text, agent);
  if (form == ValueForm::literal) return true;
  if (form != ValueForm::reference && form != ValueForm::run_time) return false;
  // The agent fills in its places and keeps the rest as written.
  if (literal_parts_hold_credential(literal_parts(agent, text))) return true;
  if (form != ValueForm::reference || !agent || level > kMaxNesting) return false;
  const std::vector<std::string_view> defaults = environment_defaults(*agent, text);
  return std::any_of(defaults.begin(), defaults.end(),
                     [&](std::string_view fallback) { return text_in_clear(fallback, agent, level + 1, may_name_file); });
}

bool in_clear(const core::Json& value, std::optional<CredentialAgent> agent, std::uint32_t level, bool whole,
              bool may_name_file) {
  if (level > kMaxNesting) return false;
  if (value.is_string()) return text_in_clear(value.get_ref<const std::string&>(), agent, level, may_name_file);
  if (value.is_number()) return true;
  if (value.is_boolean()) return whole;
  if (value.is_array()) {
    return std::any_of(value.begin(), value.end(),
                       [&](const core::Json& element) { return in_clear(element, agent, level + 1, whole, may_name_file); });
  }
  if (value.is_object()) {
    return std::any_of(value.begin(), value.end(),
                       [&](const core::Json& member) { return in_clear(member, agent, level + 1, false, may_name_file); });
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

std::vector<std::string_view> environment_defaults(CredentialAgent agent, std::string_view text) {
  std::vector<std::string_view> defaults;
  for (const EnvironmentReference& reference : environment_references(agent, text)) {
    if (reference.fallback) defaults.push_back(*reference.fallback);
  }
  return defaults;
}

bool literal_parts_hold_credential(std::span<const std::string_view> parts) {
  // A letter or digit, of any script, among two characters or more: one character alone is
  // no secret ("${PW}x"), and punctuation alone joins values ("${USER}:${PASSWORD}").
  const auto letter_or_digit = [](char c) { return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80; };
  std::size_t characters = 0;
  bool word = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (i == 0 && parts.size() > 1 && (is_scheme(part) || is_user_part(part))) continue;
    // Characters, not bytes: a UTF-8 continuation byte adds none.
    characters += static_cast<std::size_t>(std::count_if(part.begin(), part.end(), [](char c) {
      return c != ' ' && c != '\t' && c != '\n' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    word = word || std::any_of(part.begin(), part.end(), letter_or_digit);
  }
  return word && characters >= 2;
}

bool credential_text_in_clear(std::string_view text, std::optional<CredentialAgent> agent) {
  return text_in_clear(text, agent, 0, true);
}

bool password_text_in_clear(std::string_view text, std::optional<CredentialAgent> agent) {
  return text_in_clear(text, agent, 0, false);
}

bool credential_value_in_clear(const core::Json& value, std::optional<CredentialAgent> agent) {
  return in_clear(value, agent, 0, true, true);
}

bool password_value_in_clear(const core::Json& value, std::optional<CredentialAgent> agent) {
  return in_clear(value, agent, 0, true, false);
}

}  // namespace hv::spec

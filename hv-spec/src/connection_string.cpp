#include "hv/spec/connection_string.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "credential_names.hpp"
#include "hv/spec/credential_documents.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/credentials.hpp"

namespace hv::spec {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr std::string_view kMaskWords[] = {"redacted", "masked", "hidden", "removed", "filtered"};

// A mask written in a password's place, as a redaction writes one: a mark repeated ("***",
// "xxxx", "####") or a word saying it was taken out ("REDACTED", "<redacted>", "[FILTERED]").
bool is_mask(std::string_view value) {
  if (value.size() > 2 && ((value.front() == '<' && value.back() == '>') ||
                           (value.front() == '[' && value.back() == ']'))) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return false;
  const char mark = value.front();
  if (value.find_first_not_of(mark) == std::string_view::npos &&
      (mark == '*' || (value.size() >= 3 && (mark == 'x' || mark == 'X' || mark == '#')))) {
    return true;
  }
  return std::any_of(std::begin(kMaskWords), std::end(kMaskWords), [&](std::string_view word) {
    return value.size() == word.size() && starts_with_folded(value, word);
  });
}

// A header that holds a credential, given on a command line ("curl -H 'Authorization: Bearer
// abc' …", "wget --header='X-Api-Key: k' …") or as the whole text ("Authorization: Bearer
// abc", an element of a command given as a list).
bool some_header_holds_secret(std::string_view text, std::optional<CredentialAgent> agent) {
  const std::string_view whole = trimmed(text);
  if ((starts_with_folded(whole, "authorization:") || starts_with_folded(whole, "proxy-authorization:")) &&
      header_holds_credential(whole, agent)) {
    return true;
  }
  for (const std::string_view flag : {std::string_view("-H"), std::string_view("--header")}) {
    for (std::size_t at = text.find(flag); at != std::string_view::npos; at = text.find(flag, at + 1)) {
      std::size_t from = at + flag.size();
      if ((at > 0 && !is_space(text[at - 1])) || from >= text.size() ||
          (!is_space(text[from]) && text[from] != '=' && text[from] != '\'' && text[from] != '"')) {
        continue;
      }
      while (from < text.size() && (is_space(text[from]) || text[from] == '=')) ++from;
      if (from >= text.size()) break;
      const char quote = text[from];
      std::size_t end;
      if (quote == '\'' || quote == '"') {
        end = text.find(quote, ++from);
      } else {
        end = from;
        while (end < text.size() && !is_space(text[end])) ++end;
      }
      if (header_holds_credential(text.substr(from, (end == std::string_view::npos ? text.size() : end) - from), agent)) {
        return true;
      }
    }
  }
  return false;
}

// The last word of a header's value: the credential after a scheme ("Bearer abc"), or the whole.
std::string_view last_word(std::string_view value) {
  value = trimmed(value);
  const std::size_t space = value.find_last_of(" \t");
  return space == std::string_view::npos ? value : value.substr(space + 1);
}

// The userinfo of a URL ("user:password") holds a password in clear.
bool userinfo_holds_password(std::string_view userinfo, std::optional<CredentialAgent> agent) {
  const std::size_t colon = userinfo.find(':');
  return colon != std::string_view::npos && is_secret_in_clear(userinfo.substr(colon + 1), agent);
}

// Some URL in the text ("scheme://user:password@host...") has a password in its userinfo:
// what comes before the last "@" of its authority, which ends at "/", "?", "#", a quote or
// white space.
bool some_url_holds_password(std::string_view text, std::optional<CredentialAgent> agent) {
  constexpr std::string_view kSeparator = "://";
  for (std::size_t at = text.find(kSeparator); at != std::string_view::npos;
       at = text.find(kSeparator, at + kSeparator.size())) {
    std::size_t scheme = at;
    while (scheme > 0 && (is_ascii_letter(text[scheme - 1]) || is_ascii_digit(text[scheme - 1]) ||
                          text[scheme - 1] == '+' || text[scheme - 1] == '-' || text[scheme - 1] == '.')) {
      --scheme;
    }
    if (scheme == at || !is_ascii_letter(text[scheme])) continue;
    const std::size_t from = at + kSeparator.size();
    std::size_t end = from;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != '"' &&
           text[end] != '\'' && !is_space(text[end])) {
      ++end;
    }
    const std::string_view authority = text.substr(from, end - from);
    const std::size_t user_end = authority.rfind('@');
    if (user_end != std::string_view::npos && userinfo_holds_password(authority.substr(0, user_end), agent)) return true;
  }
  return false;
}

// A data source name as Go's MySQL driver reads it, "user:password@tcp(host:3306)/db": the
// userinfo before the last "@" ahead of the last "/", then a protocol and its address, or
// nothing. Without a "/" the address must be in parentheses, as in "user:password@tcp(host)"
// and in ipmi's "USER:PASS@lan(host)" and "USER:PASS@lanplus(host)".
bool dsn_holds_password(std::string_view text, std::optional<CredentialAgent> agent) {
  if (text.find("://") != std::string_view::npos) return false;
  const std::size_t slash = text.rfind('/');
  const std::string_view head = slash == std::string_view::npos ? text : text.substr(0, slash);
  const std::size_t at = head.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view userinfo = head.substr(0, at);
  if (std::any_of(userinfo.begin(), userinfo.end(), is_space)) return false;
  std::string_view protocol = head.substr(at + 1);
  if (const std::size_t open = protocol.find('('); open != std::string_view::npos) {
    if (!protocol.ends_with(')')) return false;
    protocol = protocol.substr(0, open);
  } else if (slash == std::string_view::npos) {
    return false;
  }
  return std::all_of(protocol.begin(), protocol.end(), is_ascii_letter) && userinfo_holds_password(userinfo, agent);
}

// Oracle's thin driver takes the user and password before the host:
// "jdbc:oracle:thin:user/password@//host:1521/service".
bool oracle_thin_holds_password(std::string_view text, std::optional<CredentialAgent> agent) {
  constexpr std::string_view kThin = "jdbc:oracle:thin:";
  const std::size_t at = text.find(kThin);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = text.substr(at + kThin.size());
  const std::size_t host = rest.find('@');
  if (host == std::string_view::npos) return false;
  const std::string_view userinfo = rest.substr(0, host);
  const std::size_t slash = userinfo.find('/');
  return slash != std::string_view::npos && slash > 0 && is_secret_in_clear(userinfo.substr(slash + 1), agent);
}

bool is_key_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '.'; }

// What may come before the key of a pair: the start, white space or a separator of pairs.
bool opens_key(char c) { return is_space(c) || c == ';' || c == '&' || c == '?' || c == ',' || c == '(' || c == '|'; }

// The value of a pair that starts at `from`: quoted or braced to its closing mark, else up to
// the next separator of pairs.
std::string_view pair_value(std::string_view text, std::size_t from) {
  if (from >= text.size()) return {};
  const char open = text[from];
  if (open == '\'' || open == '"' || open == '{') {
    const char close = open == '{' ? '}' : open;
    const std::size_t end = text.find(close, from + 1);
    return text.substr(from + 1, (end == std::string_view::npos ? text.size() : end) - from - 1);
  }
  std::size_t end = from;
  while (end < text.size() && !is_space(text[end]) && text[end] != ';' && text[end] != '&' && text[end] != ',' &&
         text[end] != ')' && text[end] != '"' && text[end] != '\'') {
    ++end;
  }
  return text.substr(from, end - from);
}

// Some key=value pair of the text gives a password or key in clear.
bool some_pair_holds_secret(std::string_view text, std::optional<CredentialAgent> agent) {
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    if (eq + 1 < text.size() && (text[eq + 1] == '=' || text[eq + 1] == '>' || text[eq + 1] == '~')) {
      ++eq;  // a comparison or an arrow, not a pair
      continue;
    }
    std::size_t start = eq;
    while (start > 0 && is_key_char(text[start - 1])) --start;
    if (start == eq || text[start] == '.' || (start > 0 && !opens_key(text[start - 1]))) continue;
    const bool in_query = start > 0 && (text[start - 1] == '?' || text[start - 1] == '&');
    if (is_credential_parameter(text.substr(start, eq - start), in_query) &&
        is_secret_in_clear(pair_value(text, eq + 1), agent)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_secret_in_clear(std::string_view value, std::optional<CredentialAgent> agent) {
  return !is_mask(value) && credential_text_in_clear(value, agent);
}

bool is_password_in_clear(std::string_view value, std::optional<CredentialAgent> agent) {
  return !is_mask(value) && password_text_in_clear(value, agent);
}

bool header_value_holds_credential(std::string_view value, std::optional<CredentialAgent> agent) {
  return is_credential_header_value(value) && is_secret_in_clear(last_word(value), agent);
}

bool header_holds_credential(std::string_view header, std::optional<CredentialAgent> agent) {
  const std::size_t colon = header.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = trimmed(header.substr(0, colon));
  const std::string_view value = trimmed(header.substr(colon + 1));
  if (name.empty() || std::any_of(name.begin(), name.end(), is_space)) return false;
  switch (header_name_kind(name)) {
    case HeaderName::credential:
      return is_secret_in_clear(last_word(value), agent);
    case HeaderName::by_value:
      return header_value_holds_credential(value, agent);
    case HeaderName::identity:
      break;
  }
  return false;
}

bool connection_forms_hold_credential(std::string_view text, std::optional<CredentialAgent> agent) {
  return some_url_holds_password(text, agent) || dsn_holds_password(text, agent) ||
         oracle_thin_holds_password(text, agent) || some_pair_holds_secret(text, agent) ||
         some_header_holds_secret(text, agent) || holds_private_key(text);
}

bool connection_string_holds_credential(std::string_view text, std::optional<CredentialAgent> agent) {
  return connection_forms_hold_credential(text, agent) || !document_credentials(text, agent).empty();
}

}  // namespace hv::spec

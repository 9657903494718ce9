#include "hv/spec/import_input.hpp"

#include <algorithm>
#include <array>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/path.hpp"

namespace hv::spec {

namespace {

// Whether a text names a value kept elsewhere instead of holding it: "${" of an environment
// variable, "SECRET[" of a secret store, "@{" of a secret store or platform reference.
bool names_kept_value(std::string_view text) {
  return text.find("${") != std::string_view::npos || text.find("SECRET[") != std::string_view::npos ||
         text.find("@{") != std::string_view::npos;
}

bool holds_clear_text(const core::Json& value, std::uint32_t level) {
  if (level > kMaxNesting) return false;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return !text.empty() && !names_kept_value(text);
  }
  if (value.is_array() || value.is_object()) {
    for (const core::Json& element : value) {
      if (holds_clear_text(element, level + 1)) return true;
    }
  }
  return false;
}

// A name lower-cased, without "_", "-", "." and spaces.
std::string folded_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The userinfo of a URL ("user:password") holds a password in clear.
bool userinfo_holds_password(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view password = userinfo.substr(colon + 1);
  return !password.empty() && !names_kept_value(password);
}

// Some URL in the text ("scheme://user:password@host...") has a password in its userinfo:
// what comes before the last "@" of its authority, which ends at "/", "?", "#", a quote or
// white space.
bool some_url_holds_password(std::string_view text) {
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
    if (user_end != std::string_view::npos && userinfo_holds_password(authority.substr(0, user_end))) return true;
  }
  return false;
}

// A data source name as Go's MySQL driver reads it, "user:password@tcp(host:3306)/db": the
// userinfo before the last "@" ahead of the last "/", then a protocol and its address, or
// nothing.
bool dsn_holds_password(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return false;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view head = text.substr(0, slash);
  const std::size_t at = head.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view userinfo = head.substr(0, at);
  if (std::any_of(userinfo.begin(), userinfo.end(), is_space)) return false;
  std::string_view protocol = head.substr(at + 1);
  if (const std::size_t open = protocol.find('('); open != std::string_view::npos) {
    if (!protocol.ends_with(')')) return false;
    protocol = protocol.substr(0, open);
  }
  return std::all_of(protocol.begin(), protocol.end(), is_ascii_letter) && userinfo_holds_password(userinfo);
}

// The search of a table's members (and the tables and lists within) for credentials in
// clear. With `names` off the members' names are the event's field or label names, so only
// the values are looked at.
struct CredentialScan {
  std::string_view file;
  std::vector<std::string>& warnings;
  bool names = true;

  void warn(const std::string& place) const { warnings.push_back(credential_in_clear_warning(file, place)); }

  // The member `name` of the table named `table`, at `where`: warned when its name is a
  // credential's and it holds clear text, else searched.
  void member(std::string_view table, std::string_view name, const core::Json& value, const std::string& where,
              std::uint32_t level) const {
    const std::string place = where + "." + std::string(name);
    if (names && is_credential_member(table, name) && holds_clear_text(value, level + 1)) {
      warn(place);
      return;
    }
    this->value(name, value, place, level + 1);
  }

  // A value named `name` at `place`: a text holding a URL with a password is warned, once
  // for a list of texts; values nested deeper than the readers' limit are not searched.
  void value(std::string_view name, const core::Json& value, const std::string& place, std::uint32_t level) const {
    if (level > kMaxNesting) return;
    if (value.is_string()) {
      if (url_holds_password(value.get_ref<const std::string&>())) warn(place);
    } else if (value.is_object()) {
      for (const auto& [key, member] : value.items()) this->member(name, key, member, place, level);
    } else if (value.is_array()) {
      bool warned = false;
      for (const core::Json& element : value) {
        if (!element.is_string()) {
          this->value(name, element, place, level + 1);
        } else if (!warned && url_holds_password(element.get_ref<const std::string&>())) {
          warn(place);
          warned = true;
        }
      }
    }
  }
};

}  // namespace

std::string read_import_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out = core::read_regular_file(path, max_bytes);
  if (!core::is_valid_utf8(out)) throw Error("stream did not contain valid UTF-8");
  return out;
}

bool is_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kEndings = {
      "password",      "passwd",     "passphrase",  "secret", "token",          "apikey",         "accesskey",
      "privatekey",    "keypem",     "authorization", "credential", "credentials", "credentialsjson"};
  const std::string folded = folded_name(name);
  for (const std::string_view ending : kEndings) {
    if (std::string_view(folded).ends_with(ending)) return true;
  }
  return false;
}

bool is_credential_member(std::string_view table, std::string_view name) {
  if (is_credential_name(name)) return true;
  if (name == "value") return is_credential_name(table);
  if (name == "key") return folded_name(table).ends_with("hmac");
  return false;
}

bool url_holds_password(std::string_view text) {
  return some_url_holds_password(text) || dsn_holds_password(text);
}

bool is_credential_target(std::string_view target) {
  constexpr std::string_view kHeader = "header.";
  return target.starts_with(kHeader) && target.size() > kHeader.size() &&
         is_credential_name(target.substr(kHeader.size()));
}

std::string credential_in_clear_warning(std::string_view file, std::string_view attribute) {
  return std::string(file) + ": " + std::string(attribute) +
         " holds a credential in clear; keep it in a secret instead";
}

void warn_clear_credentials(const core::Json& options, std::string_view file,
                            std::string_view place, std::vector<std::string>& warnings) {
  CredentialScan{file, warnings}.value({}, options, std::string(place), 0);
}

void warn_clear_credential(std::string_view name, const core::Json& value, std::string_view file,
                           std::string_view place, std::vector<std::string>& warnings, MemberNames names) {
  CredentialScan{file, warnings, names == MemberNames::Options}.member({}, name, value, std::string(place), 0);
}

}  // namespace hv::spec

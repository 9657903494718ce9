#include "hv/spec/credentials.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "credential_names.hpp"
#include "hv/spec/agent_secrets.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/environment_references.hpp"

namespace hv::spec {

namespace {

using enum CredentialAgent;
using enum OptionKind;

// What the agents' declared options (agent_secrets.hpp) cannot say, by plugin: credentials
// that an agent's documentation names but its code leaves untyped, an option whose name
// looks like a credential but holds a file's path, and the options whose keys are the user's
// own names. `plugin` is "*" for every plugin of the agent, "*.name" for the plugin in every
// section, else the plugin as option_kind takes it; `path` matches the end of a member's
// dotted path, at a "." or its start. These decide before the declared options.
struct DocumentedOption {
  CredentialAgent agent;
  std::string_view plugin;
  std::string_view path;
  OptionKind kind;
};

constexpr DocumentedOption kDocumentedOptions[] = {
    // Ordinary settings whatever their names say (these decide first): patterns and
    // replacements, matched against events or written into them, and the user's own names.
    // Telegraf: the regex processor's patterns and replacements (a redaction reads
    // "password=\S+"), the defaults processor's field names, the tag names given to headers.
    {telegraf, "processors.regex", "tags", setting},
    {telegraf, "processors.regex", "fields", setting},
    {telegraf, "processors.regex", "tag_rename", setting},
    {telegraf, "processors.regex", "field_rename", setting},
    {telegraf, "processors.regex", "metric_rename", setting},
    {telegraf, "processors.defaults", "fields", names},
    // The strings processor's replacements (a redaction "password=***" among them) and the
    // enum processor's value mappings, whose keys are the values the user's fields hold.
    {telegraf, "processors.strings", "replace", setting},
    {telegraf, "processors.enum", "value_mappings", names},
    {telegraf, "*", "http_header_tags", names},
    // Logstash: mutate's gsub, [field, pattern, replacement] triples, and the texts its
    // replace and update write into the event's fields (a redaction "password=***").
    {logstash, "filter.mutate", "gsub", setting},
    {logstash, "filter.mutate", "replace", setting},
    {logstash, "filter.mutate", "update", setting},
    // Beats: the replace processor's fields, each with a pattern and a replacement.
    {beats, "*", "replace.fields", setting},
    // Alloy: the log pipeline's replacing and matching stages (blocks, so by attribute).
    {alloy, "*", "stage.replace.expression", setting},
    {alloy, "*", "stage.replace.replace", setting},
    {alloy, "*", "stage.regex.expression", setting},
    // Telegraf: bearer_token is the file that holds it; the token itself, the SNMP community
    // and the New Relic insights key are documented as secrets and typed as plain strings.
    {telegraf, "*", "bearer_token", option},
    {telegraf, "*", "bearer_token_string", credential},
    {telegraf, "outputs.newrelic", "insights_key", credential},
    {telegraf, "inputs.openweathermap", "app_id", credential},  // the API key
    {telegraf, "inputs.snmp", "community", credential},
    {telegraf, "processors.ifname", "community", credential},
    {telegraf, "processors.snmp_lookup", "community", credential},
    {telegraf, "*", "tags", names},
    {telegraf, "*", "tagpass", names},
    {telegraf, "*", "tagdrop", names},
    // The commands that exec-like plugins run: exec's command lines, execd's and the exec
    // output's words.
    {telegraf, "inputs.exec", "commands", command},
    {telegraf, "inputs.execd", "command", command},
    {telegraf, "processors.execd", "command", command},
    {telegraf, "outputs.exec", "command", command},
    {telegraf, "outputs.execd", "command", command},
    // Their environments, "NAME=value" each, read as the assignments before a command.
    {telegraf, "*.exec", "environment", command},
    {telegraf, "*.execd", "environment", command},

    // Logstash: credentials of plugins documented as such but declared :validate => :string
    // (or of plugins the lists do not read); the options whose keys are the event's field
    // names (add_field of every input and filter, the filters' own field maps).
    {logstash, "filter.fingerprint", "key", credential},  // the HMAC key
    {logstash, "output.pagerduty", "service_key", credential},
    {logstash, "output.loggly", "key", credential},  // the customer token
    {logstash, "filter.cipher", "key", credential},   // the cipher's key
    {logstash, "input.meetup", "meetupkey", credential},
    {logstash, "input.azureblob", "storage_access_key", credential},
    {logstash, "input.snmp", "community", credential},
    {logstash, "input.snmptrap", "community", credential},
    {logstash, "input.exec", "command", command},
    {logstash, "output.exec", "command", command},
    {logstash, "input.pipe", "command", command},
    {logstash, "output.pipe", "command", command},
    {logstash, "*", "add_field", names},
    {logstash, "filter.prune", "whitelist_values", names},
    {logstash, "filter.prune", "blacklist_values", names},
    {logstash, "filter.mutate", "rename", names},
    {logstash, "filter.mutate", "copy", names},
    {logstash, "filter.mutate", "convert", names},
    {logstash, "filter.mutate", "merge", names},
    {logstash, "filter.mutate", "coerce", names},
    {logstash, "filter.mutate", "split", names},
    {logstash, "filter.mutate", "join", names},
    {logstash, "filter.translate", "dictionary", names},
    {logstash, "filter.grok", "match", names},
    {logstash, "filter.grok", "pattern_definitions", names},
    {logstash, "filter.dissect", "mapping", names},
    {logstash, "filter.dissect", "convert_datatype", names},
    {logstash, "filter.csv", "convert", names},
    {logstash, "filter.kv", "default_keys", names},
    {logstash, "filter.xml", "xpath", names},
    {logstash, "filter.xml", "namespaces", names},
    {logstash, "filter.elasticsearch", "fields", names},
    {logstash, "filter.elasticsearch", "docinfo_fields", names},
    {logstash, "filter.elasticsearch", "aggregation_fields", names},
    {logstash, "filter.environment", "add_metadata_from_env", names},
    {logstash, "filter.memcached", "get", names},
    {logstash, "filter.memcached", "set", names},
    {logstash, "filter.jdbc_streaming", "parameters", names},

    // Filebeat and Winlogbeat (ssl.key, the key inline or its file's path, is among the declared
    // options): a configuration's or processor's fields and labels, and httpjson's cursor entries
    // (the user names them; their values are templates the input works out from each answer).
    {beats, "input.httpjson", "cursor", names},
    {beats, "*", "fields", names},
    {beats, "*", "add_labels.labels", names},

    // Vector: the nats sinks' and sources' nkey seed (its private half), typed a plain
    // string; label and tag maps.
    {vector, "*.nats", "auth.nkey.seed", credential},
    {vector, "sources.exec", "command", command},
    {vector, "*", "labels", names},
    {vector, "*", "tags", names},

    // Alloy: label maps in every block, and the log pipeline stages' label and field maps.
    {alloy, "*", "labels", names},
    {alloy, "*", "external_labels", names},
    {alloy, "*", "stage.labels.values", names},
    {alloy, "*", "stage.structured_metadata.values", names},
    {alloy, "*", "stage.static_labels.values", names},
    {alloy, "*", "stage.json.expressions", names},
    {alloy, "*", "stage.logfmt.mapping", names},
    {alloy, "*", "stage.geoip.custom_lookups", names},
};

bool plugin_matches(std::string_view pattern, std::string_view plugin) {
  if (pattern == "*") return true;
  if (pattern.starts_with("*.")) {
    const std::string_view name = pattern.substr(1);  // ".name"
    return plugin.ends_with(name);
  }
  return pattern == plugin;
}

// A switch that says what to do with a credential, not the credential: a name that begins
// "store_" or "is_" (Vector store_api_key, store_hec_token; Alloy is_secret).
bool is_switch_name(std::string_view name) {
  return starts_with_folded(name, "store_") || starts_with_folded(name, "is_");
}

bool ends_with_any(std::string_view folded, const auto& endings) {
  return std::any_of(std::begin(endings), std::end(endings),
                     [&](std::string_view ending) { return folded.ends_with(ending); });
}

bool is_small(char c) { return c >= 'a' && c <= 'z'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// The words of a header's name, lower-cased: apart at "-", "_", ".", blanks and changes of case
// (a small letter or digit before a capital; the last of a run of capitals before a small
// letter). X-Honeycomb-Team is x, honeycomb, team; AccessKey is access, key; X-Scope-OrgID is
// x, scope, org, id; APIKey is api, key; Content-MD5 is content, md5.
std::vector<std::string> header_words(std::string_view name) {
  std::vector<std::string> words(1);
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    if (c == '-' || c == '_' || c == '.' || c == ' ' || c == '\t') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    if (is_capital(c) && at > 0 && !words.back().empty()) {
      const char before = name[at - 1];
      const bool after_small = is_small(before) || (before >= '0' && before <= '9');
      const bool ends_capitals = is_capital(before) && at + 1 < name.size() && is_small(name[at + 1]);
      if (after_small || ends_capitals) words.emplace_back();
    }
    words.back() += is_capital(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// The last "."-separated name of a path, and the one before it (empty at the top).
std::pair<std::string_view, std::string_view> last_two(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {path, {}};
  const std::string_view head = path.substr(0, dot);
  const std::size_t before = head.rfind('.');
  return {path.substr(dot + 1), before == std::string_view::npos ? head : head.substr(before + 1)};
}

// The words before a last "key" that say what the key places or identifies (a partition, a
// route, an order, a retried request, a WebSocket handshake, a cached or sorted item), not who
// may ask: "Idempotency-Key", "X-Ordering-Key", "Sec-WebSocket-Key" name what a request is.
constexpr std::string_view kPlacingKeyWords[] = {
    "idempotency", "idempotence", "websocket", "socket", "partition", "routing", "route", "dedup",
    "dedupe",      "deduplication", "cache",   "shard",     "sort",    "sorting",  "order",
    "ordering",    "event",       "message",   "object",    "correlation", "sequence", "group",
    "grouping",    "lookup",      "primary",   "bucket",    "lock",    "trace",    "request"};

// The last words of a header's name that say the value is a digest or tag of what the request
// carries, never a credential: Content-MD5, X-Content-SHA256, Digest, X-Checksum, ETag (e, tag).
constexpr std::string_view kDigestWords[] = {"md5",      "sha",  "sha1", "sha224", "sha256", "sha384", "sha512",
                                             "digest",   "hash", "checksum", "crc", "crc32", "crc32c", "etag", "tag",
                                             "fingerprint", "nonce"};

// The last words of a header's name that carry a credential beyond the credential names
// (is_credential_name): an authorization, a request's signature, a DSN's URL with its token,
// a session cookie.
constexpr std::string_view kCredentialWords[] = {"auth", "signature", "dsn", "cookie"};

// The schemes of an Authorization header's value that a credential follows.
constexpr std::string_view kAuthorizationSchemes[] = {"bearer", "basic",    "token", "apikey",
                                                      "api-token", "splunk", "geniekey", "ssws"};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A credential as an authorization scheme takes it: letters, digits, "-", ".", "_", "~", "+"
// and "/", then "=" as padding ("dXNlcjpwYXNz", not a parameter list: realm="x").
bool is_b64token(std::string_view word) {
  const std::size_t padding = word.find_last_not_of('=');
  if (padding == std::string_view::npos) return false;
  const std::string_view body = word.substr(0, padding + 1);
  return std::all_of(body.begin(), body.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  });
}

// A JSON Web Token: three base64url parts joined by ".", the first beginning "eyJ" (a JSON
// object's start); the last, the signature, may be empty.
bool is_json_web_token(std::string_view word) {
  if (!word.starts_with("eyJ")) return false;
  std::size_t dots = 0;
  for (std::size_t at = 0; at < word.size(); ++at) {
    const char c = word[at];
    if (c == '.') {
      if (++dots > 2 || word[at - 1] == '.') return false;
    } else if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '=') {
      return false;
    }
  }
  return dots == 2;
}

// A word as prose writes one: letters alone, all small, all capitals or capitalised ("setup",
// "NONE", "Basic"). A credential mixes them with digits or other characters ("dXNlcjpw").
bool is_plain_word(std::string_view word) {
  if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return is_small(c) || is_capital(c); })) {
    return false;
  }
  return std::all_of(word.begin() + 1, word.end(), is_small) || std::all_of(word.begin(), word.end(), is_capital);
}

// Whether a word has a digest's shape: hexadecimal digits in one case, or base64 with its
// padding that holds as many bytes as a digest does (16, 20, 28, 32, 48 or 64). A checksum or
// an ETag under a header's name that says neither way is no credential.
bool reads_as_digest(std::string_view word) {
  const auto hex_small = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto hex_capital = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  if (std::all_of(word.begin(), word.end(), hex_small) || std::all_of(word.begin(), word.end(), hex_capital)) {
    return true;
  }
  if (word.size() % 4 != 0) return false;
  const std::size_t body = word.find_last_not_of('=') + 1;
  if (word.size() - body > 2 || !std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(body), [](char c) {
        return is_ascii_alnum(c) || c == '+' || c == '/';
      })) {
    return false;
  }
  const std::size_t bytes = word.size() / 4 * 3 - (word.size() - body);
  return bytes == 16 || bytes == 20 || bytes == 28 || bytes == 32 || bytes == 48 || bytes == 64;
}

}  // namespace

bool path_ends_with(std::string_view path, std::string_view pattern) {
  if (!path.ends_with(pattern)) return false;
  return path.size() == pattern.size() || path[path.size() - pattern.size() - 1] == '.';
}

bool starts_with_folded(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = text[i];
    if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c) != head[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string folded_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

bool is_credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 19> kEndings = {
      "password",   "passwd",     "passphrase", "pwd",           "secret",     "token",
      "apikey",     "secretkey",  "secretaccesskey", "accountkey", "sharedkey", "licensekey",
      "privatekey", "keypem",     "keypass",    "authorization", "credential", "credentials",
      "credentialsjson"};
  const std::string folded = folded_name(name);
  return (ends_with_any(folded, kEndings) || is_plural_credential_name(name)) && !is_cursor_token_name(name) &&
         !is_switch_name(name);
}

bool is_password_name(std::string_view name) {
  std::string folded = folded_name(name);
  if (folded.ends_with('s') && !folded.ends_with("ss")) folded.pop_back();  // passwords
  return folded.ends_with("password") || folded.ends_with("passwd") || folded.ends_with("pwd") ||
         folded.ends_with("passphrase") || folded.ends_with("pass");
}

bool is_header_map_name(std::string_view name) {
  const std::string folded = folded_name(name);
  return folded.ends_with("headers") || folded.ends_with("header");
}

HeaderName header_name_kind(std::string_view name) {
  std::vector<std::string> words = header_words(name);
  // A number after the last word ("X-Hub-Signature-256") says which of its kind.
  while (!words.empty() && std::all_of(words.back().begin(), words.back().end(), [](char c) {
    return c >= '0' && c <= '9';
  })) {
    words.pop_back();
  }
  if (words.empty()) return HeaderName::by_value;
  const std::string& last = words.back();
  if (last == "key") {
    if (words.size() < 2) return HeaderName::by_value;  // "Key" alone says neither way
    const std::string& before = words[words.size() - 2];
    return std::find(std::begin(kPlacingKeyWords), std::end(kPlacingKeyWords), before) == std::end(kPlacingKeyWords)
               ? HeaderName::credential
               : HeaderName::identity;
  }
  if (is_cursor_token_name(name)) return HeaderName::by_value;
  if (is_credential_name(last) || last.ends_with("dsn") ||
      std::find(std::begin(kCredentialWords), std::end(kCredentialWords), last) != std::end(kCredentialWords)) {
    return HeaderName::credential;
  }
  if (last.ends_with("id") || last == "ids" ||
      std::find(std::begin(kDigestWords), std::end(kDigestWords), last) != std::end(kDigestWords)) {
    return HeaderName::identity;
  }
  return HeaderName::by_value;
}

bool is_credential_header(std::string_view name) { return header_name_kind(name) == HeaderName::credential; }

OptionKind header_option_kind(std::string_view name) {
  switch (header_name_kind(name)) {
    case HeaderName::credential:
      return credential;
    case HeaderName::by_value:
      return header;
    case HeaderName::identity:
      break;
  }
  return option;
}

bool reads_as_key(std::string_view word) {
  if (is_json_web_token(word)) return true;
  if (word.size() < 20 || is_file_path(word)) return false;
  std::size_t run = 0;
  bool letter = false;
  bool digit = false;
  bool key = false;
  for (const char c : word) {
    if (is_ascii_alnum(c)) {
      letter = letter || !(c >= '0' && c <= '9');
      digit = digit || (c >= '0' && c <= '9');
      key = key || (++run >= 16 && letter && digit);
      continue;
    }
    if (c != '+' && c != '/' && c != '-' && c != '_' && c != '=') return false;
    run = 0;
    letter = digit = false;
  }
  return key;
}

bool is_credential_header_value(std::string_view value) {
  value = trimmed(value);
  const std::size_t space = value.find_first_of(" \t");
  if (space == std::string_view::npos) return reads_as_key(value) && !reads_as_digest(value);
  std::string scheme(value.substr(0, space));
  for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::string_view credential = trimmed(value.substr(space));
  if (std::find(std::begin(kAuthorizationSchemes), std::end(kAuthorizationSchemes), scheme) ==
      std::end(kAuthorizationSchemes)) {
    return false;
  }
  // A word of text after a scheme's name is prose ("Basic setup"), not a credential.
  return credential_value_form(credential) == ValueForm::reference ||
         (is_b64token(credential) && !is_plain_word(credential));
}

bool is_credential_parameter(std::string_view name, bool in_query) {
  if (is_credential_name(name)) return true;
  const std::string folded = folded_name(name);
  if (folded == "sharedaccesskey" || folded == "sharedaccesssignature") return true;
  return in_query && (folded == "key" || folded == "sig");
}

OptionKind option_kind(CredentialAgent agent, std::string_view plugin, std::string_view path) {
  for (const DocumentedOption& documented : kDocumentedOptions) {
    if (documented.agent == agent && plugin_matches(documented.plugin, plugin) &&
        path_ends_with(path, documented.path)) {
      return documented.kind;
    }
  }
  if (const std::optional<OptionKind> declared = declared_option_kind(agent, plugin, path)) return *declared;
  const auto [name, table] = last_two(path);
  if (is_credential_name(name)) return credential;
  if (is_header_map_name(table)) return header_option_kind(name);
  if (name == "value" && is_credential_name(table)) return credential;
  if (name == "key" && folded_name(table).ends_with("hmac")) return credential;
  return option;
}

bool is_credential_target(std::string_view target) {
  const auto after = [&](std::string_view head) {
    return target.starts_with(head) && target.size() > head.size() ? target.substr(head.size())
                                                                   : std::string_view();
  };
  if (const std::string_view header = after("header."); !header.empty()) return is_credential_header(header);
  if (const std::string_view param = after("url.params."); !param.empty()) {
    return is_credential_parameter(param, true);
  }
  if (const std::string_view member = after("body."); !member.empty()) {
    return is_credential_name(last_two(member).first);
  }
  return false;
}

ValueForm credential_value_form(std::string_view text, std::optional<CredentialAgent> agent) {
  if (text.empty()) return ValueForm::empty;
  if (is_eyaml_ciphertext(text)) return ValueForm::encrypted;
  const auto encloses = [&](std::string_view open, std::string_view close) {
    const std::size_t at = text.find(open);
    return at != std::string_view::npos && text.find(close, at + open.size()) != std::string_view::npos;
  };
  if (encloses("[[", "]]") || encloses("%{", "}")) return ValueForm::run_time;
  if (has_environment_reference(agent, text) || text.find("SECRET[") != std::string_view::npos ||
      text.find("@{") != std::string_view::npos) {
    return ValueForm::reference;
  }
  return ValueForm::literal;
}

ValueForm option_value_form(const core::Json& value, std::optional<CredentialAgent> agent) {
  return value.is_string() ? credential_value_form(value.get_ref<const std::string&>(), agent) : ValueForm::empty;
}

}  // namespace hv::spec

// What holds a credential in an imported configuration: the one rule every importer asks.
// An option is a credential when its agent declares it one (agent_secrets.hpp: the options the
// agent's code types as secrets, generated from the agents' lists), when the agent's
// documentation names it one, else by its name; a connection string is one when it carries a
// password or key (see connection_string.hpp). An identity the agent types secret (a user
// name, a key or client id), a value the agent fills at run time and the names a user gives
// their own event fields, tags and labels are never credentials.
#pragma once

#include <optional>
#include <string_view>

#include "hv/core/json.hpp"

namespace hv::spec {

// The agents whose configurations are imported (Hiera data is Telegraf's).
enum class CredentialAgent { telegraf, beats, logstash, vector, alloy };

// What one member of a plugin's options is.
enum class OptionKind {
  option,      // an ordinary option: a credential only by its name; its texts are still read as
               // connection strings
  credential,  // its whole value is a credential
  connection,  // a connection string: a credential when it holds a password or key
  names,       // its members are names the user chose (event fields, tags, labels, cursor
               // entries): none of them is a credential by its name; their texts are still
               // read as connection strings
  setting,     // an ordinary setting whatever its name (a pattern, a replacement): neither its
               // members' names nor its texts are read (credential_forms.hpp)
  command,     // a command the agent runs (a command line, or a list of its words): read for a
               // password or key passed on it (command_line.hpp) as well as a connection string
  header,      // the value of a header whose name says neither way (X-Tenant, Content-Type): a
               // credential only by its own shape (is_credential_header_value)
};

// What the member at `path` of a plugin's options is. `plugin` names the plugin as the
// importers key it: Telegraf "inputs.cloudwatch" (section and plugin), Logstash
// "output.elasticsearch" (section and plugin), Beats "input.httpjson" or
// "output.elasticsearch" (input type or output kind), Vector "sinks.new_relic" (section and
// type), Alloy "prometheus.remote_write" (component). `path` is the member's dotted place
// within the options, ending in its own name ("tls.key_pass", "auth.basic.password"); list
// elements add nothing to it. In order: the options the agent's documentation names (a short
// hand-kept table: untyped credentials, names tables, a file's path under a credential's
// name, the commands of exec-like plugins and their environments; an entry matches the end of
// the path); the agent's declared options (declared_option_kind); then the name rule: the last
// name is_credential_name; a header of a map of headers (is_header_map_name), declared a
// secret by the agent or not, by the header rule (header_name_kind: a credential, an identity
// that is none, or OptionKind::header, a credential by its value's shape); "value" in a table
// named as a credential (secret.value, token.value); "key" of an HMAC (hmac.key).
OptionKind option_kind(CredentialAgent agent, std::string_view plugin, std::string_view path);

// The name rule: after lower-casing and dropping "_", "-", "." and spaces, the name ends in
// password, passwd, passphrase, pwd, secret, token, apikey, secretkey, secretaccesskey,
// accountkey, sharedkey, licensekey, privatekey, keypem, keypass, authorization,
// credential(s) or credentialsjson (a service account's key as JSON text), or the plural of
// such a name (valid_tokens, api_keys; is_plural_credential_name). A cursor or pagination
// token (next_page_token, sync_token, $deltatoken; is_cursor_token_name) is none; nor is
// accesskey alone (AWS's access_key is the public key id), nor the name of a file or path that
// holds one (password_file, bearer_token_file, credentials_file), nor a switch's name, one that
// begins "store_" or "is_" (store_api_key, store_hec_token, is_secret).
bool is_credential_name(std::string_view name);

// A table of headers, by its name: one that ends in "header" or "headers" once lower-cased,
// without "_", "-" and "." (headers, http_headers, proxy_connect_header, cookie_auth_headers,
// custom_headers, an Alloy `header` block).
bool is_header_map_name(std::string_view name);

// What the header rule makes of a header by its name, wherever the header is set (a map of
// headers, declared a secret by the agent or not; a request transform; "-H" on a command line).
// The name is read as its words (apart at "-", "_", "." and changes of case: AccessKey is
// access, key; X-Scope-OrgID is x, scope, org, id), a number after them left out
// (X-Hub-Signature-256), and its last word says what the header carries.
enum class HeaderName {
  credential,  // its last word is a credential's: a credential name (is_credential_name:
               // Authorization, X-Auth-Token, PRIVATE-TOKEN, X-Secret; not a cursor, Sync-Token),
               // auth, signature, cookie, a word ending in dsn (X-Sentry-DSN, uptrace-dsn), or
               // "key" after a word that does not say what the key places (X-Api-Key,
               // AccessKey, Ocp-Apim-Subscription-Key, DD-API-KEY, X-Functions-Key)
  identity,    // says who or what a request is for, or what it carries, never a credential:
               // its last word ends in "id" (X-Scope-OrgID, X-Request-Id, X-Client-Id), is a
               // digest's (Content-MD5, X-Checksum, Digest, ETag, X-Content-SHA256), or is
               // "key" after a word that says what the key places (Idempotency-Key,
               // X-Ordering-Key, Sec-WebSocket-Key, X-Partition-Key, X-Routing-Key, X-Cache-Key)
  by_value,    // a credential only when its value has a credential's shape
               // (is_credential_header_value): Content-Type, X-Tenant, X-Owner-Team,
               // X-Honeycomb-Team, Key; a name's identity words (name, user, org, tenant, team)
               // never make it one
};
HeaderName header_name_kind(std::string_view name);

// What the value of a header named `name` is to the credential walk (credential_walk.hpp):
// OptionKind::credential, OptionKind::header (by its shape) or, for an identity,
// OptionKind::option.
OptionKind header_option_kind(std::string_view name);

// A header that carries a credential by its name: header_name_kind gives HeaderName::credential.
bool is_credential_header(std::string_view name);

// Whether a header's value has a credential's shape, whatever the header's name: an
// authorization scheme and one credential after it, as a scheme takes one (letters, digits,
// "-._~+/", "=" as padding; not a parameter list: Basic realm="x"; not a word of prose, letters
// alone in one case or capitalised: "Basic setup") or a reference to one ("Bearer ab1c",
// "Basic dXNlcjpw", "Token t0k", "ApiKey k3y", "Api-Token t", "Splunk 1b2c", "GenieKey k1",
// "SSWS 00ab", "Bearer ${TOKEN}"), or one word that reads as a key (reads_as_key) and not as a
// digest (hexadecimal digits, or padded base64 of a digest's size: a checksum, an ETag).
// Content-Type's, Accept's and User-Agent's values, versions, host names, UUIDs and paths
// have none.
bool is_credential_header_value(std::string_view value);

// Whether one word reads as a key, not as a name, number or id: a JSON Web Token (three
// base64url parts joined by ".", the first beginning "eyJ"), or a word of 20 or more of
// base64's and base64url's characters (letters, digits, "+", "/", "-", "_", "=") holding 16
// or more letters and digits in a row, both among them ("sk_live_4eC39HqLyjWDarjtT1zdp7dc", a
// key of 32 hexadecimal digits). A UUID (its runs are 12 at most), a version, a media type, a
// host name and a path are none.
bool reads_as_key(std::string_view word);

// The names a query string or connection string gives a password or key under: a name
// is_credential_name, SharedAccessKey and SharedAccessSignature (Azure), and in a URL's query
// also key and sig (`in_query`).
bool is_credential_parameter(std::string_view name, bool in_query);

// Whether the target of a request transform sets a credential: a header that
// is_credential_header ("header.Authorization", "header.X-Api-Key"), a URL parameter
// that is_credential_parameter
// ("url.params.api_key", "url.params.key") or a body member named as one ("body.password").
// Page tokens and cursors (url.params.page_token, body.next_token, cursor.token) do not.
bool is_credential_target(std::string_view target);

// How a text stands for its value, as an agent reads it.
enum class ValueForm {
  empty,      // ""
  literal,    // the value itself, in clear (a form the agent does not substitute among it:
              // Telegraf's "$$TOKEN" is the text "$TOKEN", Logstash's "$TOKEN" is itself)
  reference,  // names a value kept elsewhere: an environment variable or keystore entry as
              // the agent substitutes it (environment_references.hpp: Telegraf's and Vector's
              // "$VAR" and "${VAR}", the Beats' and Logstash's "${VAR}"), "SECRET[" of a secret
              // store, "@{" of a secret store or platform reference
  run_time,   // a template the agent fills as it runs, from an answer or the event: "[[…]]",
              // "%{…}"
  encrypted,  // ciphertext of hiera-eyaml, "ENC[PKCS7,…]": the agent would receive it as it
              // stands; the walk (credential_walk.hpp) tells of it on its own
};
// Without an agent, every form of every agent is a reference.
ValueForm credential_value_form(std::string_view text, std::optional<CredentialAgent> agent = std::nullopt);

// How a value of an option stands for itself: a text by its form; any other value (a number,
// a boolean, null) is taken as empty, no credential. The walk of credential_walk.hpp asks
// this for every value of a credential option.
ValueForm option_value_form(const core::Json& value, std::optional<CredentialAgent> agent = std::nullopt);

}  // namespace hv::spec

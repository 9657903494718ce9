// The forms a credential takes inside a value, and the ordinary settings that look like
// credentials but are none. The credential rule (credentials.hpp) asks these after an option's
// name or the agents' tables have spoken: a path to a file, a pattern, a name the user chose or
// a literal cursor value stays a setting; an inline private key, a JSON body with a password and
// a number in a credential option are credentials.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/credential_documents.hpp"
#include "hv/spec/credentials.hpp"

namespace hv::spec {

// A cursor or pagination token, whose value is the place the input has read up to, not a
// credential: after lower-casing and dropping "_", "-", ".", "$" and spaces the name ends in
// sync, delta, page, next, continuation, cursor, resume, skip, paging, pagination or starting
// followed by "token" or "tokens" (sync_token, $deltatoken, next_page_token, continuationToken,
// pagination_token, starting_token).
bool is_cursor_token_name(std::string_view name);

// A credential name written in the plural: the name without its final "s" is_credential_name
// (valid_tokens, passwords, api_keys), unless it counts or bounds them (max_tokens,
// num_tokens, min_tokens, token count names).
bool is_plural_credential_name(std::string_view name);

// A text that names a file rather than holding its content, as the agents read a path: an
// absolute path ("/etc/x.pem", "C:\Program Files (x86)\x.key", "\\host\share\x", and
// "\Telegraf\x.pem" from the current drive's root), one that begins with a variable for a
// folder and a separator ("%ProgramData%\Telegraf\x.pem", "${path.config}/certs/client",
// "$HOME/.ssh/id_rsa") or with "./", "../", "~/" or "file:", or a relative path or file name
// ending in an extension of a key, certificate or credentials file (".pem", ".key", ".crt",
// ".creds", ".json", ".p12", …); its names may hold any character a file's name holds
// ("localhost+2-key.pem", "jdk-17.0.2+8", letters of any script). A text with a control
// character or a private key in it (holds_private_key) is none; nor is one beginning with "/"
// that reads as a key in base64 (a key begins with "/" once in 64): base64's characters alone,
// 16 or more of them, and no run of folder names as a path has, its first name (before the
// next "/" or alone) no word: an absolute path is a path whatever its letters
// ("/etc/ssl/DigiCertGlobalRootG2", "/DATA/pki/OpcUaClientKey", "/ProgramData/winlogbeat/Logs",
// "/mycustommibfolder"), "/K7MDENG/bPxRfiCYEXAMPLEKEY" is a key.
bool is_file_path(std::string_view text);

// A value encrypted by hiera-eyaml: "ENC[PKCS7,…]" or "ENC[GPG,…]", white space around it
// allowed (the block form spans lines).
bool is_eyaml_ciphertext(std::string_view text);

// The literals that the environment references of a text give in their variables' places, as
// `agent` reads them (environment_references.hpp): Telegraf and Vector "${VAR:-default}" and
// "${VAR-default}" (not "${VAR:?error}"), Telegraf's alternates "${VAR:+value}" and
// "${VAR+value}", Logstash and the Beats "${VAR:default}" (not the Beats' "${VAR:?error}");
// Alloy has none (its importer reads the literal defaults of its expressions,
// coalesce(sys.env("VAR"), "default"), as values). A default may hold references of its own;
// an escaped reference ("$${VAR:-x}") is none.
std::vector<std::string_view> environment_defaults(CredentialAgent agent, std::string_view text);

// Whether the parts of a value that the agent takes as written, around the places it fills in
// (literal_parts, environment_references.hpp; an Alloy expression's string literals around its
// other operands), hold a credential of their own: two characters or more, not white space,
// a letter or digit among them, leaving out an authorization scheme before the first place
// ("Bearer ", "Token ": a word and white space) and a user name before a ":" there
// ("telegraf:", of "user:password"). "Sup3r" before Telegraf's "$ecret" and "P@" before its
// "$sw0rd" are one; "${USER}:${PASSWORD}", "Bearer ${TOKEN}", "${TOKEN}\n" and "${PW}x" (one
// character is no secret) hold none. A single part is a value without a place.
bool literal_parts_hold_credential(std::span<const std::string_view> parts);

// Whether a text in a credential option is one in clear, read as `agent` reads it:
// ValueForm::literal (a form the agent does not substitute among it, "$$TOKEN" in Telegraf,
// "$TOKEN" in Logstash) and not a path to a file; a text that mixes literal parts with
// references or templates whose literal parts hold a credential (literal_parts_hold_credential:
// "Sup3r$ecret" in Telegraf, "Sup3r${PW}" in any agent); or a reference whose default is one in
// clear ("${INFLUX_TOKEN:-Sup3rS3cret}"), the value the agent takes where the variable is unset.
bool credential_text_in_clear(std::string_view text, std::optional<CredentialAgent> agent = std::nullopt);

// The same of a password, whose value never names a file: a text that reads as a path is a
// credential in clear like any other ("/Sup3r", "C:\\x" given as a password is the password
// the agent sends). Keys, certificates and tokens may be given as their files' paths; a
// password may not.
bool password_text_in_clear(std::string_view text, std::optional<CredentialAgent> agent = std::nullopt);

// Whether the value of a credential option (by the agents' tables or the name rule) holds a
// credential in clear: a text in clear (credential_text_in_clear, as `agent` reads it); a
// number; a boolean as the whole value or a list element (YAML reads "password: yes" as one);
// an array or table holding one. Null, an empty text, a reference without a default in clear,
// a run-time template and eyaml ciphertext are none. Values nested deeper than the readers'
// limit are not read.
bool credential_value_in_clear(const core::Json& value, std::optional<CredentialAgent> agent = std::nullopt);

// The same of a password's option (its name is a password's: password, passwd, pwd,
// passphrase, pass), whose value never names a file: "/Sup3r" is the password itself.
bool password_value_in_clear(const core::Json& value, std::optional<CredentialAgent> agent = std::nullopt);

}  // namespace hv::spec

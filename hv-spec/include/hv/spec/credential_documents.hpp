// Keys and configurations given inline as a text: a private key, a JSON body, a configuration
// written as YAML or JSON text (Alloy's blackbox and SNMP exporters take theirs so). The
// credential rule (credentials.hpp) reads every text for them, as it reads connection strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/spec/credentials.hpp"

namespace hv::spec {

// A text holding a private key inline: a PEM block "-----BEGIN … PRIVATE KEY-----" (RSA, EC,
// PKCS #8, encrypted, OpenSSH) or "-----BEGIN PGP PRIVATE KEY BLOCK-----", or a JSON Web Key
// with its private part ({"kty": …, "d": …}).
bool holds_private_key(std::string_view text);

// A member name that holds a credential within such a document: is_credential_name, or an
// SNMP "community" (a v1 or v2c community is the agent's password).
bool is_document_credential_key(std::string_view name);

// The credentials in clear within a text that is a document: a JSON object or array, a YAML
// mapping or list written in flow style ("{ modules: { http: { basic_auth: { password: p } } } }",
// on one line or more) or, on more than one line, in block style. Each is named by its key
// path, the member names joined with "." (lists add nothing to it: "auths.public_v2.community",
// "modules.http_2xx.http.basic_auth.password"); a private JSON Web Key as the whole document
// by the empty path. A member is one when is_document_credential_key names it and its value,
// no table, holds a credential in clear as `agent` reads it (credential_value_in_clear; a
// boolean there is a switch: "remember_password": true); else its value is searched (a table
// under a credential's name too: "authorization: {type: Bearer, credentials: …}"; a search query,
// is_search_query, is not: its fields and terms are the user's). Each path once, in
// the document's order; none for a text that is no such document.
std::vector<std::string> document_credentials(std::string_view text,
                                              std::optional<CredentialAgent> agent = std::nullopt);

}  // namespace hv::spec

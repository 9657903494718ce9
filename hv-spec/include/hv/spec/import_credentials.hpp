// The importers' check for credentials that an imported configuration holds in clear text:
// such a value would be copied into a spec file of the working copy, and from there into
// the spec repository, so every one is named in a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// True for option names that usually hold a credential: the name (lower-cased, "-" read as
// "_") is, or ends in "_" followed by, one of password, passwd, passphrase, token, secret,
// api_key, apikey, access_key, secret_key, auth_token, bearer_token, client_secret,
// cloud_auth and authorization (so ssl_keystore_password and bearer_token are, token_file
// and key are not).
bool is_credential_option_name(std::string_view name);

// True for a value copied in clear: a non-empty string that holds no reference to a value
// kept elsewhere ("${" of an environment variable, "SECRET[" of a secret store, "@{" of a
// platform reference).
bool is_clear_credential_value(const core::Json& value);

// Appends one warning per option of `options` (an object; nested objects and arrays are
// searched too) whose name looks like a credential and whose value is copied in clear:
// "{file}: {instance}: option {path} looks like a credential copied in clear text; keep it
// in a secret" with the option's path of names (".") and array indexes ("[0]").
void warn_clear_credentials(const core::Json& options, std::string_view file,
                            std::string_view instance, std::vector<std::string>& warnings);

}  // namespace hv::spec

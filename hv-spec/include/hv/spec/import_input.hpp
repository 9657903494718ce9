// Input helpers shared by the configuration importers: reading one input file under a size
// limit, and the one rule that tells what holds a credential (option and attribute names,
// header names, the header a request transform sets, a URL with a password).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// The largest configuration file (and the largest joined configuration) an importer reads.
inline constexpr std::size_t kImportFileMaxBytes = 16 * 1024 * 1024;

// The whole file as UTF-8 text. Throws hv::IoError with the system's message ("No such file
// or directory (os error 2)", "Is a directory (os error 21)"), or hv::Error "stream did not
// contain valid UTF-8", "not a regular file", or "file is larger than {max_bytes} bytes".
// Links are followed; a device or pipe is refused without being read.
std::string read_import_file(const std::filesystem::path& path,
                             std::size_t max_bytes = kImportFileMaxBytes);

// Whether an option or attribute name looks like it holds a credential: after lower-casing
// and dropping "_", "-", "." and spaces, it ends in password, passwd, passphrase, secret,
// token, apikey, accesskey, privatekey, keypem, authorization, credential(s) or
// credentialsjson (a service account's key as JSON text). Names of files or paths that hold
// one (password_file, bearer_token_file, credentials_file) do not.
bool is_credential_name(std::string_view name);

// Whether the member `name` of a table named `table` holds a credential: a name that
// is_credential_name, the value of a table named as a credential (secret.value: secret.header
// names a header), or the key of an HMAC (hmac.key, webhook_hmac.key). `table` is empty at
// the top of an importer's options.
bool is_credential_member(std::string_view table, std::string_view name);

// Whether a text holds a URL whose userinfo has a password ("https://user:pass@host", also
// within a longer text) or is a data source name of Go's MySQL driver with one
// ("user:pass@tcp(host:3306)/db"). A password that names a value kept elsewhere ("${PW}",
// "SECRET[...]", "@{...}") and a user without a password are none.
bool url_holds_password(std::string_view text);

// Whether the target of a request transform ("header.Authorization", "header.X-Api-Key")
// sets a header that carries a credential: "header." and a name is_credential_name. Other
// targets (body and URL parameters, cursors) do not: a page token there is no credential.
bool is_credential_target(std::string_view target);

// The warning for a credential copied in clear into an imported file:
// "{file}: {attribute} holds a credential in clear; keep it in a secret instead".
std::string credential_in_clear_warning(std::string_view file, std::string_view attribute);

// One credential_in_clear_warning for each member of `options` (nested objects included)
// that is_credential_member and whose value holds clear text: a non-empty string that names
// no value kept elsewhere ("${" of an environment variable, "SECRET[" of a secret store, "@{"
// of a secret store or platform reference), or an array or object holding one; and one for
// each other text that url_holds_password (one for a list of such texts). The attribute is
// `place`, then the member names joined with "."; arrays add nothing to it.
void warn_clear_credentials(const core::Json& options, std::string_view file,
                            std::string_view place, std::vector<std::string>& warnings);

// What the names of a table's members are: the options of a plugin, or the event's field or
// label names (an option that maps fields), where a "password" names a field and only the
// values are looked at.
enum class MemberNames { Options, Fields };

// The same for one member `name` of the table at `place`, holding `value`; with
// MemberNames::Fields the names within `value` are not taken for credentials.
void warn_clear_credential(std::string_view name, const core::Json& value, std::string_view file,
                           std::string_view place, std::vector<std::string>& warnings,
                           MemberNames names = MemberNames::Options);

}  // namespace hv::spec

// The warnings of the importers that keep a plugin's options as they stand: each option that
// holds a credential in clear (see credentials.hpp) is named, so that the user moves it into
// a secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/credential_walk.hpp"
#include "hv/spec/credentials.hpp"

namespace hv::spec {

// The warning for a credential copied in clear into an imported file:
// "{file}: {attribute} holds a credential in clear; keep it in a secret instead".
std::string credential_in_clear_warning(std::string_view file, std::string_view attribute);

// The warning for a value encrypted with hiera-eyaml ("ENC[PKCS7,…]", "ENC[GPG,…]"), which the
// import cannot decrypt and the agent would be given as it stands: "{file}: {attribute} is
// encrypted with hiera-eyaml (ENC[...]); the import does not decrypt it, and the agent would
// receive the ciphertext as the value: keep the value in a secret instead". Such a value is not
// called a credential in clear.
std::string encrypted_value_warning(std::string_view file, std::string_view attribute);

// apply_credential_rule over `options`, keeping them as they stand: one
// credential_in_clear_warning for each member that option_kind gives as a credential and
// whose value holds one in clear (credential_value_in_clear), one for each other text that
// connection_string_holds_credential (one for a list of such texts), and one
// encrypted_value_warning for each text of eyaml ciphertext (one for a list). The attribute is
// `place`, then the member names joined with "."; arrays add nothing to it. `root` is as
// apply_credential_rule takes it.
void warn_clear_credentials(const core::Json& options, const CredentialSource& source, std::string_view place,
                            std::vector<std::string>& warnings, OptionKind root = OptionKind::option);

}  // namespace hv::spec

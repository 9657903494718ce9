// The readers of credentials inside a value: connection strings, inline private keys, JSON
// bodies, paths and cursor names, on any text.
#include "driver.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  const bool connection = hv::spec::connection_string_holds_credential(text);
  const bool key = hv::spec::holds_private_key(text);
  const bool body = hv::spec::json_text_holds_credential(text);
  hv::fuzz::require(!(key || body) || connection, "an inline key or a JSON body is read with the connection strings");
  if (hv::spec::is_file_path(text)) {
    hv::fuzz::require(!key, "a path holds no private key");
    hv::fuzz::require(!hv::spec::credential_value_in_clear(hv::core::Json(std::string(text))),
                      "a path is no credential in clear");
  }
  if (hv::spec::is_cursor_token_name(text)) hv::fuzz::require(!hv::spec::is_credential_name(text), "a cursor is none");
  (void)hv::spec::option_kind(hv::spec::CredentialAgent::beats, "input.httpjson", text);
  (void)hv::spec::is_credential_target(text);
  return 0;
}

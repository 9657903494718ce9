// The readers of credentials inside a value: connection strings, inline private keys, JSON and
// YAML bodies, command lines, paths, environment references' defaults and cursor names, on any
// text.
#include "driver.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_forms.hpp"
#include "hv/spec/credentials.hpp"

namespace {

using hv::spec::CredentialAgent;

constexpr CredentialAgent kAgents[] = {CredentialAgent::telegraf, CredentialAgent::beats, CredentialAgent::logstash,
                                       CredentialAgent::vector, CredentialAgent::alloy};

// Every default lies inside the text, after the "${" that opens its reference.
bool defaults_lie_within(std::string_view text) {
  for (const CredentialAgent agent : kAgents) {
    for (const std::string_view fallback : hv::spec::environment_defaults(agent, text)) {
      if (fallback.data() < text.data() + 2 || fallback.data() + fallback.size() > text.data() + text.size()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = hv::fuzz::text_of(data, size);
  const bool connection = hv::spec::connection_string_holds_credential(text);
  const bool key = hv::spec::holds_private_key(text);
  const bool body = hv::spec::json_text_holds_credential(text) || hv::spec::yaml_text_holds_credential(text);
  hv::fuzz::require(!(key || body) || connection,
                    "an inline key or a JSON or YAML body is read with the connection strings");
  if (hv::spec::is_file_path(text)) {
    hv::fuzz::require(!key, "a path holds no private key");
    for (const CredentialAgent agent : kAgents) {
      hv::fuzz::require(!hv::spec::credential_text_in_clear(text, agent), "a path is no credential in clear");
    }
  }
  hv::fuzz::require(defaults_lie_within(text), "a reference's default is part of its text");
  if (hv::spec::is_cursor_token_name(text)) hv::fuzz::require(!hv::spec::is_credential_name(text), "a cursor is none");
  (void)hv::spec::option_kind(hv::spec::CredentialAgent::beats, "input.httpjson", text);
  (void)hv::spec::is_credential_target(text);
  return 0;
}

// The options each agent declares a secret: its code types them (Telegraf config.Secret, Alloy
// alloytypes.Secret, Vector SensitiveString, Logstash :validate => :password) or, for the
// Beats, its documentation names them. The rows are generated from the lists of
// hv-spec/data/agent-secrets/ by scripts/gen-credential-table; this says what a row means to
// the rule of credentials.hpp.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hv/spec/credentials.hpp"

namespace hv::spec {

// One option of one agent's list, as the list writes it.
struct AgentSecretRow {
  CredentialAgent agent;
  std::string_view component;  // "inputs.http" (Telegraf), "filebeat.inputs type=httpjson" (Beats)
  std::string_view option;     // the option's dotted path within the component
  bool typed;                  // the agent's code types it; else its documentation names it
};

// Every row of the lists, sorted by agent, component and option (defined in the generated
// credential_table.cpp).
std::span<const AgentSecretRow> agent_secret_rows();

// The plugin, as option_kind takes it, whose options a row's component holds: Logstash
// "inputs.http" is "input.http"; Beats "filebeat.inputs type=httpjson" (with or without a
// provider) is "input.httpjson" and "(any ssl section)" is "*" (every plugin); Alloy
// "import.git (configuration block)" is "import.git". Every other component is its own name
// (Beats "filebeat.modules aws (cloudtrail)", "setup.kibana": settings no importer takes).
std::string agent_secret_plugin(CredentialAgent agent, std::string_view component);

// What a declared option is by its own (last) name:
// - an identity, typed secret only so that it can come from a secret store (a user name, a
//   key id, a client, app or account id, an SNMP security name): OptionKind::option;
// - a map of headers (is_header_map_name): OptionKind::option, a table searched member by
//   member, each header by the header rule as in any map of headers (option_kind): the agent
//   types it secret so that any header may come from a secret store, not because every header
//   is one;
// - a connection string or URL (address, servers, dsn, data_source_name, connection_string,
//   url, uri, a proxy), or a whole configuration given as text (a JAAS configuration, a
//   blackbox or SNMP exporter's config, a module's content), typed secret because it may hold
//   one: OptionKind::connection, a credential when a password or key is found in it;
// - anything else: OptionKind::credential.
OptionKind agent_secret_kind(std::string_view option);

// The kind of the member at `path` of `plugin`'s options by the declared rows: of the rows of
// the plugin and of every plugin ("*") whose option is the end of `path` (at a "." or its
// start), the longest; else OptionKind::option for a table that holds declared options (a
// leading part of a row's option ends `path`: "authorization" of
// "authorization.credentials"), whatever its name, so that it is searched member by member;
// none when no row says anything of `path` (a header of a declared map of headers included).
std::optional<OptionKind> declared_option_kind(CredentialAgent agent, std::string_view plugin,
                                               std::string_view path);

}  // namespace hv::spec

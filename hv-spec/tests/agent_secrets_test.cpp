#include "hv/spec/agent_secrets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hv/spec/credentials.hpp"

namespace hv::spec {
namespace {

namespace fs = std::filesystem;
using enum CredentialAgent;

// The lists the table is generated from, committed beside the sources.
const fs::path kLists = fs::path(HV_TEST_DATA_DIR) / ".." / ".." / "data" / "agent-secrets";

using Row = std::tuple<CredentialAgent, std::string, std::string, bool>;

// The rows of one list: "#" lines are comments, the first other line is the header.
std::set<Row> read_list(CredentialAgent agent, const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::set<Row> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    if (std::exchange(header, false)) continue;
    std::vector<std::string> cells;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    EXPECT_GE(cells.size(), 3u) << path << ": " << line;
    if (cells.size() >= 3) rows.emplace(agent, cells[0], cells[1], cells[2] == "typed");
  }
  return rows;
}

// The generated table holds every row of the lists and nothing else, in order: a list changed
// without running scripts/gen-credential-table fails here.
TEST(AgentSecrets, TableIsTheLists) {
  std::set<Row> lists;
  for (const auto& [agent, name] : {std::pair{telegraf, "telegraf.tsv"}, std::pair{beats, "beats.tsv"},
                                    std::pair{logstash, "logstash.tsv"}, std::pair{vector, "vector.tsv"},
                                    std::pair{alloy, "alloy.tsv"}}) {
    const std::set<Row> rows = read_list(agent, kLists / name);
    EXPECT_FALSE(rows.empty()) << name;
    lists.insert(rows.begin(), rows.end());
  }
  std::vector<Row> table;
  for (const AgentSecretRow& row : agent_secret_rows()) {
    table.emplace_back(row.agent, std::string(row.component), std::string(row.option), row.typed);
  }
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  const std::set<Row> generated(table.begin(), table.end());
  EXPECT_EQ(generated.size(), table.size()) << "repeated rows";
  std::vector<Row> missing, extra;
  std::set_difference(lists.begin(), lists.end(), generated.begin(), generated.end(), std::back_inserter(missing));
  std::set_difference(generated.begin(), generated.end(), lists.begin(), lists.end(), std::back_inserter(extra));
  for (const Row& row : missing) ADD_FAILURE() << "not in the table: " << std::get<1>(row) << " " << std::get<2>(row);
  for (const Row& row : extra) ADD_FAILURE() << "not in the lists: " << std::get<1>(row) << " " << std::get<2>(row);
  EXPECT_EQ(lists.size(), 1053u);  // 949 typed by the agents' code, 104 documented for the Beats
}

TEST(AgentSecrets, PluginsOfComponents) {
  struct Case {
    CredentialAgent agent;
    const char* component;
    const char* plugin;
  };
  for (const Case& c : {Case{telegraf, "inputs.http", "inputs.http"}, Case{logstash, "inputs.http", "input.http"},
                        Case{logstash, "filters.http", "filter.http"}, Case{logstash, "outputs.s3", "output.s3"},
                        Case{logstash, "logstash.yml", "logstash.yml"},
                        Case{beats, "filebeat.inputs type=httpjson", "input.httpjson"},
                        Case{beats, "filebeat.inputs type=entity-analytics provider=okta", "input.entity-analytics"},
                        Case{beats, "output.kafka", "output.kafka"}, Case{beats, "(any ssl section)", "*"},
                        Case{beats, "filebeat.modules aws (ec2)", "filebeat.modules aws (ec2)"},
                        Case{vector, "sinks.http", "sinks.http"},
                        Case{alloy, "import.git (configuration block)", "import.git"},
                        Case{alloy, "http (top-level configuration block)", "http"},
                        Case{alloy, "prometheus.remote_write", "prometheus.remote_write"}}) {
    EXPECT_EQ(agent_secret_plugin(c.agent, c.component), c.plugin) << c.component;
  }
}

// What a declared option is by its last name. Identities are typed secret so that they can
// come from a secret store: they are no credential.
TEST(AgentSecrets, KindsOfDeclaredOptions) {
  for (const char* option : {"username", "user", "sasl_username", "api_user", "auth.access_key_id", "client_id",
                             "token.client_id", "auth_csp_client_credentials.app_id", "account_id", "sec_name",
                             "headers", "http_headers", "cookie_auth_headers", "proxy_connect_header",
                             "otel.exporter.otlp.headers"}) {
    EXPECT_EQ(agent_secret_kind(option), OptionKind::option) << option;
  }
  for (const char* option : {"address", "servers", "dsn", "data_source_name", "prometheus_exporter.data_source_names",
                             "connection_string", "auth.connection_string.uri", "storage_connection", "connection",
                             "mongodb_uri", "url", "http_proxy", "sasl_jaas_config", "config", "global_config",
                             "content"}) {
    EXPECT_EQ(agent_secret_kind(option), OptionKind::connection) << option;
  }
  for (const char* option : {"password", "access_key", "access_keys", "valid_tokens", "consumer_key", "ssh_key.key",
                             "header.value", "hmac_key", "key_pem", "community", "aes.salt", "secret_state",
                             "auth.custom.data"}) {
    EXPECT_EQ(agent_secret_kind(option), OptionKind::credential) << option;
  }
}

// A path no row names is left to the rest of the rule (credentials_test.cpp holds the kinds of
// declared options by agent and plugin, beside those the rule decides otherwise).
TEST(AgentSecrets, UndeclaredPathsAreNotDecided) {
  EXPECT_EQ(declared_option_kind(telegraf, "inputs.cpu", "password"), std::nullopt);
  EXPECT_EQ(declared_option_kind(telegraf, "inputs.prometheus", "http_headers.Accept"), std::nullopt);
  // A declared map of headers is searched; its headers are left to the header rule, as in any
  // map of headers (credentials_test.cpp).
  EXPECT_EQ(declared_option_kind(telegraf, "inputs.http", "headers.Accept"), std::nullopt);
  EXPECT_EQ(declared_option_kind(telegraf, "inputs.http", "headers"), OptionKind::option);
  EXPECT_EQ(declared_option_kind(alloy, "loki.write", "endpoint.http_headers.X-Scope-OrgID"), std::nullopt);
  EXPECT_EQ(declared_option_kind(alloy, "loki.write", "http_headers.X-Scope-OrgID"), std::nullopt);
}

}  // namespace
}  // namespace hv::spec

#include "hv/spec/credentials.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_warnings.hpp"

namespace hv::spec {
namespace {

TEST(Credentials, NameRule) {
  const std::vector<std::string> credentials = {
      "password", "Password", "basic_auth_password", "passwd", "ssl_key_passphrase", "tls_key_pwd", "secret",
      "client_secret", "token", "bearer_token", "BearerToken", "auth-token", "api_key", "apiKey", "X-API-Key",
      "secret_key", "secret_access_key", "storage_account_key", "shared_key", "license_key", "private_key",
      "key_pem", "key_pass", "Authorization", "credentials", "sasl.credential", "credentials_json", "tokens"};
  const std::vector<std::string> others = {
      "password_file", "bearer_token_file", "token_url", "username", "max_tokens", "secret_name", "key",
      "cert_pem", "insecure_skip_verify", "credentials_file", "value", "access_key", "access_key_id",
      "next_page_token", "NextToken", "page_token", "pagination_token", "starting_token", "store_api_key",
      "store_hec_token", "is_secret", "IS_PASSWORD", ""};
  for (const std::string& name : credentials) EXPECT_TRUE(is_credential_name(name)) << name;
  for (const std::string& name : others) EXPECT_FALSE(is_credential_name(name)) << name;
}

// What a member of a plugin's options is, by agent and plugin: the options the agents'
// documentation names (credentials left untyped, the user's names, patterns and replacements,
// a file under a credential's name), the declared options (the longest that ends the path;
// identities and tables of declared options are no credentials), and the name rule where both
// are silent (a member is also one by the table that holds it: a secret's value, an HMAC's key).
TEST(Credentials, OptionKindByAgentAndPlugin) {
  using enum CredentialAgent;
  struct Case {
    CredentialAgent agent;
    const char* plugin;
    const char* path;
    OptionKind kind;
  };
  const Case cases[] = {
      {telegraf, "outputs.cloudwatch", "secret_key", OptionKind::credential},
      {telegraf, "outputs.cloudwatch", "access_key", OptionKind::option},
      {telegraf, "outputs.cloudwatch", "token", OptionKind::credential},
      {telegraf, "inputs.http", "tls_key_pwd", OptionKind::credential},
      {telegraf, "inputs.prometheus", "bearer_token_string", OptionKind::credential},
      {telegraf, "inputs.prometheus", "bearer_token", OptionKind::option},  // the file that holds it
      {telegraf, "outputs.newrelic", "insights_key", OptionKind::credential},
      {telegraf, "inputs.openweathermap", "app_id", OptionKind::credential},  // its API key
      {telegraf, "inputs.snmp", "community", OptionKind::credential},
      {telegraf, "inputs.snmp_trap", "community", OptionKind::option},
      {telegraf, "inputs.postgresql", "address", OptionKind::connection},
      {telegraf, "inputs.sqlserver", "servers", OptionKind::connection},
      {telegraf, "inputs.cpu", "tags", OptionKind::names},
      {telegraf, "inputs.cpu", "tagpass", OptionKind::names},
      {telegraf, "processors.regex", "fields", OptionKind::setting},
      {telegraf, "processors.regex", "tags", OptionKind::setting},
      {telegraf, "processors.regex", "field_rename", OptionKind::setting},
      {telegraf, "processors.strings", "replace", OptionKind::setting},
      {telegraf, "processors.defaults", "fields", OptionKind::names},
      {telegraf, "processors.enum", "mapping.value_mappings", OptionKind::names},
      {telegraf, "inputs.http_listener_v2", "http_header_tags", OptionKind::names},
      {telegraf, "inputs.http", "fields", OptionKind::option},
      {telegraf, "inputs.firehose", "access_key", OptionKind::credential},
      {telegraf, "inputs.cloudwatch", "access_key", OptionKind::option},  // AWS's public key id
      {telegraf, "inputs.kube_inventory", "bearer_token_string", OptionKind::credential},
      {telegraf, "inputs.kubernetes", "bearer_token", OptionKind::option},  // the file
      {telegraf, "inputs.amqp_consumer", "username", OptionKind::option},
      // A header by the header rule, in a map the agent declares a secret (which it types so
      // that any header may come from a secret store) as in any other: a credential by its
      // name, an identity that is none, else by its value's shape.
      {telegraf, "inputs.http", "headers.Authorization", OptionKind::credential},
      {telegraf, "inputs.http", "headers.Accept", OptionKind::header},
      {telegraf, "outputs.http", "headers.Content-Type", OptionKind::header},
      {telegraf, "outputs.http", "headers.uptrace-dsn", OptionKind::credential},
      {telegraf, "outputs.http", "headers.X-Partition-Key", OptionKind::option},  // what the key places
      {telegraf, "outputs.http", "headers", OptionKind::option},
      {telegraf, "outputs.influxdb_v2", "http_headers.X-Org", OptionKind::header},
      {telegraf, "outputs.http", "cookie_auth_headers.X-Tenant", OptionKind::header},
      {telegraf, "inputs.prometheus", "http_headers.X-Honeycomb-Team", OptionKind::header},  // by its value
      {telegraf, "inputs.prometheus", "http_headers.AccessKey", OptionKind::credential},
      {telegraf, "inputs.prometheus", "http_headers.Ocp-Apim-Subscription-Key", OptionKind::credential},
      {telegraf, "inputs.prometheus", "http_headers.Accept", OptionKind::header},
      {telegraf, "inputs.prometheus", "http_headers.Idempotency-Key", OptionKind::option},
      {telegraf, "inputs.prometheus", "http_headers.X-Request-Id", OptionKind::option},
      {telegraf, "inputs.prometheus", "Cookie", OptionKind::option},  // a header only in a map of them
      // The commands of exec-like plugins.
      {telegraf, "inputs.exec", "commands", OptionKind::command},
      {telegraf, "inputs.execd", "command", OptionKind::command},
      {telegraf, "processors.execd", "command", OptionKind::command},
      {telegraf, "outputs.exec", "command", OptionKind::command},
      {telegraf, "inputs.cpu", "command", OptionKind::option},
      {telegraf, "inputs.azure_monitor", "client_secret", OptionKind::credential},
      {telegraf, "secretstores.oauth2", "token", OptionKind::option},  // holds declared options
      {telegraf, "secretstores.oauth2", "token.client_id", OptionKind::option},
      {telegraf, "secretstores.oauth2", "token.client_secret", OptionKind::credential},

      {logstash, "output.elasticsearch", "cloud_auth", OptionKind::credential},
      {logstash, "input.elasticsearch", "cloud_auth", OptionKind::credential},
      {logstash, "output.elasticsearch", "cloud_id", OptionKind::option},
      {logstash, "filter.fingerprint", "key", OptionKind::credential},
      {logstash, "filter.cipher", "key", OptionKind::credential},
      {logstash, "filter.kv", "key", OptionKind::option},
      {logstash, "input.meetup", "meetupkey", OptionKind::credential},
      {logstash, "input.kafka", "sasl_jaas_config", OptionKind::connection},
      // Read as any text is, for a password: the row that named it changed nothing.
      {logstash, "input.jdbc", "jdbc_connection_string", OptionKind::option},
      {logstash, "filter.prune", "whitelist_values", OptionKind::names},
      {logstash, "input.http", "add_field", OptionKind::names},
      {logstash, "filter.mutate", "rename", OptionKind::names},
      {logstash, "filter.mutate", "gsub", OptionKind::setting},
      {logstash, "filter.mutate", "replace", OptionKind::setting},
      {logstash, "filter.mutate", "update", OptionKind::setting},
      {logstash, "filter.grok", "gsub", OptionKind::option},
      {logstash, "output.http", "mapping", OptionKind::option},
      {logstash, "input.http_poller", "urls.api.auth.password", OptionKind::credential},
      {logstash, "input.snmp", "auth_pass", OptionKind::credential},
      {logstash, "input.snmp", "community", OptionKind::credential},
      {logstash, "output.pagerduty", "service_key", OptionKind::credential},
      {logstash, "output.librato", "api_token", OptionKind::credential},
      {logstash, "output.librato", "api_user", OptionKind::option},
      {logstash, "output.monasca_log_api", "password", OptionKind::credential},
      {logstash, "input.twitter", "oauth_token", OptionKind::credential},
      {logstash, "filter.elastic_integration", "cloud_auth", OptionKind::credential},
      {logstash, "output.http", "headers.Ocp-Apim-Subscription-Key", OptionKind::credential},
      {logstash, "output.http", "headers.Content-Type", OptionKind::header},
      {logstash, "input.exec", "command", OptionKind::command},
      {logstash, "output.pipe", "command", OptionKind::command},

      {beats, "input.azure-eventhub", "storage_account_key", OptionKind::credential},
      {beats, "input.azure-eventhub", "connection_string", OptionKind::connection},
      {beats, "input.azure-eventhub", "storage_account", OptionKind::option},
      {beats, "input.httpjson", "cursor", OptionKind::names},
      {beats, "input.httpjson", "auth.basic.password", OptionKind::credential},
      {beats, "input.filestream", "fields", OptionKind::names},
      {beats, "input.tcp", "processors.add_fields.fields", OptionKind::names},
      {beats, "input.filestream", "processors.replace.fields", OptionKind::setting},
      {beats, "output.elasticsearch", "replace.fields", OptionKind::setting},
      {beats, "input.http_endpoint", "secret.value", OptionKind::credential},
      {beats, "input.http_endpoint", "secret.header", OptionKind::option},
      {beats, "input.http_endpoint", "hmac.key", OptionKind::credential},
      {beats, "input.http_endpoint", "crc.secret", OptionKind::credential},
      {beats, "input.gcp-pubsub", "credentials_json", OptionKind::credential},
      {beats, "input.gcp-pubsub", "credentials_file", OptionKind::option},
      {beats, "input.azure-blob-storage", "auth.shared_credentials.account_key", OptionKind::credential},
      {beats, "input.kafka", "ssl.key_passphrase", OptionKind::credential},  // any ssl section
      // The key inline or its file: a path stays by its form (credential_forms.hpp).
      {beats, "output.elasticsearch", "ssl.key", OptionKind::credential},
      {beats, "output.elasticsearch", "headers.X-Honeycomb-Team", OptionKind::header},
      {beats, "input.httpjson", "request.headers.Cookie", OptionKind::credential},

      {vector, "sinks.prometheus_remote_write", "auth.token", OptionKind::credential},
      {vector, "sinks.prometheus_remote_write", "auth.password", OptionKind::credential},
      {vector, "sinks.new_relic", "license_key", OptionKind::credential},
      {vector, "sinks.new_relic", "account_id", OptionKind::option},
      {vector, "sinks.http", "tls.key_pass", OptionKind::credential},
      {vector, "sinks.http", "tls.key_file", OptionKind::option},
      {vector, "sinks.azure_blob", "connection_string", OptionKind::connection},
      {vector, "sinks.nats", "auth.token.value", OptionKind::credential},
      {vector, "sinks.nats", "auth.user_password", OptionKind::option},
      {vector, "sinks.nats", "auth.token", OptionKind::option},
      {vector, "sinks.nats", "auth.nkey.seed", OptionKind::credential},
      {vector, "sources.nats", "auth.nkey.seed", OptionKind::credential},
      {vector, "sinks.nats", "auth.nkey.nkey", OptionKind::option},  // the public key
      {vector, "sinks.loki", "labels", OptionKind::names},
      {vector, "transforms.remap", "fields", OptionKind::option},
      {vector, "sources.splunk_hec", "valid_tokens", OptionKind::credential},
      {vector, "sources.splunk_hec", "store_hec_token", OptionKind::option},  // switches
      {vector, "sources.datadog_agent", "store_api_key", OptionKind::option},
      {vector, "sinks.aws_s3", "auth.access_key_id", OptionKind::option},
      {vector, "sinks.aws_s3", "auth.secret_access_key", OptionKind::credential},
      {vector, "sinks.http", "request.headers.X-Honeycomb-Team", OptionKind::header},
      {vector, "sinks.http", "request.headers.DD-API-KEY", OptionKind::credential},
      {vector, "sinks.http", "request.headers.Content-Type", OptionKind::header},
      {vector, "sources.exec", "command", OptionKind::command},

      {alloy, "loki.process", "stage.json.expressions", OptionKind::names},
      {alloy, "loki.source.api", "labels", OptionKind::names},
      {alloy, "loki.process", "stage.replace.expression", OptionKind::setting},
      {alloy, "loki.process", "stage.replace.replace", OptionKind::setting},
      {alloy, "loki.process", "stage.regex.expression", OptionKind::setting},
      {alloy, "loki.process", "stage.replace.source", OptionKind::option},
      {alloy, "prometheus.remote_write", "endpoint.basic_auth.password", OptionKind::credential},
      {alloy, "otelcol.exporter.otlp", "client.tls.key_pem", OptionKind::credential},
      {alloy, "otelcol.auth.headers", "header.value", OptionKind::credential},
      {alloy, "otelcol.exporter.otlp", "client.headers.Authorization", OptionKind::credential},
      {alloy, "discovery.ovhcloud", "consumer_key", OptionKind::credential},
      {alloy, "module.git", "ssh_key.key", OptionKind::credential},
      {alloy, "otelcol.processor.redaction", "hmac_key", OptionKind::credential},
      {alloy, "prometheus.exporter.postgres", "data_source_names", OptionKind::connection},
      {alloy, "prometheus.exporter.blackbox", "config", OptionKind::connection},
      {alloy, "discovery.http", "authorization", OptionKind::option},  // holds declared options
      {alloy, "discovery.http", "authorization.credentials", OptionKind::credential},
      {alloy, "discovery.http", "authorization.type", OptionKind::option},
      {alloy, "local.file", "is_secret", OptionKind::option},  // a switch
      {alloy, "otelcol.exporter.otlp", "client.headers.X-Honeycomb-Team", OptionKind::header},
      {alloy, "otelcol.exporter.otlp", "client.headers.X-Scope-OrgID", OptionKind::option},
      {alloy, "loki.write", "endpoint.http_headers.X-Scope-OrgID", OptionKind::option},  // declared, an identity
      {alloy, "loki.write", "endpoint.http_headers.X-Custom", OptionKind::header},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(option_kind(c.agent, c.plugin, c.path), c.kind) << c.plugin << " " << c.path;
  }
}

// The header rule, written once: in maps of headers, request transforms and command lines. A
// name is read as its words, its last word saying what it carries: a credential, an identity
// or a digest (none whatever its value), or neither, which leaves it to the value's shape.
TEST(Credentials, HeaderRule) {
  for (const char* name : {"Authorization", "Proxy-Authorization", "X-Api-Key", "X-Auth-Token", "PRIVATE-TOKEN",
                           "Ocp-Apim-Subscription-Key", "X-Functions-Key", "DD-API-KEY", "X-Insert-Key", "Cookie",
                           "cookie", "X-Vault-Token", "X-Secret", "uptrace-dsn", "X-Sentry-DSN", "SentryDsn", "AccessKey",
                           "APIKey", "x_api_key", "X-Custom-Auth", "X-Hub-Signature-256", "X-Amz-Security-Token",
                           "xauthtoken"}) {
    EXPECT_EQ(header_name_kind(name), HeaderName::credential) << name;
  }
  for (const char* name : {"Accept", "Content-Type", "Key", "key", "Team", "X-Team", "X-Honeycomb-Team", "X-Owner-Team",
                           "Cookies-Accepted", "User-Agent", "X-Prometheus-Remote-Write-Version", "X-Tenant", "X-Org",
                           "X-Note", "X-User-Name", "Sync-Token", "X-Next-Page-Token", "accesskey", ""}) {
    EXPECT_EQ(header_name_kind(name), HeaderName::by_value) << name;
  }
  for (const char* name : {"X-Scope-OrgID", "x-scope-orgid", "X-Request-Id", "X-Client-ID", "tenant_id",
                           "Idempotency-Key", "Sec-WebSocket-Key", "X-Ordering-Key", "X-Partition-Key",
                           "x-kafka-partition-key", "X-Routing-Key", "X-Dedup-Key", "X-Cache-Key", "Content-MD5",
                           "X-Content-SHA256", "Digest", "X-Checksum", "ETag", "X-Body-Hash"}) {
    EXPECT_EQ(header_name_kind(name), HeaderName::identity) << name;
  }
  EXPECT_TRUE(is_credential_target("header.X-Api-Key"));
  EXPECT_TRUE(is_credential_target("header.Ocp-Apim-Subscription-Key"));
  EXPECT_FALSE(is_credential_target("header.X-Honeycomb-Team"));
  EXPECT_FALSE(is_credential_target("header.Content-Type"));
}

// A header's value by its shape: an authorization scheme with one credential after it, or one
// word that reads as a key; media types, encodings, versions, user agents, ids, paths, digests
// and a scheme's name in prose do not.
TEST(Credentials, HeaderValueShapes) {
  for (const char* value : {"Bearer ab1c", "basic dXNlcjpwYXNz", "Token t0k", "ApiKey YTpi==", "Api-Token dt0c01.x",
                            "Splunk 1b2c", "GenieKey k1", "SSWS 00ab", "  Bearer ab1c ", "Bearer ${TOKEN}",
                            "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.",
                            "sk_live_4eC39HqLyjWDarjtT1zdp7dc", "ghp_16C7e42F292c6912E7710c838347Ae178B4a",
                            "wJalrXUtnFEMI/K7MDENG/bPxRfi1YEXAMPLEKEY", "hcaik_01hq3xyzAB7cdEfGh8ijKLmn9opQ"}) {
    EXPECT_TRUE(is_credential_header_value(value)) << value;
  }
  for (const char* value : {"application/x-protobuf", "snappy", "0.1.0", "gzip, deflate", "application/vnd.api+json",
                            "Mozilla/5.0 (X11; Linux x86_64)", "telegraf/1.30.0-custom-build-20240101",
                            "550e8400-e29b-41d4-a716-446655440000", "tenant-1", "Bearer", "Bearer a b",
                            "Basic realm=\"x\"", "Negotiate-ish abc", "abcdefghijklmnopqrstuvwxyz",
                            "12345678901234567890", "/etc/telegraf/keys/0123456789abcdef0123",
                            "abc-0123456789abcde-xyz0", "eyJhbGciOi.only-two", "", "Basic setup", "Bearer Token",
                            "Token NONE", "GenieKey k", "0123456789abcdef0123456789abcdef",
                            "5D41402ABC4B2A76B9719D911017C592", "Q2hlY2sgSW50ZWdyaXR5IQ==",
                            "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="}) {
    EXPECT_FALSE(is_credential_header_value(value)) << value;
  }
  // With its name, as "-H" gives one: in clear as the agent reads it, an identity never.
  using enum CredentialAgent;
  struct Case {
    const char* header;
    std::optional<CredentialAgent> agent;
    bool holds;
  };
  const Case cases[] = {
      {"X-Custom: Bearer ab1c", std::nullopt, true},
      {"X-Custom: Bearer $TOKEN", telegraf, false},
      {"X-Custom: Bearer ***", std::nullopt, false},
      {"X-Custom: sk_live_4eC39HqLyjWDarjtT1zdp7dc", logstash, true},
      {"X-Custom: 0123456789abcdef0123456789abcdef", logstash, false},  // a digest's shape
      {"X-Scope-OrgID: 0123456789abcdef0123456789abcdef", std::nullopt, false},
      {"AccessKey: ak1", std::nullopt, true},
      {"X-Api-Key: 1234", std::nullopt, true},
      {"X-Api-Key: $HC_KEY", std::nullopt, false},
      {"X-Honeycomb-Team: hcaik_01hq3xyzAB7cdEfGh8ijKLmn9opQ", std::nullopt, true},
      {"X-Owner-Team: platform", std::nullopt, false},
      {"X-Note: Basic setup", std::nullopt, false},
      {"X-Ordering-Key: sk_live_4eC39HqLyjWDarjtT1zdp7dc", std::nullopt, false},
      {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", std::nullopt, false},
      {"Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==", std::nullopt, false},
      {"uptrace-dsn: https://tok1@api.uptrace.dev/1", std::nullopt, true},
      {"Content-Type: application/json", std::nullopt, false},
      {"X-Partition-Key: device-17", std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(header_holds_credential(c.header, c.agent), c.holds) << c.header;
  EXPECT_TRUE(connection_string_holds_credential("curl -H 'X-Api-Key: hc1' https://h"));
  EXPECT_TRUE(connection_string_holds_credential("curl --header 'Ocp-Apim-Subscription-Key: az1' https://h"));
  EXPECT_TRUE(connection_string_holds_credential("curl -H 'X-Custom-Auth: Token az2' https://h"));
  EXPECT_FALSE(connection_string_holds_credential("curl -H 'X-Scope-OrgID: tenant1' https://h"));
}

TEST(Credentials, TransformTargets) {
  for (const char* target : {"header.Authorization", "header.Proxy-Authorization", "header.X-Api-Key",
                             "header.X-Auth-Token", "header.PRIVATE-TOKEN", "url.params.api_key", "url.params.key",
                             "url.params.access_token", "url.params.sig", "body.password", "body.auth.client_secret"}) {
    EXPECT_TRUE(is_credential_target(target)) << target;
  }
  for (const char* target : {"header.Accept", "header.", "url.params.page_token", "url.params.scroll_id",
                             "url.params.cursor", "body.next_token", "body.key", "cursor.token", "Authorization",
                             "headers.Authorization", "url.value", ""}) {
    EXPECT_FALSE(is_credential_target(target)) << target;
  }
}

TEST(Credentials, ValueForms) {
  EXPECT_EQ(credential_value_form(""), ValueForm::empty);
  for (const char* text : {"hunter2", "Bearer abc", "[[", "50%", "a}b%{"}) {
    EXPECT_EQ(credential_value_form(text), ValueForm::literal) << text;
  }
  for (const char* text : {"${TOKEN}", "Bearer ${TOKEN}", "SECRET[vault.key]", "@{store:pw}"}) {
    EXPECT_EQ(credential_value_form(text), ValueForm::reference) << text;
  }
  for (const char* text : {"[[.last_response.body.next_page_token]]", "Bearer [[.cursor.token]]", "%{[@metadata][pw]}",
                           "%{lookup('pw')}"}) {
    EXPECT_EQ(credential_value_form(text), ValueForm::run_time) << text;
  }
}

TEST(Credentials, ConnectionStrings) {
  const std::vector<std::string> with = {
      // URLs and DSNs
      "https://user:pass@host", "http://u:p@h:8080/status?x=1", "redis://:secret@localhost:6379",
      "postgres://admin:p%40ss@db/app", "https://u:p@ss@host/", "curl -s https://u:p@h/x", "a,https://u:p@h",
      "user:pass@tcp(127.0.0.1:3306)/", "u:p@/db", "u:p@unix(/run/mysqld.sock)/db",
      // libpq key=value
      "host=localhost user=postgres password=pg1 sslmode=disable", "password='p g' host=h",
      // ADO and Azure
      "Server=192.168.1.10;Port=1433;User Id=telegraf;Password=ms1;app name=telegraf;",
      "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=eh1",
      "DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=ab1==;EndpointSuffix=core.windows.net",
      "BlobEndpoint=https://acc.blob.core.windows.net/;SharedAccessSignature=sv=2022&sig=s1",
      "Server=h;Pwd={a;b}", "Data Source=h;Initial Catalog=db;User ID=u;Password=\"x y\"",
      // URL and JDBC queries
      "jdbc:mysql://localhost:3306/db?user=root&password=jd1", "jdbc:postgresql://h/db?password=jd2",
      "https://api.example.com/v1?key=AIza1", "https://acc.blob.core.windows.net/c?sv=2022&sig=s2",
      "jdbc:sqlserver://h:1433;databaseName=db;user=sa;password=jd3", "jdbc:oracle:thin:scott/tiger@//h:1521/svc",
      // JAAS
      "org.apache.kafka.common.security.plain.PlainLoginModule required username='u' password='ka1';",
      "org.apache.kafka.common.security.scram.ScramLoginModule required username=\"u\" password=\"ka2\";",
      // command lines
      "curl -s -H 'Authorization: Bearer cl1' https://api/x", "wget --header=\"X-Api-Key: cl2\" https://h",
      "curl -H \"PRIVATE-TOKEN: cl3\" https://h", "curl -H'Authorization: Bearer cl5' h",
      "mysqladmin --user=root --password=cl4 status",
      // no mask, for all it looks like one
      "password=xxxxy", "password=redacted1", "https://u:[x]@h",
      "Authorization: Basic dXNlcjpwYXNz",
      // a configuration as YAML text
      "modules:\n  http_2xx:\n    http:\n      basic_auth:\n        username: u\n        password: ya1\n",
      "auths:\n  v3:\n    username: u\n    priv_password: 48151623420\n"};
  const std::vector<std::string> without = {
      "https://host/", "https://user@host", "https://user:@host", "https://u:${PW}@host",
      "https://u:SECRET[vault.pw]@host", "https://u:@{store:pw}@host", "https://host/path?u=a:b@c",
      "https://host/#a:b@c", "://u:p@h", "1x://u:p@h", "http://[::1]:80/", "user@tcp(h:3306)/",
      "git@github.com:org/repo.git", "u:p@h", "a:b@c d/e", "u:p@tcp(h/db", "mailto:a@b", "",
      "host=localhost user=postgres sslmode=disable", "host=h password=${PG_PASSWORD}", "host=h password=$PW",
      "host=h password=", "Server=h;Port=1433;User Id=u;app name=telegraf;",
      "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root",
      "jdbc:mysql://h/db?user=root&password=${PW}", "https://api/x?page_token=abc&key=[[.cursor.k]]",
      "https://api/x?monkey=1", "/path?keyword=a", "x key=abc", "password == 'x'", "password != x",
      "[password] => x", ".password = \"x\"", "token_url=https://h", "jdbc:oracle:thin:@//h:1521/svc",
      "org.apache.kafka.common.security.plain.PlainLoginModule required username='u' password='${KAFKA_PW}';",
      "com.sun.security.auth.module.Krb5LoginModule required useKeyTab=true keyTab='/etc/k.keytab';",
      "password==x", "x password==y", "password=***", "https://u:***@h", "password=xxxx", "password=####",
      "password=[REDACTED]", "token=<redacted>", "https://u:[REDACTED]@h", "Authorization: Bearer Masked",
      "curl -H \"Authorization: Bearer $TOKEN\" https://h", "curl -H 'Authorization: Bearer ${TOKEN}' https://h",
      "curl -H 'Accept: text/plain' https://h", "Authorization:",
      "x-Authorization: Bearer abc", "mysqladmin --password=$MYSQL_PW status",
      "modules:\n  http_2xx:\n    prober: http\n", "basic_auth:\n  password_file: /etc/pw\n  password: ''\n",
      "auth:\n  remember_password: true\n", "password: x\n  - y: [\n"};
  for (const std::string& text : with) EXPECT_TRUE(connection_string_holds_credential(text)) << text;
  for (const std::string& text : without) EXPECT_FALSE(connection_string_holds_credential(text)) << text;
}

// Connection strings read as each agent reads the file: a reference it substitutes is none, a
// form it does not substitute is a literal.
TEST(Credentials, ConnectionStringsByAgent) {
  using enum CredentialAgent;
  struct Case {
    const char* text;
    CredentialAgent agent;
    bool holds;
  };
  const Case cases[] = {
      {"https://u:$PW@h", telegraf, false},
      {"https://u:$PW@h", vector, false},
      {"https://u:$PW@h", logstash, true},
      {"https://u:$PW@h", beats, true},
      {"https://u:$PW@h", alloy, true},
      {"https://u:${PW}@h", logstash, false},
      {"https://u:${PW}@h", alloy, true},
      {"https://u:$$PW@h", telegraf, true},
      {"host=h password=$PGPASSWORD", telegraf, false},
      {"host=h password=$PGPASSWORD", logstash, true},
      {"Server=h;Password=${MSSQL_PW:-ms1};", telegraf, true},  // the default the agent falls back to
      {"Server=h;Password=${MSSQL_PW:ms1};", telegraf, true},  // no reference to Telegraf: kept as written
      {"Server=h;Password=${MSSQL_PW};", telegraf, false},
      {"Server=h;Password=Sup3r$ecret;", telegraf, true},  // the literal part around "$ecret"
      {"Server=h;Password=${MSSQL_PW:ms1};", logstash, true},
      {"curl -H 'Authorization: Bearer $TOKEN' https://h", vector, false},
      {"curl -H 'Authorization: Bearer $TOKEN' https://h", logstash, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection_string_holds_credential(c.text, c.agent), c.holds) << c.text << " " << static_cast<int>(c.agent);
  }
}

TEST(Credentials, WarningsForOptionsKeptInClear) {
  const core::Json options = core::parse_json(R"({
    "password": "hunter2",
    "token": "${TOKEN}",
    "api_key": "SECRET[vault.key]",
    "secret": "@{halvorn.secret.x}",
    "bearer_token": "",
    "passphrase": 5,
    "auth": {"user": "u", "password": "p"},
    "servers": [{"token": "t"}],
    "headers": {"Authorization": ["Bearer abc"]},
    "hmac": {"key": "k", "type": "sha256"},
    "urls": ["https://h", "https://u:p1@h", "https://u:p2@h"],
    "endpoint": "https://u:p@h",
    "template": "%{[@metadata][token]}",
    "license_key": "nr1",
    "tags": {"token": "public", "db": "postgres://u:p3@h/db"},
    "cipher": ["ENC[PKCS7,a]", "ENC[GPG,b]"],
    "default_token": "${T:-Sup3rS3cret}",
    "store_api_key": true
  })");
  std::vector<std::string> warnings;
  warn_clear_credentials(options, {CredentialAgent::vector, "sinks.new_relic", "vector.toml"}, "sinks.new_relic.out",
                         warnings);
  std::vector<std::string> expected;
  for (const char* place : {"auth.password", "cipher", "default_token", "endpoint", "headers.Authorization",
                            "hmac.key", "license_key", "passphrase", "password", "servers.token", "tags.db", "urls"}) {
    const std::string attribute = std::string("sinks.new_relic.out.") + place;
    expected.push_back(place == std::string("cipher") ? encrypted_value_warning("vector.toml", attribute)
                                                      : credential_in_clear_warning("vector.toml", attribute));
  }
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(encrypted_value_warning("f.yaml", "outputs.x.token"),
            "f.yaml: outputs.x.token is encrypted with hiera-eyaml (ENC[...]); the import does not decrypt it, and "
            "the agent would receive the ciphertext as the value: keep the value in a secret instead");

  // A table whose names are the user's own: only the values count.
  const core::Json tags = core::parse_json(R"({"password": "pw", "token": {"url": "http://u:p@h"}})");
  warnings.clear();
  warn_clear_credentials(tags, {CredentialAgent::telegraf, "global_tags", "t.conf"}, "tags", warnings,
                         OptionKind::names);
  EXPECT_EQ(warnings, std::vector<std::string>{credential_in_clear_warning("t.conf", "tags.token.url")});
  warnings.clear();
  warn_clear_credentials(tags, {CredentialAgent::telegraf, "global_tags", "t.conf"}, "tags", warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{credential_in_clear_warning("t.conf", "tags.password"),
                                                credential_in_clear_warning("t.conf", "tags.token")}));
  EXPECT_EQ(credential_in_clear_warning("a.conf", "outputs.http.password"),
            "a.conf: outputs.http.password holds a credential in clear; keep it in a secret instead");
}

}  // namespace
}  // namespace hv::spec

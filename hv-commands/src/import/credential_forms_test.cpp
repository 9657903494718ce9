// The forms a credential takes inside a value, and the ordinary settings that only look like
// credentials, through every importer: warned where the layer keeps options as they stand,
// moved into a Secret by the Filebeat importer, or kept with no word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hv/alloy/import.hpp"
#include "hv/elastic/import.hpp"
#include "hv/lscl/logstash_import.hpp"
#include "hv/lscl/vector_import.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/telegraf/hiera.hpp"
#include "hv/telegraf/telegraf_import.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd::imports {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<spec::ImportedFile>;
using Texts = std::vector<std::string>;
using testing::put;
using testing::TempDir;

struct Importer {
  std::function<Files(const fs::path&)> run;
};

const spec::ImportOptions kOptions;
const Importer kTelegraf{[](const fs::path& dir) { return telegraf::import_telegraf(dir, kOptions); }};
const Importer kHiera{[](const fs::path& dir) { return telegraf::import_hiera(dir, {}).files; }};
const Importer kVector{[](const fs::path& dir) { return lscl::import_vector(dir / "vector.yaml", kOptions); }};
const Importer kLogstash{[](const fs::path& dir) { return lscl::import_logstash(dir, kOptions, false); }};
const Importer kAlloy{[](const fs::path& dir) { return Files{alloy::import_alloy("main.alloy", kOptions, dir)}; }};
const Importer kBeats{[](const fs::path& dir) {
  return Files{elastic::import_elastic(elastic::Beat::filebeat, dir, kOptions)};
}};
const std::string kHieraYaml = "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n";
const std::string kStdin = "sources: {in: {type: stdin}}\n";
const std::string kPem = "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\\n-----END PRIVATE KEY-----\\n";

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // below the source folder
  const Importer& importer;
  std::string text;    // the value's text in the imported files when kept; when warned, none of
                       // the warnings holds it
  std::string warned;  // "{file}: {place}" of the credential warning, or empty
  std::string secret;  // the Secret it becomes, or empty
};

struct Imported {
  Texts warnings;
  Texts secrets;
  std::string texts;
};

Imported import(const Case& c) {
  TempDir dir;
  for (const auto& [name, text] : c.files) put(dir.path() / name, text);
  Imported out;
  for (const spec::ImportedFile& f : c.importer.run(dir.path())) {
    out.warnings.insert(out.warnings.end(), f.warnings.begin(), f.warnings.end());
    out.secrets.insert(out.secrets.end(), f.secrets.begin(), f.secrets.end());
    out.texts += f.text;
    for (const auto& [path, text] : f.files) out.texts += text;
  }
  return out;
}

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const Imported got = import(c);
  if (!c.secret.empty()) {
    EXPECT_EQ(got.secrets, Texts{c.secret});
    EXPECT_EQ(got.texts.find(c.text), std::string::npos) << got.texts;
    return;
  }
  EXPECT_EQ(got.secrets, Texts{});
  if (c.warned.empty()) {
    for (const std::string& w : got.warnings) EXPECT_EQ(w.find("credential"), std::string::npos) << w;
    EXPECT_NE(got.texts.find(c.text), std::string::npos) << got.texts;
    return;
  }
  const std::size_t colon = c.warned.find(": ");
  const std::string expected = spec::credential_in_clear_warning(c.warned.substr(0, colon), c.warned.substr(colon + 2));
  EXPECT_NE(std::find(got.warnings.begin(), got.warnings.end(), expected), got.warnings.end())
      << ::testing::PrintToString(got.warnings);
  // The value itself is never echoed.
  for (const std::string& w : got.warnings) {
    if (!c.text.empty()) EXPECT_EQ(w.find(c.text), std::string::npos) << w;
  }
}

// Inline private keys, JSON bodies, YAML configurations, ipmi's USER:PASS@lan(host), headers
// and passwords on command lines, plural spellings, credentials written as numbers, the default
// of an environment reference, keys in base64 that begin with "/", and the credentials the
// agents document but do not type.
TEST(ImportCredentialForms, DocumentedFormsAreCredentials) {
  const Case cases[] = {
      {"telegraf cookie_auth_body",
       {{"t.conf", "[[inputs.http]]\nurls = [\"https://x\"]\ncookie_auth_url = \"https://x/login\"\n"
                   "cookie_auth_body = '{\"username\": \"u\", \"password\": \"tf1\"}'\n"}},
       kTelegraf, "tf1", "t.conf: inputs.http.cookie_auth_body.password", ""},
      {"telegraf ipmi servers",
       {{"t.conf", "[[inputs.ipmi_sensor]]\nservers = [\"USERID:tf2@lan(192.168.1.1)\"]\n"}},
       kTelegraf, "", "t.conf: inputs.ipmi_sensor.servers", ""},
      {"telegraf token as a number",
       {{"t.conf", "[[outputs.influxdb_v2]]\nurls = [\"https://x\"]\ntoken = 48151623420\n"}},
       kTelegraf, "", "t.conf: outputs.influxdb_v2.token", ""},
      {"hiera ipmi servers",
       {{"hiera.yaml", kHieraYaml},
        {"data/common.yaml", "telegraf::inputs:\n  ipmi_sensor:\n    servers: [\"ADMIN:hi1@lanplus(10.0.0.9)\"]\n"}},
       kHiera, "", "data/common.yaml: inputs.ipmi_sensor.servers", ""},
      {"logstash password as a number",
       {{"p.conf", "output { elasticsearch { hosts => [\"https://es\"] user => \"u\" password => 48151623420 } }\n"}},
       kLogstash, "", "p.conf: output.elasticsearch.elasticsearch.password", ""},
      {"vector splunk_hec valid_tokens",
       {{"vector.yaml", "sources: {hec: {type: splunk_hec, valid_tokens: [vc1, vc2]}}\n"
                        "sinks: {out: {type: console, inputs: [hec], encoding: {codec: json}}}\n"}},
       kVector, "", "vector.yaml: sources.splunk_hec.hec.valid_tokens", ""},
      {"vector license_key as a number",
       {{"vector.yaml", kStdin + "sinks: {out: {type: new_relic, inputs: [in], account_id: \"1\", api: events, "
                                 "license_key: 48151623420}}\n"}},
       kVector, "", "vector.yaml: sinks.new_relic.out.license_key", ""},
      {"alloy password as a number",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://h/api/v1/write\"\n"
                       "    basic_auth {\n      username = \"u\"\n      password = 48151623420\n    }\n  }\n}\n"}},
       kAlloy, "", "main.alloy: prometheus.remote_write.x.endpoint.basic_auth.password", ""},
      {"alloy PEM in an attribute",
       {{"main.alloy", "otelcol.exporter.otlp \"x\" {\n  client {\n    endpoint = \"h:4317\"\n    tls {\n"
                       "      key_pem = \"" + kPem + "\"\n    }\n  }\n}\n"}},
       kAlloy, "", "main.alloy: otelcol.exporter.otlp.x.client.tls.key_pem", ""},
      {"filebeat basic password as a number",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    auth.basic: {user: u, password: 48151623420}\n"}},
       kBeats, "48151623420", "", "imported_filebeat_api_auth_basic_password"},
      {"filebeat password as a YAML boolean",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    auth.basic: {user: u, password: yes}\n"}},
       kBeats, "password = true", "", "imported_filebeat_api_auth_basic_password"},
      {"filebeat ssl.key inline",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  ssl.certificate: /etc/pki/client.crt\n"
                         "  ssl.key: \"" + kPem + "\"\nfilebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "", "imported_filebeat_ssl_key"},
      {"filebeat okta jwk_json",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    auth.oauth2:\n      provider: okta\n      client.id: cid\n"
                         "      okta.jwk_json: '{\"kty\": \"RSA\", \"n\": \"0vx7\", \"e\": \"AQAB\", \"d\": \"fb1\"}'\n"}},
       kBeats, "fb1", "", "imported_filebeat_api_auth_oauth2_okta_jwk_json"},
      {"filebeat okta jwk_pem",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    auth.oauth2:\n      provider: okta\n      client.id: cid\n"
                         "      okta.jwk_pem: \"" + kPem + "\"\n"}},
       kBeats, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "", "imported_filebeat_api_auth_oauth2_okta_jwk_pem"},
      {"filebeat google jwt_json",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    auth.oauth2:\n      provider: google\n"
                         "      google.jwt_json: '{\"type\": \"service_account\", \"private_key\": \"" + kPem +
                             "\"}'\n"}},
       kBeats, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "", "imported_filebeat_api_auth_oauth2_google_jwt_json"},
      {"telegraf token default",
       {{"t.conf", "[[outputs.influxdb_v2]]\nurls = [\"https://x\"]\ntoken = \"${INFLUX_TOKEN:-Sup3rS3cret}\"\n"}},
       kTelegraf, "", "t.conf: outputs.influxdb_v2.token", ""},
      {"vector token default",
       {{"vector.yaml", kStdin + "sinks: {out: {type: influxdb_metrics, inputs: [in], endpoint: \"https://x\", "
                                 "org: o, bucket: b, token: \"${INFLUX_TOKEN:-Sup3rS3cret}\"}}\n"}},
       kVector, "", "vector.yaml: sinks.influxdb_metrics.out.token", ""},
      {"logstash password default",
       {{"p.conf", "output { elasticsearch { hosts => [\"https://es\"] user => \"u\" "
                   "password => \"${ES_PWD:Sup3rS3cret}\" } }\n"}},
       kLogstash, "", "p.conf: output.elasticsearch.elasticsearch.password", ""},
      {"filebeat output password default",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  password: \"${ES_PWD:Sup3rS3cret}\"\n"
                         "filebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "Sup3rS3cret", "", "imported_filebeat_password"},
      {"alloy blackbox config as YAML",
       {{"main.alloy", "prometheus.exporter.blackbox \"x\" {\n  config = \"modules:\\n  http_2xx:\\n    prober: http"
                       "\\n    http:\\n      basic_auth:\\n        username: u\\n        password: bb1\\n\"\n"
                       "  target {\n    name = \"t\"\n    address = \"https://h\"\n"
                       "    module = \"http_2xx\"\n  }\n}\n"}},
       kAlloy, "bb1", "main.alloy: prometheus.exporter.blackbox.x.config.modules.http_2xx.http.basic_auth.password", ""},
      {"alloy snmp config as YAML",
       {{"main.alloy", "prometheus.exporter.snmp \"x\" {\n  config = \"auths:\\n  v3:\\n    version: 3\\n"
                       "    username: u\\n    password: sn1\\n\"\n"
                       "  target \"t\" {\n    address = \"10.0.0.1\"\n  }\n}\n"}},
       kAlloy, "sn1", "main.alloy: prometheus.exporter.snmp.x.config.auths.v3.password", ""},
      {"telegraf exec header",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"curl -s -H 'Authorization: Bearer ex1' https://api/metrics\"]\n"
                   "data_format = \"json\"\n"}},
       kTelegraf, "", "t.conf: inputs.exec.commands", ""},
      {"telegraf exec --password=",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"mysqladmin --user=telegraf --password=ex2 extended-status\"]\n"
                   "data_format = \"influx\"\n"}},
       kTelegraf, "", "t.conf: inputs.exec.commands", ""},
      {"telegraf openweathermap app_id",
       {{"t.conf", "[[inputs.openweathermap]]\napp_id = \"0123456789abcdef0123456789abcdef\"\n"
                   "city_id = [\"2988507\"]\n"}},
       kTelegraf, "", "t.conf: inputs.openweathermap.app_id", ""},
      {"telegraf base64 key that begins with a slash",
       {{"t.conf", "[[outputs.cloudwatch]]\nregion = \"us-east-1\"\naccess_key = \"AKIAIOSFODNN7EXAMPLE\"\n"
                   "secret_key = \"/K7MDENG/bPxRfiCYEXAMPLEKEY01abcd\"\n"}},
       kTelegraf, "", "t.conf: outputs.cloudwatch.secret_key", ""},
      {"logstash cipher key",
       {{"p.conf", "filter { cipher { algorithm => \"aes-256-cbc\" mode => \"encrypt\" "
                   "key => \"lc1-0123456789abcdef0123456789ab\" } }\n"}},
       kLogstash, "", "p.conf: filter.cipher.cipher.key", ""},
      {"logstash meetup meetupkey",
       {{"p.conf", "input { meetup { meetupkey => \"lm1\" urlname => \"x\" interval => 60 } }\n"}},
       kLogstash, "", "p.conf: input.meetup.meetup.meetupkey", ""},
      {"vector nats nkey seed",
       {{"vector.yaml", kStdin + "sinks: {out: {type: nats, inputs: [in], url: \"nats://n:4222\", subject: s, "
                                 "encoding: {codec: json}, auth: {strategy: nkey, nkey: "
                                 "{nkey: UDXU4RCSJNZOIQHZNWXHXORDPRTGNJAHAHFRGZNEEJCPQTT2M7NLCNF4, "
                                 "seed: SUANQDPB2RUOE4ETUA}}}}\n"}},
       kVector, "", "vector.yaml: sinks.nats.out.auth.nkey.seed", ""},
      // Forms the agent does not substitute are the text as written: Telegraf's "$$" is "$",
      // Logstash and the Beats substitute "${VAR}" alone, Alloy nothing inside a text.
      {"telegraf escaped reference",
       {{"t.conf", "[[outputs.influxdb_v2]]\nurls = [\"https://x\"]\ntoken = \"$$INFLUX_TOKEN\"\n"}},
       kTelegraf, "INFLUX_TOKEN", "t.conf: outputs.influxdb_v2.token", ""},
      {"logstash braceless reference",
       {{"p.conf", "output { elasticsearch { hosts => [\"https://es\"] user => \"u\" password => \"$ES_PWD\" } }\n"}},
       kLogstash, "ES_PWD", "p.conf: output.elasticsearch.elasticsearch.password", ""},
      {"filebeat braceless reference",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  password: $ES_PWD\n"
                         "filebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "$ES_PWD", "", "imported_filebeat_password"},
      {"alloy braced text",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://h/api/v1/write\"\n"
                       "    basic_auth {\n      username = \"u\"\n      password = \"${PUSH_PASSWORD}\"\n    }\n  }\n}\n"}},
       kAlloy, "PUSH_PASSWORD", "main.alloy: prometheus.remote_write.x.endpoint.basic_auth.password", ""},
      {"logstash connection string with a braceless reference",
       {{"p.conf", "input { jdbc { jdbc_connection_string => \"jdbc:postgresql://db/app?user=u&password=$PG_PW\" "
                   "jdbc_driver_class => \"org.postgresql.Driver\" statement => \"select 1\" } }\n"}},
       kLogstash, "PG_PW", "p.conf: input.jdbc.jdbc.jdbc_connection_string", ""},
      // Literal defaults of an expression, in a credential option or a connection string.
      {"alloy coalesce default",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://h/api/v1/write\"\n"
                       "    basic_auth {\n      username = \"u\"\n"
                       "      password = coalesce(sys.env(\"PUSH_PASSWORD\"), \"Sup3rS3cret\")\n    }\n  }\n}\n"}},
       kAlloy, "Sup3rS3cret", "main.alloy: prometheus.remote_write.x.endpoint.basic_auth.password", ""},
      {"alloy nested coalesce default in a header",
       {{"main.alloy", "otelcol.exporter.otlp \"x\" {\n  client {\n    endpoint = \"h:4317\"\n"
                       "    headers = {\n      \"X-Api-Key\" = coalesce(sys.env(\"HC\"), coalesce(sys.env(\"HC2\"), "
                       "\"hcd3fault\")),\n    }\n  }\n}\n"}},
       kAlloy, "hcd3fault", "main.alloy: otelcol.exporter.otlp.x.client.headers.X-Api-Key", ""},
      {"telegraf connection string default",
       {{"t.conf", "[[inputs.sqlserver]]\nservers = [\"Server=db;User Id=u;Password=${MSSQL_PW:-ms1};\"]\n"}},
       kTelegraf, "ms1", "t.conf: inputs.sqlserver.servers", ""},
      // Configurations given as text, in flow style on one line, their SNMP communities too.
      {"alloy blackbox config in flow style",
       {{"main.alloy", "prometheus.exporter.blackbox \"x\" {\n  config = \"{ modules: { http_auth: { prober: http, "
                       "http: { basic_auth: { username: u, password: bf1 } } } } }\"\n"
                       "  target {\n    name = \"t\"\n    address = \"https://h\"\n    module = \"http_auth\"\n  }\n}\n"}},
       kAlloy, "bf1", "main.alloy: prometheus.exporter.blackbox.x.config.modules.http_auth.http.basic_auth.password",
       ""},
      {"alloy snmp community",
       {{"main.alloy", "prometheus.exporter.snmp \"x\" {\n  config = \"auths:\\n  public_v2:\\n    community: sc1\\n"
                       "    version: 2\\n\"\n  target \"t\" {\n    address = \"10.0.0.1\"\n    auth = \"public_v2\"\n  }\n}\n"}},
       kAlloy, "sc1", "main.alloy: prometheus.exporter.snmp.x.config.auths.public_v2.community", ""},
      {"alloy snmp community in flow style",
       {{"main.alloy", "prometheus.exporter.snmp \"x\" {\n  config = \"{auths: {v2: {community: sf1, version: 2}}}\"\n"
                       "  target \"t\" {\n    address = \"10.0.0.1\"\n  }\n}\n"}},
       kAlloy, "sf1", "main.alloy: prometheus.exporter.snmp.x.config.auths.v2.community", ""},
      // Headers by the header rule, in maps the agent declares a secret or not: by name, or by a
      // value of a credential's shape under any name.
      {"telegraf http output header",
       {{"t.conf", "[[outputs.http]]\nurl = \"https://x\"\n[outputs.http.headers]\nX-Tenant = \"Token ht1\"\n"}},
       kTelegraf, "ht1", "t.conf: outputs.http.headers.X-Tenant", ""},
      {"telegraf prometheus honeycomb header, by its value's shape",
       {{"t.conf", "[[inputs.prometheus]]\nurls = [\"https://x\"]\n[inputs.prometheus.http_headers]\n"
                   "X-Honeycomb-Team = \"hcaik_01hq3xyzAB7cdEfGh8ijKLmn9opQ\"\n"}},
       kTelegraf, "hcaik_01hq3xyzAB7cdEfGh8ijKLmn9opQ", "t.conf: inputs.prometheus.http_headers.X-Honeycomb-Team", ""},
      {"hiera http output header",
       {{"hiera.yaml", kHieraYaml},
        {"data/common.yaml", "telegraf::outputs:\n  http:\n    url: https://x\n    headers:\n      X-Tenant: Bearer hh1\n"}},
       kHiera, "hh1", "data/common.yaml: outputs.http.headers.X-Tenant", ""},
      {"logstash subscription key header",
       {{"p.conf", "output { http { url => \"https://x\" http_method => \"post\" "
                   "headers => { \"Ocp-Apim-Subscription-Key\" => \"lh1\" } } }\n"}},
       kLogstash, "lh1", "p.conf: output.http.http.headers.Ocp-Apim-Subscription-Key", ""},
      {"vector api key header",
       {{"vector.yaml", kStdin + "sinks: {out: {type: http, inputs: [in], uri: \"https://x\", encoding: {codec: json}, "
                                 "request: {headers: {X-Api-Key: vh1}}}}\n"}},
       kVector, "vh1", "vector.yaml: sinks.http.out.request.headers.X-Api-Key", ""},
      {"alloy access key header",
       {{"main.alloy", "otelcol.exporter.otlp \"x\" {\n  client {\n    endpoint = \"h:4317\"\n"
                       "    headers = {\n      \"AccessKey\" = \"ah1\",\n    }\n  }\n}\n"}},
       kAlloy, "ah1", "main.alloy: otelcol.exporter.otlp.x.client.headers.AccessKey", ""},
      {"alloy list element built around a variable",
       {{"main.alloy", "prometheus.exporter.postgres \"x\" {\n  data_source_names = [\"postgresql://exporter:al1@\" + "
                       "sys.env(\"PG_HOST\")]\n}\n"}},
       kAlloy, "al1", "main.alloy: prometheus.exporter.postgres.x.data_source_names", ""},
      {"alloy list element built by string.format",
       {{"main.alloy", "prometheus.exporter.postgres \"x\" {\n  data_source_names = [string.format("
                       "\"postgresql://exporter:al2@%s:5432/postgres\", sys.env(\"PG_HOST\"))]\n}\n"}},
       kAlloy, "al2", "main.alloy: prometheus.exporter.postgres.x.data_source_names", ""},
      {"filebeat cookie header",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  headers:\n    Cookie: fh1\n"
                         "filebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "fh1", "", "imported_filebeat_headers_cookie"},
      // Command lines of exec-like plugins.
      {"telegraf exec curl -u",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"curl -s -u telegraf:ex3 https://api/metrics\"]\n"
                   "data_format = \"json\"\n"}},
       kTelegraf, "ex3", "t.conf: inputs.exec.commands", ""},
      {"telegraf exec mysqladmin -p",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"/usr/bin/mysqladmin -uroot -pex4 extended-status\"]\n"
                   "data_format = \"influx\"\n"}},
       kTelegraf, "ex4", "t.conf: inputs.exec.commands", ""},
      {"telegraf exec redis-cli -a",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"redis-cli -a ex5 info\"]\ndata_format = \"influx\"\n"}},
       kTelegraf, "ex5", "t.conf: inputs.exec.commands", ""},
      {"telegraf exec --password with a space",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"/opt/check --password ex6\"]\ndata_format = \"influx\"\n"}},
       kTelegraf, "ex6", "t.conf: inputs.exec.commands", ""},
      {"telegraf exec sh -c PGPASSWORD",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"sh -c 'PGPASSWORD=ex7 psql -h db -tAc \\\"select 1\\\"'\"]\n"
                   "data_format = \"value\"\n"}},
       kTelegraf, "ex7", "t.conf: inputs.exec.commands", ""},
      {"telegraf execd words",
       {{"t.conf", "[[inputs.execd]]\ncommand = [\"redis-cli\", \"-a\", \"ed1\", \"info\"]\ndata_format = \"influx\"\n"}},
       kTelegraf, "ed1", "t.conf: inputs.execd.command", ""},
      {"hiera exec",
       {{"hiera.yaml", kHieraYaml},
        {"data/common.yaml", "telegraf::inputs:\n  exec:\n    commands: [\"mysqladmin -phx1 status\"]\n"
                             "    data_format: influx\n"}},
       kHiera, "hx1", "data/common.yaml: inputs.exec.commands", ""},
      {"logstash exec",
       {{"p.conf", "input { exec { command => \"mysqladmin -uroot -plx1 status\" interval => 60 } }\n"}},
       kLogstash, "lx1", "p.conf: input.exec.exec.command", ""},
      {"vector exec",
       {{"vector.yaml", "sources: {in: {type: exec, mode: scheduled, command: [sh, -c, \"PGPASSWORD=vx1 psql -c 'select 1'\"]}}\n"
                        "sinks: {out: {type: console, inputs: [in], encoding: {codec: json}}}\n"}},
       kVector, "vx1", "vector.yaml: sources.exec.in.command", ""},
      {"filebeat ssl.key as a plain word",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  ssl.certificate: /etc/pki/client.crt\n"
                         "  ssl.key: fbk3y\nfilebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "fbk3y", "", "imported_filebeat_ssl_key"},
  };
  for (const Case& c : cases) check(c);
}

// Paths to files, names the user chose, patterns and replacements, and literal cursor values
// stay as they are, with no warning and no Secret.
TEST(ImportCredentialForms, OrdinarySettingsStaySettings) {
  const Case cases[] = {
      {"telegraf nats credentials file",
       {{"t.conf", "[[outputs.nats]]\nservers = [\"nats://localhost:4222\"]\nsubject = \"m\"\n"
                   "credentials = \"/etc/telegraf/nats.creds\"\n"}},
       kTelegraf, "/etc/telegraf/nats.creds", "", ""},
      {"telegraf opcua private_key file",
       {{"t.conf", "[[inputs.opcua]]\nendpoint = \"opc.tcp://localhost:4840\"\ncertificate = \"/etc/telegraf/cert.pem\"\n"
                   "private_key = \"/etc/telegraf/key.pem\"\n"}},
       kTelegraf, "/etc/telegraf/key.pem", "", ""},
      {"telegraf dcos service account key file",
       {{"t.conf", "[[inputs.dcos]]\ncluster_url = \"https://dcos-master\"\nservice_account_id = \"telegraf\"\n"
                   "service_account_private_key = \"/etc/telegraf/telegraf-sa-key.pem\"\n"}},
       kTelegraf, "/etc/telegraf/telegraf-sa-key.pem", "", ""},
      {"telegraf defaults field names",
       {{"t.conf", "[[processors.defaults]]\n[processors.defaults.fields]\npassword = \"tg-unset\"\n"}},
       kTelegraf, "tg-unset", "", ""},
      {"telegraf http_header_tags",
       {{"t.conf", "[[inputs.http_listener_v2]]\nservice_address = \":8080\"\n"
                   "[inputs.http_listener_v2.http_header_tags]\nAuthorization = \"tg-auth-tag\"\n"}},
       kTelegraf, "tg-auth-tag", "", ""},
      {"telegraf regex redaction",
       {{"t.conf", "[[processors.regex]]\n[[processors.regex.fields]]\nkey = \"message\"\n"
                   "pattern = 'password=[^ ]+'\nreplacement = \"password=tg-redacted\"\n"}},
       kTelegraf, "password=tg-redacted", "", ""},
      {"hiera nats credentials file",
       {{"hiera.yaml", kHieraYaml},
        {"data/common.yaml", "telegraf::outputs:\n  nats:\n    servers: [\"nats://n:4222\"]\n    subject: m\n"
                             "    credentials: /etc/telegraf/hi-nats.creds\n"}},
       kHiera, "/etc/telegraf/hi-nats.creds", "", ""},
      {"logstash mutate gsub",
       {{"p.conf", "filter { mutate { gsub => [\"message\", \"password=[^ ]+\", \"password=ls-redacted\"] } }\n"}},
       kLogstash, "password=ls-redacted", "", ""},
      {"vector http_client sync token",
       {{"vector.yaml", "sources: {in: {type: http_client, endpoint: \"https://x\", query: {sync_token: [vc-cursor]}}}\n"
                        "sinks: {out: {type: console, inputs: [in], encoding: {codec: json}}}\n"}},
       kVector, "vc-cursor", "", ""},
      {"alloy stage.replace",
       {{"main.alloy", "loki.process \"x\" {\n  forward_to = []\n  stage.replace {\n"
                       "    expression = \"password=([^ ]+)\"\n    replace = \"al-redacted\"\n  }\n}\n"}},
       kAlloy, "password=([^ ]+)", "", ""},
      {"filebeat replace processor",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: tcp\n    id: in\n    processors:\n      - replace:\n"
                         "          fields:\n            - {field: message, pattern: 'password=[^ ]+', "
                         "replacement: 'password=fb-redacted'}\n"}},
       kBeats, "password=fb-redacted", "", ""},
      {"filebeat ssl.key file",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  ssl.certificate: /etc/pki/client.crt\n"
                         "  ssl.key: /etc/pki/fb-client.key\nfilebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "/etc/pki/fb-client.key", "", ""},
      {"filebeat sync_token default",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    request.method: POST\n    request.transforms:\n"
                         "      - set: {target: body.sync_token, value: '[[.cursor.sync_token]]', default: fb-star}\n"}},
       kBeats, "fb-star", "", ""},
      {"filebeat deltatoken latest",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    request.transforms:\n      - set: {target: url.params.$deltatoken, value: latest}\n"}},
       kBeats, "latest", "", ""},
      {"filebeat sync_token cursor entry",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    cursor:\n      sync_token: {value: '[[.last_response.body.sync_token]]', default: fb-first}\n"}},
       kBeats, "fb-first", "", ""},
      // Paths as the agents read them, whatever their letters.
      {"telegraf mkcert key file",
       {{"t.conf", "[[inputs.opcua]]\nendpoint = \"opc.tcp://localhost:4840\"\ncertificate = \"localhost+2.pem\"\n"
                   "private_key = \"localhost+2-key.pem\"\n"}},
       kTelegraf, "localhost+2-key.pem", "", ""},
      {"telegraf key file in a folder named in capitals",
       {{"t.conf", "[[inputs.opcua]]\nendpoint = \"opc.tcp://localhost:4840\"\n"
                   "private_key = \"/etc/telegraf/OpcUaClientPrivateKey01\"\n"}},
       kTelegraf, "/etc/telegraf/OpcUaClientPrivateKey01", "", ""},
      {"telegraf nats credentials among the secrets",
       {{"t.conf", "[[outputs.nats]]\nservers = [\"nats://localhost:4222\"]\nsubject = \"m\"\n"
                   "credentials = \"/run/secrets/nats+telegraf.creds\"\n"}},
       kTelegraf, "/run/secrets/nats+telegraf.creds", "", ""},
      {"telegraf Windows key file",
       {{"t.conf", "[[inputs.opcua]]\nendpoint = \"opc.tcp://localhost:4840\"\n"
                   "private_key = 'C:\\Program Files (x86)\\Telegraf\\pki\\key.pem'\n"}},
       kTelegraf, "Program Files (x86)", "", ""},
      {"telegraf Windows credentials under ProgramData",
       {{"t.conf", "[[outputs.nats]]\nservers = [\"nats://localhost:4222\"]\nsubject = \"m\"\n"
                   "credentials = '%ProgramData%\\Telegraf\\nats.creds'\n"}},
       kTelegraf, "%ProgramData%", "", ""},
      {"telegraf key file of non-ASCII letters",
       {{"t.conf", "[[inputs.opcua]]\nendpoint = \"opc.tcp://localhost:4840\"\n"
                   "private_key = \"/etc/telegraf/schl\u00fcssel/cl\u00e9.pem\"\n"}},
       kTelegraf, "/etc/telegraf/schl\u00fcssel/cl\u00e9.pem", "", ""},
      {"filebeat ssl.key in a home folder",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  ssl.certificate: /etc/pki/client.crt\n"
                         "  ssl.key: /home/JohnSmith1985Admin/keys/client\nfilebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "/home/JohnSmith1985Admin/keys/client", "", ""},
      // References as each agent substitutes them, in every reader.
      {"telegraf braceless token",
       {{"t.conf", "[[outputs.influxdb_v2]]\nurls = [\"https://x\"]\ntoken = \"$INFLUX_TOKEN\"\n"}},
       kTelegraf, "$INFLUX_TOKEN", "", ""},
      {"telegraf braceless header value",
       {{"t.conf", "[[outputs.http]]\nurl = \"https://x\"\n[outputs.http.headers]\nAuthorization = \"Bearer $TOKEN\"\n"}},
       kTelegraf, "Bearer $TOKEN", "", ""},
      {"telegraf braceless connection string",
       {{"t.conf", "[[inputs.postgresql]]\naddress = \"host=db user=telegraf password=$PG_PW sslmode=disable\"\n"}},
       kTelegraf, "password=$PG_PW", "", ""},
      {"hiera braceless token",
       {{"hiera.yaml", kHieraYaml},
        {"data/common.yaml", "telegraf::outputs:\n  influxdb_v2:\n    urls: [\"https://x\"]\n    token: \"$INFLUX_TOKEN\"\n"}},
       kHiera, "$INFLUX_TOKEN", "", ""},
      {"vector braceless license key",
       {{"vector.yaml", kStdin + "sinks: {out: {type: new_relic, inputs: [in], account_id: \"1\", api: events, "
                                 "license_key: \"$NEW_RELIC_LICENSE_KEY\"}}\n"}},
       kVector, "$NEW_RELIC_LICENSE_KEY", "", ""},
      {"vector braceless header",
       {{"vector.yaml", kStdin + "sinks: {out: {type: http, inputs: [in], uri: \"https://x\", encoding: {codec: json}, "
                                 "request: {headers: {X-Honeycomb-Team: $HONEYCOMB_KEY}}}}\n"}},
       kVector, "$HONEYCOMB_KEY", "", ""},
      {"logstash braced header",
       {{"p.conf", "output { http { url => \"https://x\" http_method => \"post\" "
                   "headers => { \"X-Honeycomb-Team\" => \"${HONEYCOMB_KEY}\" } } }\n"}},
       kLogstash, "${HONEYCOMB_KEY}", "", ""},
      {"alloy sys.env",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://h/api/v1/write\"\n"
                       "    basic_auth {\n      username = \"u\"\n      password = sys.env(\"PUSH_PASSWORD\")\n"
                       "    }\n  }\n}\n"}},
       kAlloy, "PUSH_PASSWORD", "", ""},
      {"alloy coalesce of references",
       {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://h/api/v1/write\"\n"
                       "    basic_auth {\n      username = \"u\"\n"
                       "      password = coalesce(sys.env(\"A\"), sys.env(\"B\"), \"\")\n    }\n  }\n}\n"}},
       kAlloy, "coalesce(sys.env(", "", ""},
      {"telegraf exec with the shell's reference",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"mysqladmin -uroot -p$MYSQL_PW status\", \"redis-cli -a ${REDIS_PW} info\"]\n"
                   "data_format = \"influx\"\n"}},
       kTelegraf, "-p$MYSQL_PW", "", ""},
      {"logstash exec with a reference",
       {{"p.conf", "input { exec { command => \"sh -c 'PGPASSWORD=${PG_PW} psql -c \\\"select 1\\\"'\" interval => 60 } }\n"}},
       kLogstash, "PGPASSWORD=${PG_PW}", "", ""},
      {"telegraf exec with ordinary flags",
       {{"t.conf", "[[inputs.exec]]\ncommands = [\"docker run -u 1000:1000 img\", \"psql -p5432 --no-password db\"]\n"
                   "data_format = \"influx\"\n"}},
       kTelegraf, "-u 1000:1000", "", ""},
      {"alloy snmp config with a target's auth name only",
       {{"main.alloy", "prometheus.exporter.snmp \"x\" {\n  config = \"{auths: {v2: {version: 2}}}\"\n"
                       "  target \"t\" {\n    address = \"10.0.0.1\"\n    auth = \"v2\"\n  }\n}\n"}},
       kAlloy, "{auths: {v2: {version: 2}}}", "", ""},
      {"telegraf prometheus ordinary header",
       {{"t.conf", "[[inputs.prometheus]]\nurls = [\"https://x\"]\n[inputs.prometheus.http_headers]\n"
                   "X-Scope-OrgID = \"tenant-1\"\n"}},
       kTelegraf, "tenant-1", "", ""},
      // Absolute paths whatever their letters.
      {"telegraf key file in capitals",
       {{"t.conf", "[[inputs.opcua]]\nendpoint = \"opc.tcp://localhost:4840\"\n"
                   "private_key = \"/DATA/pki/OpcUaClientKey\"\n"}},
       kTelegraf, "/DATA/pki/OpcUaClientKey", "", ""},
      {"telegraf credentials in a folder of one word",
       {{"t.conf", "[[outputs.nats]]\nservers = [\"nats://localhost:4222\"]\nsubject = \"m\"\n"
                   "credentials = \"/mycustommibfolder\"\n"}},
       kTelegraf, "/mycustommibfolder", "", ""},
      {"filebeat ssl.key under ProgramData",
       {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  ssl.certificate: /etc/pki/client.crt\n"
                         "  ssl.key: /ProgramData/winlogbeat/Logs\nfilebeat.inputs: [{type: tcp, id: in}]\n"}},
       kBeats, "/ProgramData/winlogbeat/Logs", "", ""},
      // Switches, value names and redactions.
      {"vector datadog_agent store_api_key",
       {{"vector.yaml", "sources: {dd: {type: datadog_agent, address: \"0.0.0.0:8282\", store_api_key: true}}\n"
                        "sinks: {out: {type: console, inputs: [dd], encoding: {codec: json}}}\n"}},
       kVector, "store_api_key = true", "", ""},
      {"vector splunk_hec store_hec_token",
       {{"vector.yaml", "sources: {hec: {type: splunk_hec, store_hec_token: true}}\n"
                        "sinks: {out: {type: console, inputs: [hec], encoding: {codec: json}}}\n"}},
       kVector, "store_hec_token = true", "", ""},
      {"alloy local.file is_secret",
       {{"main.alloy", "local.file \"token\" {\n  filename = \"/var/run/secrets/token\"\n  is_secret = true\n}\n"}},
       kAlloy, "is_secret = true", "", ""},
      {"telegraf enum value mappings",
       {{"t.conf", "[[processors.enum]]\n[[processors.enum.mapping]]\nfield = \"status\"\n"
                   "[processors.enum.mapping.value_mappings]\npassword = 1\ntoken = 2\n"}},
       kTelegraf, "password = 1", "", ""},
      {"telegraf strings replace",
       {{"t.conf", "[[processors.strings]]\n[[processors.strings.replace]]\nfield = \"message\"\n"
                   "old = \"password=\"\nnew = \"password=tg-REDACTED\"\n"}},
       kTelegraf, "password=tg-REDACTED", "", ""},
      {"logstash mutate replace",
       {{"p.conf", "filter { mutate { replace => { \"message\" => \"password=ls-REDACTED\" } } }\n"}},
       kLogstash, "password=ls-REDACTED", "", ""},
      {"logstash masked password",
       {{"p.conf", "filter { mutate { add_field => { \"note\" => \"password=***\" } } }\n"}},
       kLogstash, "password=***", "", ""},
      {"filebeat starting_token",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    request.transforms:\n"
                         "      - set: {target: url.params.starting_token, value: fb-start}\n"}},
       kBeats, "fb-start", "", ""},
      {"filebeat pagination_token default",
       {{"filebeat.yml", "filebeat.inputs:\n  - type: httpjson\n    id: api\n    request.url: https://x\n"
                         "    response.pagination:\n      - set: {target: url.params.pagination_token, "
                         "value: '[[.last_response.body.next]]', default: fb-page}\n"}},
       kBeats, "fb-page", "", ""},
  };
  for (const Case& c : cases) check(c);
}

// Values encrypted with hiera-eyaml are ciphertext: not a credential in clear, but named with a
// warning of their own in every importer, since the agent would receive the ciphertext as the
// value; the Filebeat importer moves one in a credential option into a Secret like any value.
TEST(ImportCredentialForms, EyamlCiphertextHasItsOwnWarning) {
  const std::string cipher = "ENC[PKCS7,MIIBiQYJKoZIhvcNAQcDoIIBejCCAXYCAQAxggEhMIIBHQIBADAFMAACAQEw]";
  struct Ciphertext {
    Case c;
    Texts named;  // "{file}: {place}" of each ciphertext warning, in order
  };
  const Ciphertext cases[] = {
      {{"hiera",
        {{"hiera.yaml", kHieraYaml},
         {"data/common.yaml", "telegraf::outputs:\n  influxdb_v2:\n    urls: [\"https://x\"]\n"
                              "    token: " + cipher + "\n    http_headers:\n      X-Auth: >\n"
                              "        ENC[GPG,hQEMA0eFBwdcQj0xAQf/\n        Yk9Ij0cBMIDnpKlOL2uN]\n"}},
        kHiera, cipher, "", ""},
       {"data/common.yaml: outputs.influxdb_v2.http_headers.X-Auth", "data/common.yaml: outputs.influxdb_v2.token"}},
      {{"telegraf",
        {{"t.conf",
          "[[outputs.influxdb_v2]]\nurls = [\"https://x\", \"" + cipher + "\"]\ntoken = \"" + cipher + "\"\n"}},
        kTelegraf, cipher, "", ""},
       {"t.conf: outputs.influxdb_v2.token", "t.conf: outputs.influxdb_v2.urls"}},
      {{"vector",
        {{"vector.yaml", kStdin + "sinks: {out: {type: influxdb_metrics, inputs: [in], endpoint: \"https://x\", "
                                  "org: o, bucket: b, token: \"" + cipher + "\"}}\n"}},
        kVector, cipher, "", ""},
       {"vector.yaml: sinks.influxdb_metrics.out.token"}},
      {{"logstash",
        {{"p.conf", "output { elasticsearch { hosts => [\"https://es\"] password => \"" + cipher + "\" } }\n"}},
        kLogstash, cipher, "", ""},
       {"p.conf: output.elasticsearch.elasticsearch.password"}},
      {{"alloy",
        {{"main.alloy", "prometheus.remote_write \"x\" {\n  endpoint {\n    url = \"https://h/api/v1/write\"\n"
                        "    basic_auth {\n      username = \"u\"\n      password = \"" + cipher +
                            "\"\n    }\n  }\n}\n"}},
        kAlloy, cipher, "", ""},
       {"main.alloy: prometheus.remote_write.x.endpoint.basic_auth.password"}},
      {{"filebeat input host",
        {{"filebeat.yml", "filebeat.inputs: [{type: tcp, id: in, host: \"" + cipher + "\"}]\n"}},
        kBeats, cipher, "", ""},
       {"filebeat.yml: input in: host"}},
      {{"filebeat output password",
        {{"filebeat.yml", "output.elasticsearch:\n  hosts: [es]\n  password: \"" + cipher + "\"\n"
                          "filebeat.inputs: [{type: tcp, id: in}]\n"}},
        kBeats, cipher, "", "imported_filebeat_password"},
       {}},
  };
  for (const Ciphertext& e : cases) {
    SCOPED_TRACE(e.c.name);
    const Imported got = import(e.c);
    Texts expected;
    for (const std::string& named : e.named) {
      const std::size_t colon = named.rfind(": ");
      expected.push_back(spec::encrypted_value_warning(named.substr(0, colon), named.substr(colon + 2)));
    }
    Texts encrypted;
    for (const std::string& w : got.warnings) {
      if (w.find("hiera-eyaml") != std::string::npos) encrypted.push_back(w);
      EXPECT_EQ(w.find("holds a credential in clear"), std::string::npos) << w;
    }
    EXPECT_EQ(encrypted, expected);
    EXPECT_EQ(got.secrets, e.c.secret.empty() ? Texts{} : Texts{e.c.secret});
    EXPECT_EQ(got.texts.find(e.c.text) == std::string::npos, !e.c.secret.empty()) << got.texts;
  }
}

}  // namespace
}  // namespace hv::cmd::imports

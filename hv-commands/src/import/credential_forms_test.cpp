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
  std::string text;    // the value's text in the imported files when kept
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
}

// Inline private keys, JSON bodies, ipmi's USER:PASS@lan(host), plural spellings and
// credentials written as numbers.
TEST(ImportCredentialForms, DocumentedFormsAreCredentials) {
  const Case cases[] = {
      {"telegraf cookie_auth_body",
       {{"t.conf", "[[inputs.http]]\nurls = [\"https://x\"]\ncookie_auth_url = \"https://x/login\"\n"
                   "cookie_auth_body = '{\"username\": \"u\", \"password\": \"tf1\"}'\n"}},
       kTelegraf, "", "t.conf: inputs.http.cookie_auth_body", ""},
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
  };
  for (const Case& c : cases) check(c);
}

// Hiera eyaml values are ciphertext: not a credential in clear, but named with a warning of
// their own, since Telegraf would receive the ciphertext as the value.
TEST(ImportCredentialForms, HieraEyamlCiphertextHasItsOwnWarning) {
  const std::string cipher = "ENC[PKCS7,MIIBiQYJKoZIhvcNAQcDoIIBejCCAXYCAQAxggEhMIIBHQIBADAFMAACAQEw]";
  const Case c{"hiera eyaml",
               {{"hiera.yaml", kHieraYaml},
                {"data/common.yaml", "telegraf::outputs:\n  influxdb_v2:\n    urls: [\"https://x\"]\n"
                                     "    token: " + cipher + "\n    http_headers:\n      X-Auth: >\n"
                                     "        ENC[GPG,hQEMA0eFBwdcQj0xAQf/\n        Yk9Ij0cBMIDnpKlOL2uN]\n"}},
               kHiera, cipher, "", ""};
  check(c);
  const Imported got = import(c);
  EXPECT_EQ(got.warnings,
            (Texts{telegraf::hiera_ciphertext_warning("data/common.yaml", "telegraf::outputs.influxdb_v2.http_headers.X-Auth"),
                   telegraf::hiera_ciphertext_warning("data/common.yaml", "telegraf::outputs.influxdb_v2.token")}));
  EXPECT_EQ(telegraf::hiera_ciphertext_warning("f.yaml", "telegraf::outputs.x.token"),
            "f.yaml: telegraf::outputs.x.token is encrypted with hiera-eyaml (ENC[...]); the import does not decrypt "
            "it, and Telegraf would receive the ciphertext as the value: keep the value in a secret instead");
}

}  // namespace
}  // namespace hv::cmd::imports

// `import` run as the built program: literal cursor values stay in the layer, paths and
// patterns are no credentials, a credential written as a number is moved, Hiera eyaml
// ciphertext is named for what it is, and references, headers, commands and configurations
// given as text are read as the agent reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;

class ImportCredentialFormsE2e : public hv::test::WorkingCopyE2e {
 protected:
  void SetUp() override { write_working_copy(root()); }
};

// A Filebeat httpjson input that pages with a sync token and a delta token keeps both
// literal values (no empty Secret takes their place), while its password given as a number
// moves into a Secret; a redaction pattern and a key file stay as written.
TEST_F(ImportCredentialFormsE2e, CursorValuesStayInTheLayer) {
  put(src() / "fb" / "filebeat.yml",
      "filebeat.inputs:\n"
      "  - type: httpjson\n"
      "    id: api\n"
      "    request.url: https://graph.example.com/delta\n"
      "    request.method: POST\n"
      "    request.ssl.key: /etc/pki/client.key\n"
      "    request.transforms:\n"
      "      - set: {target: body.sync_token, value: '[[.cursor.sync_token]]', default: '*'}\n"
      "      - set: {target: url.params.$deltatoken, value: latest}\n"
      "    auth.basic: {user: reader, password: 48151623420}\n"
      "    processors:\n"
      "      - replace:\n"
      "          fields:\n"
      "            - {field: message, pattern: 'password=[^ ]+', replacement: 'password=***'}\n");
  const RunResult r = run({"import", "filebeat", (src() / "fb").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string secret = "imported_filebeat_api_auth_basic_password";
  EXPECT_EQ(r.out,
            "filebeat.yml \u2192 layers/imported/fb.toml (1 instance(s))\n"
            "  + secrets/" + secret + ".toml\n"
            "  warning: filebeat.yml: no output imported; attach a route to the layer\n"
            "  warning: filebeat.yml: input api: auth.basic.password (a value in the file) is now Secret " + secret +
            ": set its value\n");
  const std::string layer = get(root() / "layers" / "imported" / "fb.toml");
  for (const char* kept : {"default = \"*\"", "value = \"latest\"", "value = \"[[.cursor.sync_token]]\"",
                           "pattern = \"password=[^ ]+\"", "replacement = \"password=***\"", "\"/etc/pki/client.key\""}) {
    EXPECT_NE(layer.find(kept), std::string::npos) << kept << "\n" << layer;
  }
  EXPECT_EQ(layer.find("48151623420"), std::string::npos) << layer;
  EXPECT_EQ(run({"status"}, root()).out, "base r3\nA layers/imported/fb.toml\nA secrets/" + secret + ".toml\n");
}

// Hiera data encrypted with eyaml is ciphertext to Telegraf: a warning of its own, not "a
// credential in clear"; a key file beside it is no credential at all.
TEST_F(ImportCredentialFormsE2e, HieraEyamlIsNamedAsCiphertext) {
  put(src() / "puppet" / "hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n");
  put(src() / "puppet" / "data" / "common.yaml",
      "telegraf::outputs:\n"
      "  influxdb_v2:\n"
      "    urls: [\"https://influx:8086\"]\n"
      "    token: >\n"
      "      ENC[PKCS7,MIIBiQYJKoZIhvcNAQcDoIIBejCCAXYCAQAxggEhMIIBHQIBADAFMAACAQEw\n"
      "      DQYJKoZIhvcNAQEBBQAEggEAk]\n"
      "    tls_key: /etc/telegraf/client.key\n");
  const RunResult r = run({"import", "hiera", (src() / "puppet").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "data/common.yaml \u2192 layers/hiera/common/common.toml (1 instance(s))\n"
            "  warning: data/common.yaml: outputs.influxdb_v2.token is encrypted with hiera-eyaml "
            "(ENC[...]); the import does not decrypt it, and the agent would receive the ciphertext as the value: "
            "keep the value in a secret instead\n");
}

// Telegraf substitutes "$VAR" as well as "${VAR}": a token so written is kept elsewhere already
// and gets no word; a password on an exec command line, a header of the HTTP output whose value
// is a token and a key folder named in capitals are read as the agent reads them, the values
// never echoed.
TEST_F(ImportCredentialFormsE2e, TelegrafReadsReferencesHeadersAndCommands) {
  put(src() / "tg" / "telegraf.conf",
      "[[outputs.influxdb_v2]]\n"
      "urls = [\"https://influx:8086\"]\n"
      "token = \"$INFLUX_TOKEN\"\n"
      "[[outputs.http]]\n"
      "url = \"https://collector\"\n"
      "[outputs.http.headers]\n"
      "X-Tenant = \"Token te2e1\"\n"
      "[[inputs.exec]]\n"
      "commands = [\"redis-cli -a te2e2 info\", \"mysqladmin -p$MYSQL_PW status\"]\n"
      "data_format = \"influx\"\n"
      "[[inputs.opcua]]\n"
      "endpoint = \"opc.tcp://plc:4840\"\n"
      "private_key = \"/DATA/pki/OpcUaClientKey\"\n");
  const RunResult r = run({"import", "telegraf", (src() / "tg").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "telegraf.conf \u2192 layers/imported/telegraf.toml (4 instance(s))\n"
            "  warning: telegraf.conf: inputs.exec.commands holds a credential in clear; keep it in a secret instead\n"
            "  warning: telegraf.conf: outputs.http.headers.X-Tenant holds a credential in clear; keep it in a secret "
            "instead\n");
}

// Alloy's literal default behind sys.env, and the SNMP community of an exporter's configuration
// written on one line, are credentials in clear named by attribute and key.
TEST_F(ImportCredentialFormsE2e, AlloyReadsDefaultsAndConfigurationsAsText) {
  put(src() / "al" / "main.alloy",
      "prometheus.remote_write \"push\" {\n"
      "  endpoint {\n"
      "    url = \"https://mimir/api/v1/push\"\n"
      "    basic_auth {\n"
      "      username = \"u\"\n"
      "      password = coalesce(sys.env(\"PUSH_PASSWORD\"), \"ae2e1\")\n"
      "    }\n"
      "  }\n"
      "}\n"
      "prometheus.exporter.snmp \"net\" {\n"
      "  config = \"{auths: {public_v2: {community: ae2e2, version: 2}}}\"\n"
      "  target \"sw1\" {\n"
      "    address = \"10.0.0.1\"\n"
      "    auth = \"public_v2\"\n"
      "  }\n"
      "}\n");
  const RunResult r = run({"import", "alloy", (src() / "al").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "al.alloy \u2192 layers/imported/al.toml (2 instance(s))\n"
            "  warning: al.alloy: prometheus.remote_write.push.endpoint.basic_auth.password holds a credential in "
            "clear; keep it in a secret instead\n"
            "  warning: al.alloy: prometheus.exporter.snmp.net.config.auths.public_v2.community holds a credential in "
            "clear; keep it in a secret instead\n");
}

// The headers of Telegraf's remote-write recipe, in a map Telegraf types secret so that any
// header may come from a secret store, and Alloy's tenant header are no credentials: no word.
TEST_F(ImportCredentialFormsE2e, HeadersOfTheRemoteWriteRecipesAreQuiet) {
  put(src() / "tg" / "telegraf.conf",
      "[[outputs.http]]\n"
      "url = \"https://prometheus/api/v1/write\"\n"
      "data_format = \"prometheusremotewrite\"\n"
      "[outputs.http.headers]\n"
      "Content-Type = \"application/x-protobuf\"\n"
      "Content-Encoding = \"snappy\"\n"
      "X-Prometheus-Remote-Write-Version = \"0.1.0\"\n");
  const RunResult r = run({"import", "telegraf", (src() / "tg").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "telegraf.conf \u2192 layers/imported/telegraf.toml (1 instance(s))\n");

  put(src() / "al" / "main.alloy",
      "prometheus.remote_write \"mimir\" {\n"
      "  endpoint {\n"
      "    url = \"https://mimir/api/v1/push\"\n"
      "    http_headers = {\"X-Scope-OrgID\" = [\"tenant-1\"]}\n"
      "  }\n"
      "}\n");
  const RunResult a = run({"import", "alloy", (src() / "al").string()}, root());
  EXPECT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.out, "al.alloy \u2192 layers/imported/al.toml (1 instance(s))\n");
}

// A password passed to a program behind a wrapper (a client run in a container) is found by
// the program's own option and warned by the plugin and option, the value never echoed.
TEST_F(ImportCredentialFormsE2e, PasswordBehindAWrapperIsWarned) {
  put(src() / "tg" / "telegraf.conf",
      "[[inputs.exec]]\n"
      "commands = [\"docker exec -i mariadb mysql -uroot -pwe2e1 -e 'SHOW GLOBAL STATUS'\"]\n"
      "environment = [\"LANG=C\"]\n"
      "data_format = \"influx\"\n"
      "[[inputs.exec]]\n"
      "commands = [\"timeout 10 ipmitool -I lanplus -H bmc1 -U admin -E sdr\"]\n"
      "data_format = \"influx\"\n");
  const RunResult r = run({"import", "telegraf", (src() / "tg").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "telegraf.conf \u2192 layers/imported/telegraf.toml (2 instance(s))\n"
            "  warning: telegraf.conf: inputs.exec.commands holds a credential in clear; keep it in a secret instead\n");
}

// A password that mixes a literal with a reference keeps its literal part in clear, as each
// agent substitutes its file: Telegraf's and Vector's "$ecret" is a reference, "Sup3r" beside it
// is not; a value that is all references, or a scheme or user name before one, stays quiet.
TEST_F(ImportCredentialFormsE2e, ALiteralBesideAReferenceIsInClear) {
  put(src() / "tg" / "telegraf.conf",
      "[[outputs.influxdb_v2]]\n"
      "urls = [\"https://influx:8086\"]\n"
      "token = \"Sup3r$ecret\"\n"
      "[[outputs.http]]\n"
      "url = \"https://collector\"\n"
      "password = \"${HTTP_USER}:${HTTP_PASSWORD}\"\n"
      "[[inputs.mqtt_consumer]]\n"
      "servers = [\"tcp://broker:1883\"]\n"
      "password = \"${MQTT_PW:mq1}\"\n");
  put(src() / "vc" / "vector.toml",
      "[sources.in]\ntype = \"file\"\ninclude = [\"/var/log/*.log\"]\n"
      "[sinks.es]\ntype = \"elasticsearch\"\ninputs = [\"in\"]\nendpoints = [\"https://es:9200\"]\n"
      "auth.strategy = \"basic\"\nauth.user = \"vector\"\nauth.password = \"P@$sw0rd\"\n");
  put(src() / "al" / "main.alloy",
      "prometheus.remote_write \"push\" {\n"
      "  endpoint {\n"
      "    url = \"https://mimir/api/v1/push\"\n"
      "    bearer_token = \"tk_\" + sys.env(\"PUSH_TOKEN\")\n"
      "    headers = { \"Authorization\" = \"Bearer \" + sys.env(\"PUSH_TOKEN\") }\n"
      "  }\n"
      "}\n");
  RunResult r = run({"import", "telegraf", (src() / "tg").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "telegraf.conf \u2192 layers/imported/telegraf.toml (3 instance(s))\n"
            "  warning: telegraf.conf: inputs.mqtt_consumer.password holds a credential in clear; keep it in a secret "
            "instead\n"
            "  warning: telegraf.conf: outputs.influxdb_v2.token holds a credential in clear; keep it in a secret "
            "instead\n");
  r = run({"import", "vector", (src() / "vc" / "vector.toml").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "vector.toml \u2192 layers/imported/vector.toml (2 instance(s))\n"
            "  warning: vector.toml: sinks.elasticsearch.es.auth.password holds a credential in clear; keep it in a "
            "secret instead\n");
  r = run({"import", "alloy", (src() / "al").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "al.alloy \u2192 layers/imported/al.toml (1 instance(s))\n"
            "  warning: al.alloy: prometheus.remote_write.push.endpoint.bearer_token holds a credential in clear; keep "
            "it in a secret instead\n");
}

// No message shows a value: a Hiera "%{" without its end, an Alloy syntax error after a stray
// quote and a credential's number past what a layer holds are named by the key or the position,
// never by the password.
TEST_F(ImportCredentialFormsE2e, NoValueIsEchoedInAMessage) {
  put(src() / "puppet" / "hiera.yaml", "version: 5\nhierarchy:\n  - name: common\n    path: common.yaml\n");
  put(src() / "puppet" / "data" / "common.yaml",
      "telegraf::outputs:\n"
      "  influxdb:\n"
      "    urls: [\"http://influx:8086\"]\n"
      "    password: \"hp%{e2eSecret1\"\n");
  RunResult r = run({"import", "hiera", (src() / "puppet").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "data/common.yaml \u2192 layers/hiera/common/common.toml (1 instance(s))\n"
            "  warning: data/common.yaml: outputs.influxdb.password holds a credential in clear; keep it in a secret "
            "instead\n"
            "  warning: data/common.yaml: telegraf::outputs.influxdb.password: %{ at character 3 has no closing }; "
            "kept as written\n");
  put(src() / "al" / "main.alloy",
      "prometheus.remote_write \"push\" {\n"
      "  endpoint {\n"
      "    url = \"https://mimir/api/v1/push\"\n"
      "    headers = { \"X-Scope-OrgID\" = \"t1\", \"Authorization\" = \"Bearer \"e2eSecret2\" }\n"
      "  }\n"
      "}\n");
  r = run({"import", "alloy", (src() / "al").string()}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: al.alloy: 4:68: expected ,, got an identifier\n");
  put(src() / "ls" / "pipeline.conf",
      "input { stdin {} }\noutput { http { url => \"https://h\" password => 48151623420481516234208 } }\n");
  r = run({"import", "logstash", (src() / "ls" / "pipeline.conf").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "pipeline.conf \u2192 layers/imported/pipeline.toml (2 instance(s))\n"
            "  warning: pipeline.conf: output.http.http.password is a number out of range, which a layer cannot hold; "
            "not imported\n");
}

// The terms of a search sent to Elasticsearch are the user's data, whatever the field is called:
// a Filebeat input's request body and a Logstash query given as JSON text keep them with no word,
// while a credential beside the query is still found.
TEST_F(ImportCredentialFormsE2e, ASearchQueryIsNoCredential) {
  put(src() / "fb" / "filebeat.yml",
      "filebeat.inputs:\n"
      "  - type: httpjson\n"
      "    id: es\n"
      "    request.url: https://es:9200/logs/_search\n"
      "    request.method: POST\n"
      "    request.body:\n"
      "      query: {bool: {filter: [{term: {token: qe2e1}}]}}\n"
      "      size: 100\n");
  RunResult r = run({"import", "filebeat", (src() / "fb").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "filebeat.yml \u2192 layers/imported/fb.toml (1 instance(s))\n"
            "  warning: filebeat.yml: no output imported; attach a route to the layer\n");
  EXPECT_NE(get(root() / "layers" / "imported" / "fb.toml").find("token = \"qe2e1\""), std::string::npos);
  put(src() / "ls" / "pipeline.conf",
      "input {\n"
      "  elasticsearch {\n"
      "    hosts => [\"https://es:9200\"]\n"
      "    query => '{\"query\": {\"term\": {\"token\": \"qe2e2\"}}, \"password\": \"qe2e3\"}'\n"
      "  }\n"
      "}\n"
      "output { stdout {} }\n");
  r = run({"import", "logstash", (src() / "ls" / "pipeline.conf").string()}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "pipeline.conf \u2192 layers/imported/pipeline.toml (2 instance(s))\n"
            "  warning: pipeline.conf: input.elasticsearch.elasticsearch.query.password holds a credential in "
            "clear; keep it in a secret instead\n");
}

}  // namespace

// `import` run as the built program: literal cursor values stay in the layer, paths and
// patterns are no credentials, a credential written as a number is moved, and Hiera eyaml
// ciphertext is named for what it is.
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

}  // namespace

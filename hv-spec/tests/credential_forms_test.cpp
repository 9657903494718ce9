#include "hv/spec/credential_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/credentials.hpp"

namespace hv::spec {
namespace {

using Texts = std::vector<std::string>;

const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";

// A path is one by its form, whatever its letters; a key in base64 that begins with "/" (once
// in 64) is none, nor is a text with a private key in it.
TEST(CredentialForms, FilePaths) {
  const Texts paths = {"/etc/telegraf/nats.creds", "/var/run/secrets/kubernetes.io/serviceaccount/token",
                       "./certs/client.key", "../key.pem", "~/.ssh/id_ed25519", "C:\\ProgramData\\Telegraf\\k.pem",
                       "c:/keys/sa.json", "\\\\host\\share\\k.key", "file:///etc/k.pem", "certs/client.key",
                       "nats.creds", "dcos-sa-key.pem", "service-account.JSON",
                       // names of any letters and marks a file's name holds
                       "localhost+2-key.pem", "/home/ops/localhost+2-key.pem", "/opt/jdk-17.0.2+8/lib/security/cacerts",
                       "/run/secrets/nats+telegraf.creds", "/etc/ssl/DigiCertGlobalRootG2",
                       "/etc/ssl/DigiCertGlobalRootG2/client", "/etc/opcua/OpcUaClientPrivateKey01",
                       "/home/JohnSmith1985Admin/keys/client", "/Users/admin/Library/Keys/telegraf",
                       "/data2/keys/ClientKeyMaterial01", "/pa$$word",
                       "C:\\Program Files (x86)\\Telegraf\\pki\\key.pem", "%ProgramData%\\Telegraf\\nats.creds",
                       "\\Telegraf\\pki\\client", "%ProgramData%\\Telegraf\\pki\\client",
                       "%ProgramFiles(x86)%/Telegraf/key.pem", "..\\keys\\client.key", "${path.config}/certs/client",
                       "${KEY_DIR:-/etc/pki}/client", "$HOME/.ssh/id_rsa",
                       "/etc/telegraf/schlüssel/client.key", "C:\\Users\\Zoë\\telegraf.pem", "clé privée.pem"};
  const Texts others = {"", "hunter2", "p@ss/w0rd", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "/", "//host/x.pem",
                        "s3cret.#key", " /etc/k.pem", "https://host/k.pem", "key pem", kPem, "a.b", "ENC[PKCS7,abc]",
                        "%ProgramData%", "%VAR%secret", "C:", "\\s3cret", "${TOKEN}", "${TOKEN}/", "$${A}/x",
                        "$pw/x", "$1/x",
                        "/etc/k.pem\n", "/etc/a\tb.pem",
                        // a private key, whatever its beginning
                        "/etc/ssl/x-----BEGIN PRIVATE KEY-----abc", "C:\\k-----BEGIN RSA PRIVATE KEY-----\nMII",
                        // keys in base64 that happen to begin with "/"
                        "/K7MDENG/bPxRfiCY+EXAMPLEKEY", "/wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY2",
                        "/q2Ue0bV2Fo4ghT+uLg5aPqYG/ZqzWjIeXMmxIhqJjDQ=", "/9j4AAQSkZJRgABAQEASABIAAD",
                        "/abcdefghijklmnopqrstuv"};
  for (const std::string& text : paths) EXPECT_TRUE(is_file_path(text)) << text;
  for (const std::string& text : others) EXPECT_FALSE(is_file_path(text)) << text;
}

TEST(CredentialForms, InlinePrivateKeysAndJsonBodies) {
  const Texts keys = {kPem,
                      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----",
                      "-----BEGIN EC PRIVATE KEY-----\nMHc\n",
                      "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n",
                      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n",
                      "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQ\n",
                      R"({"kty": "RSA", "n": "0vx7", "e": "AQAB", "d": "X4cT"})",
                      R"({"kty": "oct", "k": "GawgguFyGrWKav7AX4VKUg"})",
                      R"({"kty": "RSA", "n": "-----BEGIN ", "e": "AQAB", "d": "X4cT"})"};
  const Texts public_parts = {"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----",
                              "-----BEGIN PUBLIC KEY-----\nMIIB\n", R"({"kty": "RSA", "n": "0vx7", "e": "AQAB"})",
                              "-----BEGIN PRIVATE", "/etc/pki/client/key.pem"};
  for (const std::string& text : keys) EXPECT_TRUE(holds_private_key(text)) << text;
  for (const std::string& text : public_parts) EXPECT_FALSE(holds_private_key(text)) << text;

  const Texts bodies = {R"({"username": "user", "password": "pa$$word", "authenticate": "me"})",
                        R"( {"auth": {"client_secret": "s"}} )", R"([{"api_key": 48151623420}])",
                        R"({"type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\nMII"})",
                        R"({"tokens": ["t1"]})"};
  const Texts other_bodies = {R"({"username": "user", "password": "${PW}"})", R"({"password": ""})",
                              R"({"remember_password": true, "user": "u"})", R"({"next_page_token": "abc"})",
                              R"({"password": "x")", "password", R"("password")", R"({"key": "k"})",
                              R"({"password_file": "/etc/pw"})", R"({"password": null})"};
  for (const std::string& text : bodies) EXPECT_TRUE(json_text_holds_credential(text)) << text;
  for (const std::string& text : other_bodies) EXPECT_FALSE(json_text_holds_credential(text)) << text;
  // Both are read wherever the connection strings are.
  EXPECT_TRUE(connection_string_holds_credential(kPem));
  EXPECT_TRUE(connection_string_holds_credential(bodies.front()));
}

TEST(CredentialForms, IpmiAndDsnWithoutADatabase) {
  const Texts with = {"USERID:PASSW0RD@lan(192.168.1.1)", "root:pw@lanplus(10.0.0.2:623)", "u:p@tcp(db:3306)",
                      "u:p@tcp(db:3306)/app"};
  const Texts without = {"USERID@lan(192.168.1.1)", "USERID:${PW}@lan(192.168.1.1)", "u:p@host", "a:b@c(d",
                         "u:p@lan 1(h)", "user@example.com", "u:@lan(h)"};
  for (const std::string& text : with) EXPECT_TRUE(connection_string_holds_credential(text)) << text;
  for (const std::string& text : without) EXPECT_FALSE(connection_string_holds_credential(text)) << text;
}

// Plural spellings are credentials; counts of them and cursor or pagination tokens are not.
TEST(CredentialForms, PluralAndCursorNames) {
  const Texts credentials = {"valid_tokens", "tokens", "passwords", "api_keys", "secrets", "bearer_tokens",
                             "refresh_token", "page_access_token", "session_token"};
  const Texts others = {"max_tokens", "num_tokens", "keys", "access_keys", "sync_token", "$deltatoken",
                        "$skiptoken", "continuationToken", "next_page_token", "nextPageToken", "page_token",
                        "NextToken", "cursor_token", "resume_token", "paging_tokens", "keypass_options"};
  for (const std::string& name : credentials) EXPECT_TRUE(is_credential_name(name)) << name;
  for (const std::string& name : others) EXPECT_FALSE(is_credential_name(name)) << name;
  for (const std::string& name : {"sync_token", "$deltatoken", "next_page_token", "continuation_tokens"}) {
    EXPECT_TRUE(is_cursor_token_name(name)) << name;
  }
  for (const std::string& name : {"refresh_token", "page_access_token", "token", "delta"}) {
    EXPECT_FALSE(is_cursor_token_name(name)) << name;
  }
  EXPECT_FALSE(is_credential_target("body.sync_token"));
  EXPECT_FALSE(is_credential_target("url.params.$deltatoken"));
  EXPECT_FALSE(is_credential_target("url.params.$skiptoken"));
  EXPECT_TRUE(is_credential_target("body.refresh_token"));
  EXPECT_TRUE(is_credential_target("url.params.access_tokens"));
}

// A value of any type in a credential option is one; a path, a reference, a template and
// ciphertext are not.
TEST(CredentialForms, CredentialValuesOfEveryType) {
  const std::vector<core::Json> clear = {"hunter2", 48151623420, 4.2, -1, true, false, core::Json::array({"a"}),
                                         core::Json::array({7}), core::Json::array({true}),
                                         core::Json{{"value", 12}}, core::Json{{"v", "x"}}, kPem};
  const std::vector<core::Json> not_clear = {nullptr, "", "${PW}", "SECRET[b.pw]", "[[.cursor.pw]]",
                                             "%{[@metadata][pw]}", "/etc/telegraf/nats.creds", "nats.creds",
                                             "ENC[PKCS7,MIIBiQYJKoZIhvcNAQcDoIIBejCCAXYCAQAx]",
                                             "  ENC[GPG,hQEMA0e]\n", core::Json::array(),
                                             core::Json{{"enabled", true}}, core::Json::array({"${A}", "/k.pem"})};
  for (const core::Json& value : clear) EXPECT_TRUE(credential_value_in_clear(value)) << value.dump();
  for (const core::Json& value : not_clear) EXPECT_FALSE(credential_value_in_clear(value)) << value.dump();
  EXPECT_EQ(credential_value_form("ENC[PKCS7,MIIB]"), ValueForm::encrypted);
  EXPECT_EQ(credential_value_form("ENC[PKCS7,MIIB"), ValueForm::literal);
  EXPECT_TRUE(is_eyaml_ciphertext("ENC[PKCS7,MIIBiQ\n  YJKoZ]\n"));
  EXPECT_FALSE(is_eyaml_ciphertext("ENC[RSA,x]"));
}

// A reference's default is the value the agent takes where the variable is unset: in clear in
// the agent's own syntax, not in another's.
TEST(CredentialForms, DefaultsOfEnvironmentReferences) {
  using enum CredentialAgent;
  struct Case {
    CredentialAgent agent;
    const char* text;
    bool in_clear;
  };
  const Case cases[] = {
      {telegraf, "${INFLUX_TOKEN:-Sup3rS3cret}", true},
      {telegraf, "${INFLUX_TOKEN-Sup3rS3cret}", true},
      {telegraf, "Token ${INFLUX_TOKEN:-Sup3rS3cret}", true},
      {telegraf, "${A:-${B:-n3sted}}", true},
      {telegraf, "${A:-${B}}", false},
      {telegraf, "${INFLUX_TOKEN:?must be set}", false},
      {telegraf, "${INFLUX_TOKEN:-}", false},
      {telegraf, "${INFLUX_TOKEN}", false},
      {telegraf, "${CERT_DIR:-/etc/telegraf/certs}", false},  // a path
      {telegraf, "/etc/telegraf/${HOST:-web}.key", false},
      {telegraf, "$${A:-x}", false},
      {telegraf, "${ES_PWD:Sup3rS3cret}", false},  // no default in Telegraf's reading
      {vector, "${INFLUX_TOKEN:-Sup3rS3cret}", true},
      {vector, "${INFLUX_TOKEN?unset}", false},
      {logstash, "${ES_PWD:Sup3rS3cret}", true},
      {logstash, "${ES_PWD}", false},
      {beats, "${ES_PWD:Sup3rS3cret}", true},
      {beats, "${ES_PWD:?ES_PWD is required}", false},
      {alloy, "${A:-x}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(credential_value_in_clear(core::Json(c.text), c.agent), c.in_clear) << c.text;
  }
  EXPECT_FALSE(credential_value_in_clear(core::Json("${A:-x}")));  // no agent: no reading of defaults
  EXPECT_EQ(environment_defaults(vector, "a ${A:-x} b ${B-${C:-y}} ${D}"),
            (std::vector<std::string_view>{"x", "${C:-y}"}));
}

// The walk of the importers that keep options in place: a setting is read no further, a
// number in a credential option is warned, a path in one is not.
TEST(CredentialForms, WarningsOfTheKeptOptions) {
  const core::Json options = core::parse_json(R"({
    "fields": [{"key": "message", "pattern": "password=\\S+", "replacement": "password=***"}],
    "password": 48151623420, "private_key": "/etc/telegraf/opcua.pem",
    "cookie_auth_body": "{\"username\": \"u\", \"password\": \"cb1\"}"
  })");
  std::vector<std::string> warnings;
  warn_clear_credentials(options, {CredentialAgent::telegraf, "processors.regex", "t.conf"}, "processors.regex",
                         warnings);
  EXPECT_EQ(warnings, (Texts{credential_in_clear_warning("t.conf", "processors.regex.cookie_auth_body"),
                             credential_in_clear_warning("t.conf", "processors.regex.password")}));
}

}  // namespace
}  // namespace hv::spec

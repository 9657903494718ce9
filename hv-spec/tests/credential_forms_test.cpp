#include "hv/spec/credential_forms.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/connection_string.hpp"
#include "hv/spec/credential_warnings.hpp"
#include "hv/spec/credentials.hpp"
#include "hv/spec/environment_references.hpp"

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
                       "/etc/telegraf/schlüssel/client.key", "C:\\Users\\Zoë\\telegraf.pem", "clé privée.pem",
                       // absolute paths whatever their letters: a first name that is a word
                       "/DATA/pki/OpcUaClientKey", "/ProgramData/winlogbeat/Logs", "/mycustommibfolder",
                       "/abcdefghijklmnopqrstuv", "/GPUStats/exporter/ClientKey", "/MIBS/IFMIB2/IFTable"};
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
                        "/Q2ZsYXNoLWtleS0xMjM0NTY3", "/aBCdEfGhIjKlMnOpQrSt/x"};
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
  for (const std::string& text : bodies) EXPECT_FALSE(document_credentials(text).empty()) << text;
  for (const std::string& text : other_bodies) EXPECT_EQ(document_credentials(text), Texts{}) << text;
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

// A configuration given as text, in any style, is read whole: each credential in it is named by
// its key path, an SNMP community among them; its references are read as the agent reads the
// file that holds it.
TEST(CredentialForms, ConfigurationsGivenAsText) {
  using enum CredentialAgent;
  struct Case {
    const char* text;
    std::optional<CredentialAgent> agent;
    Texts paths;
  };
  const Case cases[] = {
      // flow style on one line, as an Alloy attribute often holds it
      {"{ modules: { http_auth: { prober: http, http: { basic_auth: { username: u, password: fl1 } } } } }",
       alloy, {"modules.http_auth.http.basic_auth.password"}},
      {"[{auth_token: fl2}, {bearer_token: fl3}]", std::nullopt, {"auth_token", "bearer_token"}},
      // block style
      {"auths:\n  public_v2:\n    community: public\n    version: 2\n  v3:\n    username: u\n"
       "    password: bl1\n    priv_password: bl2\n",
       alloy, {"auths.public_v2.community", "auths.v3.password", "auths.v3.priv_password"}},
      {"modules:\n  a:\n    http:\n      authorization: {type: Bearer, credentials: bl3}\n"
       "  b:\n    http:\n      authorization: {type: Bearer, credentials: bl4}\n",
       alloy, {"modules.a.http.authorization.credentials", "modules.b.http.authorization.credentials"}},
      // JSON, and a key in a list of them named once
      {R"({"auths": [{"community": "js1"}, {"community": "js2"}]})", std::nullopt, {"auths.community"}},
      {R"({"kty": "RSA", "n": "0vx7", "e": "AQAB", "d": "X4cT"})", std::nullopt, {""}},
      // references as the agent reads them: Telegraf and Vector substitute "$VAR" in the whole
      // file, Alloy nothing inside a text
      {"{auths: {v2: {community: $SNMP_COMMUNITY}}}", telegraf, {}},
      {"{auths: {v2: {community: $SNMP_COMMUNITY}}}", vector, {}},
      {"{auths: {v2: {community: $SNMP_COMMUNITY}}}", logstash, {"auths.v2.community"}},
      {"{auths: {v2: {community: '${SNMP_COMMUNITY}'}}}", alloy, {"auths.v2.community"}},
      {"{auths: {v2: {community: '${SNMP_COMMUNITY}'}}}", beats, {}},
      {"{auths: {v2: {community: '${SNMP_COMMUNITY:public}'}}}", beats, {"auths.v2.community"}},
      // a search query holds the user's fields and terms, whatever their names; a "query" of
      // other members (a URL's parameters) is read
      {R"({"query": {"bool": {"filter": [{"term": {"token": "q1"}}, {"match": {"password": "q2"}}]}},)"
       R"( "size": 10, "password": "q3"})",
       std::nullopt, {"password"}},
      {R"({"post_filter": {"term": {"api_key": "q4"}}})", std::nullopt, {}},
      {R"({"query": {"api_key": "q5"}})", std::nullopt, {"query.api_key"}},
      {R"({"query": {"term": {"token": "q6"}, "api_key": "q7"}})", std::nullopt, {"query.api_key", "query.term.token"}},
      // none: switches, files, empty values, single values, one line of block style
      {"{http: {basic_auth: {password_file: /etc/pw, password: ''}}, remember_password: true}", alloy, {}},
      {"community: public", alloy, {}},
      {"[[.cursor.token]]", beats, {}},
      {"{a: [1, 2]}", alloy, {}},
      {"{unclosed: ", alloy, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(document_credentials(c.text, c.agent), c.paths) << c.text;
  EXPECT_TRUE(connection_string_holds_credential(cases[0].text));
  EXPECT_TRUE(is_document_credential_key("community"));
  EXPECT_FALSE(is_credential_name("community"));  // an option named so is one where its agent says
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

// What the agent takes as written is a credential in clear: a reference's default (the value
// it takes where the variable is unset) in the agent's own syntax, not in another's; the
// literal part of a value that mixes it with references or templates; a "${…}" the agent does
// not read as a reference.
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
      {telegraf, "$${A:-x}", true},  // "$${" is the text "${": a literal
      {telegraf, "$INFLUX_TOKEN", false},
      {telegraf, "Token $INFLUX_TOKEN", false},
      {telegraf, "$$INFLUX_TOKEN", true},  // the text "$INFLUX_TOKEN", as Telegraf reads it
      {telegraf, "$$$INFLUX_TOKEN", false},
      {telegraf, "$1abc", true},
      {telegraf, "${INFLUX_TOKEN:-$FALLBACK}", false},
      {telegraf, "${INFLUX_TOKEN:-$$ecret}", true},
      {telegraf, "${ES_PWD:Sup3rS3cret}", true},  // no reference to Telegraf: kept as written
      {telegraf, "${1abc}", true},
      {telegraf, "${A:+Sup3r}", true},  // the value where A is set
      {telegraf, "${A:+$B}", false},
      {vector, "${INFLUX_TOKEN:-Sup3rS3cret}", true},
      {vector, "${INFLUX_TOKEN?unset}", false},
      {vector, "$NEW_RELIC_LICENSE_KEY", false},
      {vector, "$$NEW_RELIC_LICENSE_KEY", true},
      {vector, "$1abc", false},
      {vector, "${A:-${B}}", true},  // a reference ends at its first "}": the default is the text "${B"
      {vector, "${ES_PWD:Sup3rS3cret}", true},
      {logstash, "${ES_PWD:Sup3rS3cret}", true},
      {logstash, "${ES_PWD}", false},
      {logstash, "$ES_PWD", true},  // Logstash substitutes "${VAR}" alone
      {logstash, "$${ES_PWD}", false},
      {logstash, "${ES-PWD}", true},  // no name Logstash reads
      {logstash, "${ES_PWD:?x}", true},  // the default "?x"
      {beats, "${ES_PWD:Sup3rS3cret}", true},
      {beats, "${ES_PWD:?ES_PWD is required}", false},
      {beats, "$ES_PWD", true},
      {beats, "$${ES_PWD}", true},  // the text "${ES_PWD}"
      {beats, "${path.config:x}", true},
      {alloy, "${A:-x}", true},  // Alloy substitutes nothing inside a text: sys.env("A") is its reference
      {alloy, "$A", true},
      // a literal mixed with references: the agent keeps it as written
      {telegraf, "Sup3r$ecret", true},
      {vector, "Sup3r$ecret", true},
      {beats, "s3cr${PW}et", true},
      {logstash, "${PW}Sup3r", true},
      {telegraf, "pa55${A}${B}", true},
      {telegraf, "Sup3r@{vault:pw}", true},
      {vector, "Sup3rSECRET[vault.pw]", true},
      {logstash, "Sup3r%{[@metadata][pw]}", true},
      {beats, "pw[[.cursor.x]]", true},
      {telegraf, "@{vault:pw}", false},
      {telegraf, "${USER}:${PASSWORD}", false},
      {telegraf, "telegraf:${PASSWORD}", false},  // a user name before its password
      {telegraf, "Bearer ${TOKEN}", false},
      {beats, "Bearer [[.last_response.body.token]]", false},
      {vector, "${TOKEN}\n", false},
      {telegraf, "Sup3r ${TOKEN}", false},  // read as a scheme before its credential
      {telegraf, "Sup3r:x${TOKEN}", true},
      {telegraf, "P@$sw0rd", true},  // "P@" before "$sw0rd"
      {telegraf, "${PW}x", false},   // one character is no secret
      {telegraf, "${PW}\u00e9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(credential_value_in_clear(core::Json(c.text), c.agent), c.in_clear) << c.text;
  }
  EXPECT_FALSE(credential_value_in_clear(core::Json("${A:-x}")));  // no agent: no reading of defaults
  EXPECT_EQ(environment_defaults(telegraf, "a ${A:-x} b ${B-${C:-y}} ${D} ${E:+z} ${F:?e}"),
            (std::vector<std::string_view>{"x", "${C:-y}", "z"}));
  EXPECT_EQ(environment_defaults(vector, "${B-${C:-y}}"), std::vector<std::string_view>{"${C:-y"});
  EXPECT_EQ(environment_defaults(telegraf, "$${A:-x} ${B:-y}"), std::vector<std::string_view>{"y"});
  EXPECT_EQ(credential_value_form("$TOKEN", telegraf), ValueForm::reference);
  EXPECT_EQ(credential_value_form("$TOKEN", logstash), ValueForm::literal);
  EXPECT_EQ(credential_value_form("$TOKEN"), ValueForm::reference);  // without an agent, any agent's form
}

// The parts an agent keeps as written, around the places it fills in: its own references,
// secret stores' and run-time templates, and nothing it does not read as one.
TEST(CredentialForms, LiteralPartsAroundTheAgentsPlaces) {
  using enum CredentialAgent;
  using Parts = std::vector<std::string_view>;
  const struct {
    std::optional<CredentialAgent> agent;
    const char* text;
    Parts parts;
  } cases[] = {
      {telegraf, "Sup3r$ecret", {"Sup3r", ""}},
      {logstash, "Sup3r$ecret", {"Sup3r$ecret"}},
      {std::nullopt, "Sup3r$ecret", {"Sup3r", ""}},
      {vector, "a${B}c@{s:k}dSECRET[x.y]e[[.f]]g%{h}i", {"a", "c", "d", "e", "g", "i"}},
      {telegraf, "pa$$word", {"pa$$word"}},
      {telegraf, "${1}x", {"${1}x"}},
      {beats, "$${A}b", {"$${A}b"}},
      {alloy, "a${B}", {"a${B}"}},
      {telegraf, "x@{open", {"x", ""}},  // a reference to the text's end
      {telegraf, "x[[open %{open", {"x[[open %{open"}},
      {telegraf, "", {""}},
      {vector, "pw$.x", {"pw", ""}},  // a name of Vector's may begin with "."
      {std::nullopt, "pw$.x", {"pw", ""}},
      {telegraf, "pw$.x", {"pw$.x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(literal_parts(c.agent, c.text), c.parts) << c.text;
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
  EXPECT_EQ(warnings, (Texts{credential_in_clear_warning("t.conf", "processors.regex.cookie_auth_body.password"),
                             credential_in_clear_warning("t.conf", "processors.regex.password")}));
}

}  // namespace
}  // namespace hv::spec

/*
 * Checks how the output section of a Beats configuration turns into one output table, with
 * credentials replaced by Secret references. A helper parses the YAML, runs the conversion and
 * flattens its result into plain texts and lists that the tests compare with literals. The
 * conversion edits the parsed tree it is given, so the helper hands that tree back too, and tests
 * look in it to see that the output key is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "support.hpp"

namespace {

using hv::core::Json;
using hv::core::to_compact_json;
using namespace hv::elastic;
using hv::elastic::testing::yaml;
using Strings = std::vector<std::string>;

// Everything one conversion leaves behind, in a form that compares directly. The "-" in table
// can't be mistaken for an imported output, because a JSON object starts with a brace.
struct Outcome {
  Strings secrets;
  std::string table;  // compact JSON of the output table, or "-" without output
  Strings warnings;
  // The parsed tree after the conversion, not as it was read.
  Json config;
};

// The route serves twice: it is the name expected on the output, and its text begins each Secret
// name. With the default, password becomes imported_filebeat_password.
Outcome convert(const char* text, const char* route = "imported-filebeat") {
  Outcome o;
  o.config = parse_beats_yaml("filebeat.yml", text);
  // Passes o.config and o.warnings themselves rather than copies, so both must be read only after
  // this call.
  OutputConversion c = convert_beats_output(o.config, "filebeat.yml", route, o.warnings);
  o.secrets = c.secrets;
  o.table = c.output ? to_compact_json(c.output->table) : "-";
  // Must stay an EXPECT: the ASSERT macros return without a value and don't compile in a function
  // that returns one.
  if (c.output) EXPECT_EQ(c.output->name, route);
  return o;
}

TEST(ConvertBeatsOutput, CredentialsBecomeSecretReferences) {
  Outcome o = convert(R"(
output.elasticsearch:
  hosts: [es:9200]
  username: u
  password: ${ES_PWD}
)");
  EXPECT_EQ(o.table,
            R"({"hosts":["es:9200"],"password":{"secretRef":"imported_filebeat_password"},)"
            R"("type":"elasticsearch","username":"u"})");
  EXPECT_EQ(o.secrets, Strings{"imported_filebeat_password"});
  // The two literals have no comma between them, so they join into one warning. The text in
  // brackets tells the user where the value came from, here a reference and not a value in the
  // file.
  EXPECT_EQ(o.warnings,
            Strings{"filebeat.yml: output.elasticsearch.password (a keystore or environment "
                    "reference) is now Secret imported_filebeat_password: set its value"});
  EXPECT_FALSE(o.config.contains("output"));

  // A reference with a literal beside it is a value in the file: the Beats keep "Sup3r" as
  // written.
  o = convert("output.elasticsearch:\n  password: ${ES_PWD}Sup3r\n");
  // Only the reason in brackets changes from the case before. The Secret name stays the same
  // because it is built from the route and the key, never from the value.
  EXPECT_EQ(o.warnings, Strings{"filebeat.yml: output.elasticsearch.password (a value in the file) is now Secret "
                                "imported_filebeat_password: set its value"});

  // A literal never reaches the table; all five keys in their fixed order.
  o = convert(R"(
output.kafka:
  token: 42
  sasl.password: "$"
  ssl: {certificate: c.pem, key_passphrase: pass}
  api_key: "${K}"
  password: secret-literal
)",
              "imported-web-01");
  // The order is password, api_key, ssl.key_passphrase, sasl.password, token, although the YAML
  // starts with token. The extra parentheses keep the preprocessor from splitting the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(o.secrets, (Strings{"imported_web_01_password", "imported_web_01_api_key",
                                "imported_web_01_ssl_key_passphrase",
                                "imported_web_01_sasl_password", "imported_web_01_token"}));
  // The reference sits at the place of the value it replaces, so ssl keeps its certificate in
  // clear beside the converted key_passphrase.
  EXPECT_EQ(o.table,
            R"({"api_key":{"secretRef":"imported_web_01_api_key"},)"
            R"("password":{"secretRef":"imported_web_01_password"},)"
            R"("sasl":{"password":{"secretRef":"imported_web_01_sasl_password"}},)"
            R"("ssl":{"certificate":"c.pem","key_passphrase":{"secretRef":"imported_web_01_ssl_key_passphrase"}},)"
            R"("token":{"secretRef":"imported_web_01_token"},"type":"kafka"})");
  // An ASSERT, because the lines below index the vector and would read past its end if a warning
  // were missing.
  ASSERT_EQ(o.warnings.size(), 5u);
  EXPECT_EQ(o.warnings[0],
            "filebeat.yml: output.kafka.password (a value in the file) is now Secret "
            "imported_web_01_password: set its value");
  // Warnings follow the order of the secrets, so index 3 is sasl.password. Its value is a lone
  // dollar sign, which counts as a literal and not as a reference.
  EXPECT_NE(o.warnings[3].find("sasl.password (a value in the file)"), std::string::npos)
      << o.warnings[3];
  // The token is the number 42, which is treated as a credential just as a text would be.
  EXPECT_NE(o.warnings[4].find("token (a value in the file)"), std::string::npos);
  EXPECT_EQ(o.table.find("secret-literal"), std::string::npos);
  // The closing quote in the search text matters: it finds the passphrase value "pass" but not the
  // key names password and key_passphrase, where other letters follow.
  EXPECT_EQ(o.table.find("pass\""), std::string::npos);
}

// Covers which output is taken and what is said about the rest. An output that is null or disabled
// counts as absent and gets no warning of its own, while output.file is named in one before the
// general warning.
TEST(ConvertBeatsOutput, ChoiceAndWarnings) {
  struct Case {
    const char* text;
    const char* table;
    Strings warnings;
  };
  // Expected wherever no output table results, even if the text has no output key at all.
  const std::string none = "filebeat.yml: no output imported; attach a route to the layer";
  // Some rows hold less obvious rules. An ilm.enabled of false or an empty indices list is still
  // reported, so presence counts and not the value. A type written inside the output replaces the
  // one taken from its name. The Authorization header moves to a Secret with its name in lower
  // case, while X-Id stays in the table.
  const Case cases[] = {
      {"output: {elasticsearch: {hosts: [a]}, logstash: {hosts: [b]}}",
       R"({"hosts":["a"],"type":"elasticsearch"})",
       {"filebeat.yml: 2 enabled outputs; only elasticsearch is imported"}},
      {"output: {elasticsearch: {enabled: false}, logstash: {hosts: [b], enabled: true}}",
       R"({"hosts":["b"],"type":"logstash"})", {}},
      // The text false turns an output off as the boolean does.
      {"output: {elasticsearch: {enabled: 'false'}, logstash: {hosts: [b]}}",
       R"({"hosts":["b"],"type":"logstash"})", {}},
      {"output.file: {path: /tmp}", "-",
       {"filebeat.yml: output.file is not an Elastic Agent output; not imported", none}},
      {"output.elasticsearch: null", "-", {none}},
      {"output.elasticsearch: {enabled: false}", "-", {none}},
      {"output: 5", "-", {none}},
      {"name: x", "-", {none}},
      {"output.elasticsearch: {hosts: [a], index: i, template.name: t, template.pattern: p, "
       "ilm.enabled: false, indices: []}",
       R"({"hosts":["a"],"type":"elasticsearch"})",
       {"filebeat.yml: output.elasticsearch.index is not imported: Elastic Agent writes data "
        "streams",
        "filebeat.yml: output.elasticsearch.indices is not imported: Elastic Agent writes data "
        "streams",
        "filebeat.yml: output.elasticsearch.template is not imported: Elastic Agent writes data "
        "streams",
        "filebeat.yml: output.elasticsearch.ilm is not imported: Elastic Agent writes data "
        "streams"}},
      {"output.elasticsearch: {hosts: [a], headers: {Authorization: 'Basic abc', X-Id: 1}}",
       R"({"headers":{"Authorization":{"secretRef":"imported_filebeat_headers_authorization"},)"
       R"("X-Id":1},"hosts":["a"],"type":"elasticsearch"})",
       {"filebeat.yml: output.elasticsearch.headers.Authorization (a value in the file) is now "
        "Secret imported_filebeat_headers_authorization: set its value"}},
      {"output.logstash: {type: other, hosts: [a]}", R"({"hosts":["a"],"type":"other"})", {}},
      // The output's credentials by the rule every input follows: an empty text and a path
      // stay; a number, a plain word in ssl.key, and a reference's default in clear move.
      {"output.elasticsearch: {hosts: [a], password: '', api_key: /abc, ssl.key: /etc/pki/client.key}",
       R"({"api_key":"/abc","hosts":["a"],"password":"","ssl":{"key":"/etc/pki/client.key"},"type":"elasticsearch"})",
       {}},
      {"output.elasticsearch: {password: 48151623420, ssl.key: k3y}",
       R"({"password":{"secretRef":"imported_filebeat_password"},)"
       R"("ssl":{"key":{"secretRef":"imported_filebeat_ssl_key"}},"type":"elasticsearch"})",
       {"filebeat.yml: output.elasticsearch.password (a value in the file) is now Secret imported_filebeat_password: "
        "set its value",
        "filebeat.yml: output.elasticsearch.ssl.key (a value in the file) is now Secret imported_filebeat_ssl_key: "
        "set its value"}},
      {"output.elasticsearch: {api_key: '${ES_KEY:id:Sup3rS3cret}'}",
       R"({"api_key":{"secretRef":"imported_filebeat_api_key"},"type":"elasticsearch"})",
       {"filebeat.yml: output.elasticsearch.api_key (a value in the file) is now Secret imported_filebeat_api_key: "
        "set its value"}},
      {"output.logstash: {ssl.key_passphrase: p}",
       R"({"ssl":{"key_passphrase":{"secretRef":"imported_filebeat_ssl_key_passphrase"}},"type":"logstash"})",
       {"filebeat.yml: output.logstash.ssl.key_passphrase (a value in the file) is now Secret "
        "imported_filebeat_ssl_key_passphrase: set its value"}},
  };
  for (const Case& c : cases) {
    const Outcome o = convert(c.text);
    EXPECT_EQ(o.table, c.table) << c.text;
    EXPECT_EQ(o.warnings, c.warnings) << c.text;
    // The key must go even when nothing was imported, as with output: 5.
    EXPECT_FALSE(o.config.contains("output")) << c.text;
  }
}

// Both the hyphens of the route and the dot of the key path turn into underscores, and one more
// joins the two parts.
TEST(SecretName, UnderscoresOnly) {
  EXPECT_EQ(secret_name("imported-web-01", "ssl.key_passphrase"),
            "imported_web_01_ssl_key_passphrase");
}

}  // namespace

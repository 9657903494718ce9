// Every option Logstash and Vector declare a secret (Logstash :validate => :password, Vector
// SensitiveString), given alone in a minimal configuration, is named as a credential in
// clear; an identity typed secret is left alone.
#include <gtest/gtest.h>

#include <string>

#include "hv/lscl/logstash_import.hpp"
#include "hv/lscl/vector_import.hpp"
#include "hv/test/agent_secret_cases.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

using hv::core::Json;
using hv::test::AgentSecretCase;

std::vector<std::string> all_warnings(const std::vector<hv::spec::ImportedFile>& files) {
  std::vector<std::string> warnings;
  for (const hv::spec::ImportedFile& file : files) {
    warnings.insert(warnings.end(), file.warnings.begin(), file.warnings.end());
  }
  return warnings;
}

// A Logstash value: a text, or a hash of texts; the option's path as nested hashes.
std::string lscl_value(const Json& value) {
  if (value.is_string()) return hv::core::to_compact_json(value);
  std::string out = "{";
  for (const auto& [key, member] : value.items()) {
    out += " " + hv::core::to_compact_json(Json(key)) + " => " + lscl_value(member);
  }
  return out + " }";
}

std::string logstash_configuration(const AgentSecretCase& c) {
  std::string value = lscl_value(c.value);
  for (std::size_t i = c.segments.size(); i-- > 1;) value = "{ \"" + c.segments[i] + "\" => " + value + " }";
  const std::size_t dot = c.plugin.find('.');
  return c.plugin.substr(0, dot) + " {\n  " + c.plugin.substr(dot + 1) + " {\n    " + c.segments.front() + " => " +
         value + "\n  }\n}\n";
}

TEST(LogstashAgentSecrets, EveryDeclaredOptionAloneIsWarned) {
  const std::string settings = "settings of logstash.yml, which the importer does not read";
  const auto cases = hv::test::agent_secret_cases(
      hv::spec::CredentialAgent::logstash,
      {{{"logstash.yml", "api.auth.basic.password"}, settings},
       {{"logstash.yml", "api.ssl.keystore.password"}, settings},
       {{"logstash.yml", "otel.exporter.otlp.headers"}, settings}});
  for (const AgentSecretCase& c : cases) {
    hv::test::TempDir dir;
    const std::string text = logstash_configuration(c);
    hv::test::put(dir.path() / "p.conf", text);
    const auto files = hv::lscl::import_logstash(dir.path() / "p.conf", {}, false);
    hv::test::expect_warned_unless_identity(c, text, all_warnings(files));
  }
}

// A TOML value: a text, or an inline table of texts.
std::string toml_value(const Json& value) {
  if (value.is_string()) return hv::core::to_compact_json(value);
  std::string out = "{ ";
  for (const auto& [key, member] : value.items()) {
    if (out.size() > 2) out += ", ";
    out += hv::core::to_compact_json(Json(key)) + " = " + toml_value(member);
  }
  return out + " }";
}

// The component under its section with the option at its path; a sink or transform reads a
// source.
std::string vector_configuration(const AgentSecretCase& c) {
  std::string value = toml_value(c.value);
  for (std::size_t i = c.segments.size(); i-- > 1;) value = "{ " + c.segments[i] + " = " + value + " }";
  const std::size_t dot = c.plugin.find('.');
  const std::string section = c.plugin.substr(0, dot);
  std::string text = "[" + section + ".x]\ntype = \"" + c.plugin.substr(dot + 1) + "\"\n";
  if (section != "sources") text = "[sources.in]\ntype = \"demo_logs\"\n\n" + text + "inputs = [\"in\"]\n";
  return text + c.segments.front() + " = " + value + "\n";
}

TEST(VectorAgentSecrets, EveryDeclaredOptionAloneIsWarned) {
  const auto cases = hv::test::agent_secret_cases(
      hv::spec::CredentialAgent::vector,
      {{{"secrets.aws_secrets_manager", "auth.access_key_id"}, "the secret section is refused: Secrets replace it"},
       {{"secrets.aws_secrets_manager", "auth.secret_access_key"}, "the secret section is refused: Secrets replace it"},
       {{"secrets.aws_secrets_manager", "auth.session_token"}, "the secret section is refused: Secrets replace it"}});
  for (const AgentSecretCase& c : cases) {
    hv::test::TempDir dir;
    const std::string text = vector_configuration(c);
    hv::test::put(dir.path() / "vector.toml", text);
    const auto files = hv::lscl::import_vector(dir.path() / "vector.toml", {});
    hv::test::expect_warned_unless_identity(c, text, all_warnings(files));
  }
}

}  // namespace

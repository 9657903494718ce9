// Every option Telegraf's code types as a secret, given alone in a minimal configuration, is
// named as a credential in clear; an identity typed secret is left alone.
#include <gtest/gtest.h>

#include <string>

#include "hv/spec/import_writer.hpp"
#include "hv/telegraf/telegraf_import.hpp"
#include "hv/test/agent_secret_cases.hpp"

namespace {

using hv::core::Json;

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

// [[inputs.NAME]] with the option at its path, nested tables inline.
std::string configuration(const hv::test::AgentSecretCase& c) {
  std::string value = toml_value(c.value);
  for (std::size_t i = c.segments.size(); i-- > 1;) value = "{ " + c.segments[i] + " = " + value + " }";
  return "[[" + c.plugin + "]]\n  " + c.segments.front() + " = " + value + "\n";
}

TEST(TelegrafAgentSecrets, EveryDeclaredOptionAloneIsWarned) {
  for (const hv::test::AgentSecretCase& c : hv::test::agent_secret_cases(hv::spec::CredentialAgent::telegraf, {})) {
    const std::string text = configuration(c);
    const hv::spec::ImportedFile file =
        hv::telegraf::telegraf_config_to_layer("t.conf", "imported-t", "layers/imported/t.toml", text, {});
    hv::test::expect_warned_unless_identity(c, text, file.warnings);
  }
}

}  // namespace

// Every option Alloy's code types as a secret (alloytypes.Secret), given alone in a minimal
// configuration, is named as a credential in clear; an identity typed secret is left alone.
#include <gtest/gtest.h>

#include <string>

#include "hv/alloy/import.hpp"
#include "hv/test/agent_secret_cases.hpp"

namespace hv::alloy {
namespace {

using core::Json;
using test::AgentSecretCase;

// An Alloy value: a text, or an object of texts.
std::string alloy_value(const Json& value) {
  if (value.is_string()) return core::to_compact_json(value);
  std::string out = "{";
  for (const auto& [key, member] : value.items()) {
    out += " " + core::to_compact_json(Json(key)) + " = " + alloy_value(member) + ",";
  }
  return out + " }";
}

// The component, its option's path as nested blocks, the option an attribute.
std::string configuration(const AgentSecretCase& c) {
  std::string text = c.plugin + " \"x\" {\n";
  for (std::size_t i = 0; i + 1 < c.segments.size(); ++i) text += c.segments[i] + " {\n";
  text += c.segments.back() + " = " + alloy_value(c.value) + "\n";
  for (std::size_t i = 0; i + 1 < c.segments.size(); ++i) text += "}\n";
  return text + "}\n";
}

TEST(AlloyAgentSecrets, EveryDeclaredOptionAloneIsWarned) {
  const std::string local = "a block of the agent's own settings, which the importer does not import";
  std::map<std::pair<std::string, std::string>, std::string> exceptions;
  for (const spec::AgentSecretRow& row : spec::agent_secret_rows()) {
    if (row.agent == spec::CredentialAgent::alloy && row.component.find(" (") != std::string_view::npos) {
      exceptions.emplace(std::pair{std::string(row.component), std::string(row.option)}, local);
    }
  }
  for (const AgentSecretCase& c : test::agent_secret_cases(spec::CredentialAgent::alloy, exceptions)) {
    const std::string text = configuration(c);
    const spec::ImportedFile file = import_alloy_config("main.alloy", text, spec::ImportOptions{});
    test::expect_warned_unless_identity(c, text, file.warnings);
  }
}

}  // namespace
}  // namespace hv::alloy

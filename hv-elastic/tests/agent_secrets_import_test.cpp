// Every option the Beats' documentation names a credential, given alone in a minimal
// configuration, is moved into a Secret: the written files never hold it.
#include <gtest/gtest.h>

#include <string>

#include "hv/elastic/import.hpp"
#include "hv/test/agent_secret_cases.hpp"

namespace hv::elastic {
namespace {

using core::Json;
using test::AgentSecretCase;

// The option at its path in `table`.
void put(Json& table, const AgentSecretCase& c) {
  Json* at = &table;
  // Stops one segment short, because the last one receives the value; operator[] creates the
  // missing steps on the way. The path must have at least one segment.
  for (std::size_t i = 0; i + 1 < c.segments.size(); ++i) at = &(*at)[c.segments[i]];
  (*at)[c.segments.back()] = c.value;
}

// A Filebeat configuration (JSON is YAML) with the option in its input or output; an
// output's options beside one input, an input's alone.
std::string configuration(const AgentSecretCase& c) {
  Json config = Json::object();
  // This harmless input remains only when the option belongs to an output; an input case replaces
  // it with one of its own type.
  Json input = {{"type", "filestream"}, {"id", "logs"}, {"paths", Json::array({"/var/log/*.log"})}};
  if (c.plugin.starts_with("input.")) {
    input = {{"type", c.plugin.substr(6)}, {"id", "x"}};
    // The provider is whatever follows the 10 characters of " provider=", up to the end of the
    // component, so it has to come last there.
    if (const std::size_t provider = c.component.find(" provider="); provider != std::string::npos) {
      input["provider"] = c.component.substr(provider + 10);
    }
    put(input, c);
  } else {
    // The plugin "*" stands for no particular output, so elasticsearch carries the option.
    // Otherwise the 7 characters of "output." are cut: "output.kafka" gives "kafka".
    const std::string kind = c.plugin == "*" ? "elasticsearch" : c.plugin.substr(7);
    Json output = {{"hosts", Json::array({"https://es.example.com:9200"})}, {"topic", "logs"}};
    put(output, c);
    config["output"][kind] = std::move(output);
  }
  config["filebeat"]["inputs"] = Json::array({std::move(input)});
  return core::to_compact_json(config);
}

// Each case runs through the whole import separately and must pass two checks: a warning says the
// option was moved, and the secret appears in no result. The second alone would also pass if the
// option had simply been lost.
TEST(BeatsAgentSecrets, EveryDocumentedOptionAloneIsMoved) {
  // Keyed by component and option, with the reason as the value. These options are left out of the
  // import, so no warning about a move could be expected for them.
  std::map<std::pair<std::string, std::string>, std::string> exceptions = {
      {{"output.redis", "password"}, "output.redis is no Elastic Agent output and is not imported"},
      {{"cloud", "cloud.auth"}, "cloud.* is named as not imported and left out"},
      {{"setup.kibana", "setup.kibana.password"}, "setup.* is named as not imported and left out"},
      {{"monitoring.elasticsearch", "monitoring.elasticsearch.api_key"},
       "monitoring.* is named as not imported and left out"},
      {{"monitoring.elasticsearch", "monitoring.elasticsearch.password"},
       "monitoring.* is named as not imported and left out"}};
  // Module exceptions are derived from the credential table itself, so a new module row needs no
  // entry here. emplace leaves an existing pair untouched, which makes repeated rows harmless.
  for (const spec::AgentSecretRow& row : spec::agent_secret_rows()) {
    if (row.agent == spec::CredentialAgent::beats && row.component.starts_with("filebeat.modules ")) {
      exceptions.emplace(std::pair{std::string(row.component), std::string(row.option)},
                         "modules are named as not imported (they need their integration package)");
    }
  }
  for (const AgentSecretCase& c : test::agent_secret_cases(spec::CredentialAgent::beats, exceptions)) {
    const std::string text = configuration(c);
    const spec::ImportedFile file =
        assemble_elastic_import(Beat::filebeat, "filebeat", {BeatsConfig{"filebeat.yml", text, {}}}, {});
    bool moved = false;
    for (const std::string& warning : file.warnings) {
      // The text must match the one the credential move writes, including "(a value in the file)":
      // a value taken for a keystore or environment reference is worded differently and would fail
      // the case. One matching warning is enough.
      moved = moved || warning.find(c.found_at + " (a value in the file) is now Secret ") != std::string::npos;
    }
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the
    // configuration and warnings are printed to identify the one that failed.
    EXPECT_TRUE(moved) << text << ::testing::PrintToString(file.warnings);
    EXPECT_EQ(file.text.find(test::kCaseSecret), std::string::npos) << text;
    for (const auto& [path, written] : file.files) {
      EXPECT_EQ(written.find(test::kCaseSecret), std::string::npos) << path;
    }
  }
}

// The settings the importer leaves out are named, and never written.
TEST(BeatsAgentSecrets, SettingsNotImportedAreNeverWritten) {
  // The same secret is placed in three sections that are not imported, so a single search covers
  // all of them.
  const std::string text = std::string(R"({"filebeat": {"inputs": [{"type": "filestream", "id": "logs"}]},)") +
                           R"("cloud": {"auth": "elastic:)" + test::kCaseSecret + R"("},)" +
                           R"("setup": {"kibana": {"password": ")" + test::kCaseSecret + R"("}},)" +
                           R"("output": {"redis": {"password": ")" + test::kCaseSecret + R"("}}})";
  const spec::ImportedFile file =
      assemble_elastic_import(Beat::filebeat, "filebeat", {BeatsConfig{"filebeat.yml", text, {}}}, {});
  EXPECT_EQ(file.text.find(test::kCaseSecret), std::string::npos);
  for (const auto& [path, written] : file.files) EXPECT_EQ(written.find(test::kCaseSecret), std::string::npos) << path;
  // Guards against a silent omission: each section must also be named in the warnings. They are
  // searched as one printed text, so their order and number do not matter.
  for (const char* named : {"cloud.auth is not imported", "setup.kibana is not imported", "output.redis is not"}) {
    EXPECT_NE(::testing::PrintToString(file.warnings).find(named), std::string::npos) << named;
  }
}

}  // namespace
}  // namespace hv::elastic

// The rows of an agent's declared secrets (hv/spec/agent_secrets.hpp) as cases for the
// importers' tests: each option given alone in a minimal configuration must be moved or warned
// about, an identity left alone. Each importer's test writes the configuration of a case in
// its own syntax and runs the real importer.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/agent_secrets.hpp"

namespace hv::test {

struct AgentSecretCase {
  std::string component;              // as the list writes it
  std::string option;                 // as the list writes it
  std::string plugin;                 // as the importers key it (agent_secret_plugin)
  std::vector<std::string> segments;  // the option's path, split at "."
  core::Json value;                   // what the option is given: a text, or a map of headers
  std::string found_at;               // the option's path as a finding names it
  bool identity = false;              // no finding is expected
};

// The text a credential case gives its option (it is findable in an imported file).
inline constexpr const char* kCaseSecret = "s3cr3t-4815162342";

// The cases of every row of `agent` but those of `exceptions` (component, option: reason).
// A credential is given as a text, a connection string as a URL holding a password, a map of
// headers as {"Authorization": "Bearer …"}; an identity as a user name. Each exception must
// name a row of the table, so that none outlives what it excuses.
inline std::vector<AgentSecretCase> agent_secret_cases(
    spec::CredentialAgent agent, const std::map<std::pair<std::string, std::string>, std::string>& exceptions) {
  std::vector<AgentSecretCase> cases;
  std::size_t excused = 0;
  for (const spec::AgentSecretRow& row : spec::agent_secret_rows()) {
    if (row.agent != agent) continue;
    if (exceptions.contains({std::string(row.component), std::string(row.option)})) {
      ++excused;
      continue;
    }
    AgentSecretCase c{std::string(row.component), std::string(row.option),
                      spec::agent_secret_plugin(agent, row.component), {}, {}, std::string(row.option)};
    for (std::size_t start = 0;;) {
      const std::size_t dot = c.option.find('.', start);
      c.segments.push_back(c.option.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    const std::string& name = c.segments.back();
    switch (spec::agent_secret_kind(row.option)) {
      case spec::OptionKind::connection:
        c.value = std::string("postgres://u:") + kCaseSecret + "@db.example.com:5432/app";
        break;
      case spec::OptionKind::option:
        if (name.ends_with("header") || name.ends_with("headers")) {
          c.value = core::Json{{"Authorization", std::string("Bearer ") + kCaseSecret}};
          c.found_at += ".Authorization";
        } else {
          c.value = "someone";
          c.identity = true;
        }
        break;
      default:
        c.value = kCaseSecret;
    }
    cases.push_back(std::move(c));
  }
  EXPECT_EQ(excused, exceptions.size()) << "an exception names no row of the table";
  EXPECT_FALSE(cases.empty());
  return cases;
}

// Whether some warning says that the option at `found_at` holds a credential in clear.
inline bool warns_in_clear(const std::vector<std::string>& warnings, const std::string& found_at) {
  const std::string ending = "." + found_at + " holds a credential in clear; keep it in a secret instead";
  for (const std::string& warning : warnings) {
    if (warning.ends_with(ending)) return true;
  }
  return false;
}

// Whether no warning speaks of a credential.
inline bool warns_of_no_credential(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    if (warning.find("credential") != std::string::npos || warning.find("Secret") != std::string::npos) return false;
  }
  return true;
}

// The outcome for an importer that keeps the options: the credential of `c` is named in a
// warning, an identity in none. `text` is the configuration, shown on failure.
inline void expect_warned_unless_identity(const AgentSecretCase& c, const std::string& text,
                                          const std::vector<std::string>& warnings) {
  if (c.identity) {
    EXPECT_TRUE(warns_of_no_credential(warnings)) << text << ::testing::PrintToString(warnings);
  } else {
    EXPECT_TRUE(warns_in_clear(warnings, c.found_at)) << text << ::testing::PrintToString(warnings);
  }
}

}  // namespace hv::test

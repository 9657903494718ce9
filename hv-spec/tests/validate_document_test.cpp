/*
 * Runs validate_spec_object on whole documents and pins both its findings and their order: name,
 * owner, labels and directory first, then the rules of the body's kind. Tests build metadata with
 * meta, choose a path and a body, and compare the findings as text. Where the kind does not matter
 * they use a default Secret, which adds no findings of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/validate/validator.hpp"

namespace hv::spec {
namespace {

// A finding without a path is written with "-", as for the directory rule, which concerns the
// document's location and not a field.
std::vector<std::string> lines(const std::vector<core::Diagnostic>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) {
    out.push_back(d.code + "|" + d.message + "|" + (d.path ? *d.path : "-"));
  }
  return out;
}

// The default owner is a valid slug, so a test passes a second argument only when it wants an
// owner finding.
Metadata meta(std::string name, std::string owner = "team-a") {
  Metadata m;
  m.name = std::move(name);
  m.owner = std::move(owner);
  return m;
}

SpecObject secret_body() { return SpecObject{Secret{}}; }

TEST(ValidateDocument, NameRuleDependsOnKind) {
  EXPECT_TRUE(validate_spec_object("secrets/api.toml", meta("API_TOKEN"), secret_body()).empty());

  // Interval and port satisfy the Usage rules, so the name is all that is left to report. The same
  // API_TOKEN was accepted for a Secret just above.
  Usage usage;
  usage.interval = "1h";
  usage.port = 8080;
  const auto found = validate_spec_object("usage/x.toml", meta("API_TOKEN"), SpecObject{usage});
  EXPECT_EQ(lines(found),
            (std::vector<std::string>{"spec.invalid_name|invalid Usage name \"API_TOKEN\"|metadata.name"}));
}

TEST(ValidateDocument, EveryDiagnosticHasTheFixedForm) {
  const std::string file = "somewhere/odd path.toml";
  const auto found = validate_spec_object(file, meta("Bad Name", ""), secret_body());
  // An assertion that stops the test, because found[2] is read further down and must exist.
  ASSERT_EQ(found.size(), 3u);
  for (const auto& d : found) {
    EXPECT_EQ(d.level, core::Level::Syntax);
    EXPECT_EQ(d.severity, core::Severity::Error);
    EXPECT_EQ(d.file, file);
    EXPECT_FALSE(d.line || d.host || d.agent_kind || d.agent_version || d.artifact_hash || d.secret);
  }
  EXPECT_EQ(lines(found), (std::vector<std::string>{
                              "spec.invalid_name|invalid Secret name \"Bad Name\"|metadata.name",
                              "spec.invalid_owner|owner \"\" is not a team slug|metadata.owner",
                              "spec.wrong_directory|a Secret must live under secrets/|-",
                          }));
  // The text form shows "-" both for a missing path and for a path that is "-", so the missing one
  // is checked directly.
  EXPECT_FALSE(found[2].path.has_value());
}

TEST(ValidateDocument, DirectoryRule) {
  struct Case {
    std::string file;
    bool ok;
  };
  RolloutPolicy policy;
  // A policy without stages would add a rollout.no_stages finding and spoil the cases that expect
  // none.
  policy.stages.push_back(Stage{});
  const SpecObject body{policy};
  // Any depth below policies/rollout/ is fine, but neither its parent nor a sibling directory is.
  for (const Case& c : {Case{"policies/rollout/x.toml", true}, Case{"policies/rollout/a/b.toml", true},
                        Case{"policies/x.toml", false}, Case{"policies/approval/x.toml", false}}) {
    const auto found = validate_spec_object(c.file, meta("x"), body);
    if (c.ok) {
      EXPECT_TRUE(found.empty()) << c.file;
    } else {
      EXPECT_EQ(lines(found), (std::vector<std::string>{
                                  "spec.wrong_directory|a RolloutPolicy must live under policies/rollout/|-"}))
          << c.file;
    }
  }
}

TEST(ValidateDocument, OneFindingPerBadLabelInKeyOrder) {
  Metadata m = meta("x");
  // Given out of order to show the sorting: '-' comes before 'B' and 'B' before 'z'. The "-x"
  // entry has a bad key and a control character as its value, yet yields one finding. The zone key
  // is fine; its 257-character value is what fails.
  m.labels = {{"zone", std::string(257, 'a')}, {"env", "prod"}, {"Bad Key", "x"}, {"-x", "\x01"}};
  const auto found = validate_spec_object("secrets/x.toml", m, secret_body());
  EXPECT_EQ(lines(found), (std::vector<std::string>{
                              "spec.invalid_label|invalid label \"-x\"|metadata.labels",
                              "spec.invalid_label|invalid label \"Bad Key\"|metadata.labels",
                              "spec.invalid_label|invalid label \"zone\"|metadata.labels",
                          }));
}

TEST(ValidateDocument, DocumentRulesComeBeforeKindRules) {
  // The path, name and owner are wrong as well, so the four findings show that a document fault
  // does not stop the kind rules from running.
  Placement placement;  // no label: one kind finding
  const auto found = validate_spec_object("layers/p.toml", meta("P", "-bad"), SpecObject{placement});
  EXPECT_EQ(lines(found), (std::vector<std::string>{
                              "spec.invalid_name|invalid Placement name \"P\"|metadata.name",
                              "spec.invalid_owner|owner \"-bad\" is not a team slug|metadata.owner",
                              "spec.wrong_directory|a Placement must live under placements/|-",
                              "placement.label|label sets exactly one key|spec.label",
                          }));
}

TEST(ValidateDocument, ApprovalPolicyHasNoKindRules) {
  ApprovalPolicy policy;
  // An unclosed bracket as the pattern brings no finding, since this kind has no rules of its own
  // here.
  policy.external_ref_pattern = "[";
  EXPECT_TRUE(validate_spec_object("policies/approval/a.toml", meta("a"), SpecObject{policy}).empty());
}

}  // namespace
}  // namespace hv::spec

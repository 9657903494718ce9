/*
 * Checks one parsed spec object and returns its diagnostics. Rules that hold for every kind run
 * first, on the metadata and the file path; a switch on the kind then calls the matching check for
 * the spec itself. Both parts append to the same vector, so the document findings come first and
 * do not keep the kind's own rules from running.
 */
#include "hv/spec/validate/validator.hpp"

#include <string>

#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/template_checks.hpp"
#include "hv/spec/validate/findings.hpp"
#include "hv/spec/validate/kind_rules.hpp"
#include "hv/spec/validate/layer_route.hpp"
#include "hv/spec/validate/monitor_suite.hpp"
#include "hv/spec/validate/targets.hpp"
#include "hv/spec/validate/test_rules.hpp"
#include "hv/spec/validate/workload.hpp"

namespace hv::spec {

// Name, owner, directory and labels are checked independently. The kind matters for the name rule
// and for the directory.
void check_document_rules(std::string_view file, core::SpecKind kind, const Metadata& metadata,
                          std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  const std::string kind_name(core::spec_kind_text(kind));
  if (!core::is_valid_object_name(kind, metadata.name)) {
    f.add("spec.invalid_name", "invalid " + kind_name + " name " + core::quoted(metadata.name),
          "metadata.name");
  }
  if (!core::is_valid_slug(metadata.owner)) {
    f.add("spec.invalid_owner", "owner " + core::quoted(metadata.owner) + " is not a team slug",
          "metadata.owner");
  }
  const std::string_view directory = core::spec_kind_directory(kind);
  // Compares only the start of the path, so file must be written relative to the same root as the
  // directory names. The finding is added without a field path because it concerns the file's
  // location and not a field.
  if (!file.starts_with(directory)) {
    f.add_unplaced("spec.wrong_directory",
                   "a " + kind_name + " must live under " + std::string(directory));
  }
  // A label gives one finding even if both its key and its value are bad, and the message quotes
  // only the key.
  for (const auto& [key, value] : metadata.labels) {
    if (!core::is_valid_label_key(key) || !core::is_valid_label_value(value)) {
      f.add("spec.invalid_label", "invalid label " + core::quoted(key), "metadata.labels");
    }
  }
}

// An empty result means that no rule was broken.
std::vector<core::Diagnostic> validate_spec_object(std::string_view file,
                                                   const Metadata& metadata,
                                                   const SpecObject& spec) {
  std::vector<core::Diagnostic> out;
  check_document_rules(file, spec.kind(), metadata, out);

  using core::SpecKind;
  // Each case dereferences get_if without a test, which relies on kind() naming the type that the
  // object holds. There is no default, so a new kind without a case would get the document rules
  // only.
  switch (spec.kind()) {
    case SpecKind::Usage:
      validate_usage(file, *spec.get_if<Usage>(), out);
      break;
    case SpecKind::Workload:
      // The one kind whose check also needs the object's name.
      validate_workload(file, metadata.name, *spec.get_if<Workload>(), out);
      break;
    case SpecKind::RolloutPolicy:
      validate_rollout_policy(file, *spec.get_if<RolloutPolicy>(), out);
      break;
    case SpecKind::Settings:
      validate_settings(file, *spec.get_if<Settings>(), out);
      break;
    case SpecKind::Placement:
      validate_placement(file, *spec.get_if<Placement>(), out);
      break;
    case SpecKind::Template:
      check_template(file, *spec.get_if<Template>(), out);
      break;
    case SpecKind::Targets:
      check_targets_object(file, *spec.get_if<Targets>(), out);
      break;
    case SpecKind::Pipeline:
      validate_pipeline(file, *spec.get_if<Pipeline>(), out);
      break;
    case SpecKind::Attachment:
      validate_attachment(file, *spec.get_if<Attachment>(), out);
      break;
    case SpecKind::Environment:
      validate_environment(file, *spec.get_if<Environment>(), out);
      break;
    case SpecKind::Secret:
    case SpecKind::ApprovalPolicy:
      // The document rules are all.
      break;
    case SpecKind::Layer:
      validate_layer(file, *spec.get_if<Layer>(), out);
      break;
    case SpecKind::Route:
      validate_route(file, *spec.get_if<Route>(), out);
      break;
    case SpecKind::Test:
      validate_test(file, *spec.get_if<Test>(), out);
      break;
    case SpecKind::TestModule:
      validate_test_module(file, *spec.get_if<TestModule>(), out);
      break;
    case SpecKind::Monitor:
      validate_monitor(file, *spec.get_if<Monitor>(), out);
      break;
    case SpecKind::Suite:
      validate_suite(file, *spec.get_if<Suite>(), out);
      break;
  }
  return out;
}

}  // namespace hv::spec

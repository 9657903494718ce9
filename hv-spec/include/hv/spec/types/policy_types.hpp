// The RolloutPolicy body (the agent kinds a rollout applies to, its ordered stages and the
// guardrails that halt it) and the ApprovalPolicy body (which changes need approval). Times,
// durations, day names, zones, patterns and ratios are kept as written; the validator judges
// them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hv/core/kinds.hpp"
#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

struct AppliesTo {
  std::vector<core::AgentKind> agent_kinds;
};
HV_SPEC_STRUCT(AppliesTo, req("agentKinds", &AppliesTo::agent_kinds))

// A time window in which a stage may start.
struct Window {
  std::vector<std::string> days;
  std::string from;       // time of day
  std::string to;         // time of day
  std::string time_zone;  // of from and to
};
HV_SPEC_STRUCT(Window,
    req("days", &Window::days),
    req("from", &Window::from),
    req("to", &Window::to),
    req("timeZone", &Window::time_zone))

struct Stage {
  std::string name;
  core::Selector selector;  // the hosts this stage reaches
  std::optional<std::string> bake_time;  // a duration text
  std::vector<Window> windows;
  bool approval = false;  // the stage waits for an approval
};
HV_SPEC_STRUCT(Stage,
    req("name", &Stage::name),
    req("selector", &Stage::selector),
    opt("bakeTime", &Stage::bake_time),
    def("windows", &Stage::windows).omit_default(),
    def("approval", &Stage::approval).omit_default())

// Ratios that halt a rollout; each absent one is not checked.
struct Guardrails {
  std::optional<double> min_in_sync_ratio;
  std::optional<double> max_health_regression;
  std::optional<double> max_not_reporting;
};
HV_SPEC_STRUCT(Guardrails,
    opt("minInSyncRatio", &Guardrails::min_in_sync_ratio),
    opt("maxHealthRegression", &Guardrails::max_health_regression),
    opt("maxNotReporting", &Guardrails::max_not_reporting))

struct RolloutPolicy {
  AppliesTo applies_to;
  std::vector<Stage> stages;  // in rollout order
  Guardrails guardrails;      // always written, {} when no ratio is set
};
HV_SPEC_STRUCT(RolloutPolicy,
    req("appliesTo", &RolloutPolicy::applies_to),
    req("stages", &RolloutPolicy::stages),
    def("guardrails", &RolloutPolicy::guardrails))

// Applies to a change that reaches any host of `any_host`.
struct ApprovalPolicy {
  core::Selector any_host;
  bool require_external_ref = false;
  std::optional<std::string> external_ref_pattern;
};
HV_SPEC_STRUCT(ApprovalPolicy,
    req("anyHost", &ApprovalPolicy::any_host),
    def("requireExternalRef", &ApprovalPolicy::require_external_ref).omit_default(),
    opt("externalRefPattern", &ApprovalPolicy::external_ref_pattern))

}  // namespace hv::spec

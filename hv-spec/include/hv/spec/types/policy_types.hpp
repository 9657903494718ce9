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
HV_SPEC_STRUCT_DECL(AppliesTo);

// A time window in which a stage may start.
struct Window {
  std::vector<std::string> days;
  std::string from;       // time of day
  std::string to;         // time of day
  std::string time_zone;  // of from and to
};
HV_SPEC_STRUCT_DECL(Window);

struct Stage {
  std::string name;
  core::Selector selector;  // the hosts this stage reaches
  std::optional<std::string> bake_time;  // a duration text
  std::vector<Window> windows;
  bool approval = false;  // the stage waits for an approval
};
HV_SPEC_STRUCT_DECL(Stage);

// Ratios that halt a rollout; each absent one is not checked.
struct Guardrails {
  std::optional<double> min_in_sync_ratio;
  std::optional<double> max_health_regression;
  std::optional<double> max_not_reporting;
};
HV_SPEC_STRUCT_DECL(Guardrails);

struct RolloutPolicy {
  AppliesTo applies_to;
  std::vector<Stage> stages;  // in rollout order
  Guardrails guardrails;      // always written, {} when no ratio is set
};
HV_SPEC_STRUCT_DECL(RolloutPolicy);

// Applies to a change that reaches any host of `any_host`.
struct ApprovalPolicy {
  core::Selector any_host;
  bool require_external_ref = false;
  std::optional<std::string> external_ref_pattern;
};
HV_SPEC_STRUCT_DECL(ApprovalPolicy);

}  // namespace hv::spec

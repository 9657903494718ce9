// The rules of the kinds Usage, RolloutPolicy, Settings, Placement, Pipeline, Attachment and
// Environment. Each reads the body only and appends its findings to `out` in rule order, with
// `file` as every finding's file; none stops early.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/attachment_types.hpp"
#include "hv/spec/types/environment.hpp"
#include "hv/spec/types/pipeline_types.hpp"
#include "hv/spec/types/placement_types.hpp"
#include "hv/spec/types/policy_types.hpp"
#include "hv/spec/types/settings_types.hpp"
#include "hv/spec/types/usage_types.hpp"

namespace hv::spec {

void validate_usage(std::string_view file, const Usage& usage, std::vector<core::Diagnostic>& out);
void validate_rollout_policy(std::string_view file, const RolloutPolicy& policy,
                             std::vector<core::Diagnostic>& out);
void validate_settings(std::string_view file, const Settings& settings,
                       std::vector<core::Diagnostic>& out);
void validate_placement(std::string_view file, const Placement& placement,
                        std::vector<core::Diagnostic>& out);
void validate_pipeline(std::string_view file, const Pipeline& pipeline,
                       std::vector<core::Diagnostic>& out);
void validate_attachment(std::string_view file, const Attachment& attachment,
                         std::vector<core::Diagnostic>& out);
void validate_environment(std::string_view file, const Environment& environment,
                          std::vector<core::Diagnostic>& out);

// The telemetry interval of the telegraf and vector settings: whole seconds from 15 to 300.
// Nothing without telemetry or without an interval.
void check_telemetry_interval(std::vector<core::Diagnostic>& out,
                              const std::optional<AgentTelemetry>& telemetry,
                              std::string_view file);

}  // namespace hv::spec

// The descriptors of the types declared in hv/spec/types/policy_types.hpp.
#include "hv/spec/types/policy_types.hpp"

namespace hv::spec {

// Describes rollout and approval policies as tables that pair a JSON key with a struct member. A
// stage needs a name and a selector, while its windows and approval fall back to defaults that are
// not written. The guardrails key lacks omit_default, so a rollout policy shows it even at its
// default, although the three limits inside are optional.
HV_SPEC_STRUCT_DEF(AppliesTo, req("agentKinds", &AppliesTo::agent_kinds))

HV_SPEC_STRUCT_DEF(Window,
    req("days", &Window::days),
    req("from", &Window::from),
    req("to", &Window::to),
    req("timeZone", &Window::time_zone))

HV_SPEC_STRUCT_DEF(Stage,
    req("name", &Stage::name),
    req("selector", &Stage::selector),
    opt("bakeTime", &Stage::bake_time),
    def("windows", &Stage::windows).omit_default(),
    def("approval", &Stage::approval).omit_default())

HV_SPEC_STRUCT_DEF(Guardrails,
    opt("minInSyncRatio", &Guardrails::min_in_sync_ratio),
    opt("maxHealthRegression", &Guardrails::max_health_regression),
    opt("maxNotReporting", &Guardrails::max_not_reporting))

HV_SPEC_STRUCT_DEF(RolloutPolicy,
    req("appliesTo", &RolloutPolicy::applies_to),
    req("stages", &RolloutPolicy::stages),
    def("guardrails", &RolloutPolicy::guardrails))

HV_SPEC_STRUCT_DEF(ApprovalPolicy,
    req("anyHost", &ApprovalPolicy::any_host),
    def("requireExternalRef", &ApprovalPolicy::require_external_ref).omit_default(),
    opt("externalRefPattern", &ApprovalPolicy::external_ref_pattern))

}  // namespace hv::spec

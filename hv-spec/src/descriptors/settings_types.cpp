// The descriptors of the types declared in hv/spec/types/settings_types.hpp.
#include "hv/spec/types/settings_types.hpp"

namespace hv::spec {

// Lists the JSON keys of the per-agent and system-wide settings bodies and of the small structs
// nested in them. No key here is required, so an empty object satisfies these tables, and a new
// key should be optional or defaulted too if existing documents are to keep loading. The two
// enabled switches, in Tap and AgentTelemetry, are the defaulted keys without omit_default, so
// they are written even at their default; the other defaulted keys disappear from the output then.
// The quoted key is the document format and the member pointer is internal: renaming the string
// breaks stored documents, while renaming the member does not.
HV_SPEC_STRUCT_DEF(Tap,
    def("enabled", &Tap::enabled),
    opt("maxSeconds", &Tap::max_seconds),
    opt("maxEvents", &Tap::max_events),
    def("redact", &Tap::redact).omit_default())

HV_SPEC_STRUCT_DEF(AgentTelemetry,
    def("enabled", &AgentTelemetry::enabled),
    opt("interval", &AgentTelemetry::interval),
    opt("selector", &AgentTelemetry::selector))

HV_SPEC_STRUCT_DEF(Heartbeat,
    opt("interval", &Heartbeat::interval),
    opt("logLevel", &Heartbeat::log_level),
    opt("logLimit", &Heartbeat::log_limit))

HV_SPEC_STRUCT_DEF(HeartbeatStatus,
    opt("fail", &HeartbeatStatus::fail),
    opt("warn", &HeartbeatStatus::warn))

HV_SPEC_STRUCT_DEF(LogstashHeartbeat,
    opt("interval", &LogstashHeartbeat::interval),
    opt("caFile", &LogstashHeartbeat::ca_file))

HV_SPEC_STRUCT_DEF(TelegrafSettings,
    opt("watchInterval", &TelegrafSettings::watch_interval),
    opt("heartbeat", &TelegrafSettings::heartbeat),
    opt("status", &TelegrafSettings::status),
    opt("telemetry", &TelegrafSettings::telemetry),
    def("projectedLabels", &TelegrafSettings::projected_labels).omit_default(),
    opt("hostTag", &TelegrafSettings::host_tag),
    opt("tap", &TelegrafSettings::tap))

HV_SPEC_STRUCT_DEF(ElasticSettings,
    opt("pollTimeout", &ElasticSettings::poll_timeout),
    def("projectedLabels", &ElasticSettings::projected_labels).omit_default(),
    opt("upgradeSourceUri", &ElasticSettings::upgrade_source_uri))

HV_SPEC_STRUCT_DEF(VectorSettings,
    opt("pollInterval", &VectorSettings::poll_interval),
    opt("heartbeat", &VectorSettings::heartbeat),
    def("projectedLabels", &VectorSettings::projected_labels).omit_default(),
    opt("telemetry", &VectorSettings::telemetry),
    opt("tap", &VectorSettings::tap))

HV_SPEC_STRUCT_DEF(LogstashSettings,
    opt("pollInterval", &LogstashSettings::poll_interval),
    opt("heartbeat", &LogstashSettings::heartbeat),
    def("projectedLabels", &LogstashSettings::projected_labels).omit_default(),
    opt("tap", &LogstashSettings::tap))

HV_SPEC_STRUCT_DEF(AlloySettings,
    opt("pollInterval", &AlloySettings::poll_interval),
    opt("stabilityLevel", &AlloySettings::stability_level),
    def("communityComponents", &AlloySettings::community_components).omit_default(),
    opt("heartbeat", &AlloySettings::heartbeat),
    def("projectedLabels", &AlloySettings::projected_labels).omit_default(),
    opt("tap", &AlloySettings::tap))

HV_SPEC_STRUCT_DEF(TestSettings,
    def("metricLabels", &TestSettings::metric_labels).omit_default(),
    opt("failedRunsKept", &TestSettings::failed_runs_kept),
    opt("passedRunsKept", &TestSettings::passed_runs_kept),
    opt("suiteRunsKept", &TestSettings::suite_runs_kept))

HV_SPEC_STRUCT_DEF(UsageSettings, def("metricLabels", &UsageSettings::metric_labels).omit_default())

HV_SPEC_STRUCT_DEF(RetentionSettings,
    opt("statusEvents", &RetentionSettings::status_events),
    opt("agentLogs", &RetentionSettings::agent_logs),
    opt("secretDeliveries", &RetentionSettings::secret_deliveries),
    opt("artifactsUnreferenced", &RetentionSettings::artifacts_unreferenced),
    opt("silentAgents", &RetentionSettings::silent_agents),
    opt("diagnostics", &RetentionSettings::diagnostics))

HV_SPEC_STRUCT_DEF(AssistantSettings,
    opt("defaultModel", &AssistantSettings::default_model),
    opt("promptAddendum", &AssistantSettings::prompt_addendum),
    def("mcp", &AssistantSettings::mcp).omit_default())

HV_SPEC_STRUCT_DEF(AlertingSettings,
    def("labels", &AlertingSettings::labels).omit_default(),
    def("requiredTags", &AlertingSettings::required_tags).omit_default(),
    def("requiredAnyTags", &AlertingSettings::required_any_tags).omit_default(),
    def("forbiddenTags", &AlertingSettings::forbidden_tags).omit_default(),
    def("forbiddenAlertLabels", &AlertingSettings::forbidden_alert_labels).omit_default())

}  // namespace hv::spec

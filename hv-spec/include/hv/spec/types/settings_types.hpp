// The bodies of Settings documents: one type per area, chosen by the document's metadata
// name (telegraf, elastic-agent, vector, logstash, alloy, tests, usage, retention, assistant,
// alerting), and the agent records several of them share. Every field may be left out, so an
// empty table is a valid body of every kind. Texts (durations, URLs) are kept as written;
// the validator checks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"

namespace hv::spec {

// ---- Shared agent records

// Capture of live events for debugging.
struct Tap {
  bool enabled = false;
  std::optional<std::uint32_t> max_seconds;
  std::optional<std::uint32_t> max_events;
  std::vector<std::string> redact;
};
HV_SPEC_STRUCT_DECL(Tap);

// The agent's own metrics. A table that leaves `enabled` out turns them on.
struct AgentTelemetry {
  bool enabled = true;
  std::optional<std::string> interval;
  std::optional<core::Selector> selector;
};
HV_SPEC_STRUCT_DECL(AgentTelemetry);

struct Heartbeat {
  std::optional<std::string> interval;
  std::optional<std::string> log_level;
  std::optional<std::uint32_t> log_limit;
};
HV_SPEC_STRUCT_DECL(Heartbeat);

struct HeartbeatStatus {
  std::optional<std::string> fail;
  std::optional<std::string> warn;
};
HV_SPEC_STRUCT_DECL(HeartbeatStatus);

struct LogstashHeartbeat {
  std::optional<std::string> interval;
  std::optional<std::string> ca_file;
};
HV_SPEC_STRUCT_DECL(LogstashHeartbeat);

// ---- Agent settings

struct TelegrafSettings {
  std::optional<std::string> watch_interval;
  std::optional<Heartbeat> heartbeat;
  std::optional<HeartbeatStatus> status;
  std::optional<AgentTelemetry> telemetry;
  std::vector<std::string> projected_labels;
  std::optional<HostTag> host_tag;
  std::optional<Tap> tap;
};
HV_SPEC_STRUCT_DECL(TelegrafSettings);

struct ElasticSettings {
  std::optional<std::string> poll_timeout;
  std::vector<std::string> projected_labels;
  std::optional<std::string> upgrade_source_uri;
};
HV_SPEC_STRUCT_DECL(ElasticSettings);

struct VectorSettings {
  std::optional<std::string> poll_interval;
  std::optional<Heartbeat> heartbeat;
  std::vector<std::string> projected_labels;
  std::optional<AgentTelemetry> telemetry;
  std::optional<Tap> tap;
};
HV_SPEC_STRUCT_DECL(VectorSettings);

struct LogstashSettings {
  std::optional<std::string> poll_interval;
  std::optional<LogstashHeartbeat> heartbeat;
  std::vector<std::string> projected_labels;
  std::optional<Tap> tap;
};
HV_SPEC_STRUCT_DECL(LogstashSettings);

struct AlloySettings {
  std::optional<std::string> poll_interval;
  std::optional<StabilityLevel> stability_level;
  bool community_components = false;
  std::optional<Heartbeat> heartbeat;
  std::vector<std::string> projected_labels;
  std::optional<Tap> tap;
};
HV_SPEC_STRUCT_DECL(AlloySettings);

// ---- Platform settings

struct TestSettings {
  std::vector<std::string> metric_labels;
  std::optional<std::uint32_t> failed_runs_kept;  // none is not 0
  std::optional<std::uint32_t> passed_runs_kept;
  std::optional<std::uint32_t> suite_runs_kept;
};
HV_SPEC_STRUCT_DECL(TestSettings);

struct UsageSettings {
  std::vector<std::string> metric_labels;
};
HV_SPEC_STRUCT_DECL(UsageSettings);

struct RetentionSettings {
  std::optional<std::string> status_events;
  std::optional<std::string> agent_logs;
  std::optional<std::string> secret_deliveries;
  std::optional<std::string> artifacts_unreferenced;
  std::optional<std::string> silent_agents;
  std::optional<std::string> diagnostics;
};
HV_SPEC_STRUCT_DECL(RetentionSettings);

struct AssistantSettings {
  std::optional<std::string> default_model;
  std::optional<std::string> prompt_addendum;
  bool mcp = false;
};
HV_SPEC_STRUCT_DECL(AssistantSettings);

struct AlertingSettings {
  std::vector<std::string> labels;
  std::vector<std::string> required_tags;
  std::vector<std::string> required_any_tags;
  std::vector<std::string> forbidden_tags;
  std::vector<std::string> forbidden_alert_labels;
};
HV_SPEC_STRUCT_DECL(AlertingSettings);

// ---- The Settings body

// One of the ten settings types, in the order of kSettingsNames.
using Settings = std::variant<TelegrafSettings, ElasticSettings, VectorSettings,
                              LogstashSettings, AlloySettings, TestSettings, UsageSettings,
                              RetentionSettings, AssistantSettings, AlertingSettings>;

// The metadata names of Settings documents, in variant order.
inline constexpr std::string_view kSettingsNames[] = {
    "telegraf", "elastic-agent", "vector", "logstash", "alloy",
    "tests",    "usage",         "retention", "assistant", "alerting"};

// The typed readers: read a copy of `value`; throw PathError whose message is
// "{path}: {message}", or the message alone at the root.
TelegrafSettings read_telegraf_settings(const Json& value);
ElasticSettings read_elastic_settings(const Json& value);
VectorSettings read_vector_settings(const Json& value);
LogstashSettings read_logstash_settings(const Json& value);
AlloySettings read_alloy_settings(const Json& value);
TestSettings read_test_settings(const Json& value);
UsageSettings read_usage_settings(const Json& value);
RetentionSettings read_retention_settings(const Json& value);
AssistantSettings read_assistant_settings(const Json& value);
AlertingSettings read_alerting_settings(const Json& value);

// The Settings body named `name` (exact match) read from `value`. An unknown name throws
// Error "unknown Settings object {}; expected one of telegraf, elastic-agent, ..., alerting";
// a reading failure throws the PathError of the typed reader.
Settings read_settings(std::string_view name, const Json& value);

// The metadata name of the body's type.
std::string_view settings_name(const Settings& settings);

// The writers of the ten types (serialize_value under the names the callers use).
inline Json serialize_telegraf_settings(const TelegrafSettings& s) { return serialize_value(s); }
inline Json serialize_elastic_settings(const ElasticSettings& s) { return serialize_value(s); }
inline Json serialize_vector_settings(const VectorSettings& s) { return serialize_value(s); }
inline Json serialize_logstash_settings(const LogstashSettings& s) { return serialize_value(s); }
inline Json serialize_alloy_settings(const AlloySettings& s) { return serialize_value(s); }
inline Json serialize_test_settings(const TestSettings& s) { return serialize_value(s); }
inline Json serialize_usage_settings(const UsageSettings& s) { return serialize_value(s); }
inline Json serialize_retention_settings(const RetentionSettings& s) { return serialize_value(s); }
inline Json serialize_assistant_settings(const AssistantSettings& s) { return serialize_value(s); }
inline Json serialize_alerting_settings(const AlertingSettings& s) { return serialize_value(s); }

// The JSON object of the body, keys left out as each type says.
Json serialize_settings(const Settings& settings);

}  // namespace hv::spec

// The shared vocabulary of names: agent kinds, spec document kinds, and the rules for
// label keys, label values, team slugs, object names and identifier words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::core {

// The kind of telemetry agent a configuration is for. The order is fixed: tables elsewhere
// are indexed by the value.
enum class AgentKind : std::uint8_t {
  Telegraf = 0,
  ElasticAgent = 1,
  HalvornAgent = 2,
  Vector = 3,
  Logstash = 4,
  Alloy = 5,
};

inline constexpr std::array<AgentKind, 6> kAgentKinds = {
    AgentKind::Telegraf, AgentKind::ElasticAgent, AgentKind::HalvornAgent,
    AgentKind::Vector,   AgentKind::Logstash,     AgentKind::Alloy,
};

// "telegraf", "elastic-agent", "halvorn-agent", "vector", "logstash", "alloy".
std::string_view agent_kind_text(AgentKind kind);
// The JSON string of agent_kind_text.
Json agent_kind_to_json(AgentKind kind);
// Exact, case-sensitive. Throws Error "unknown AgentKind {}" (the text quoted).
AgentKind parse_agent_kind(std::string_view text);
// As parse_agent_kind, with the spec readers' wording: throws Error
// "unknown variant `{}`, expected one of `telegraf`, `elastic-agent`, ..." (the text plain).
AgentKind agent_kind_from_variant(std::string_view text);
// "one of `telegraf`, `elastic-agent`, `halvorn-agent`, `vector`, `logstash`, `alloy`".
std::string agent_kind_expected_text();

// The kind of a spec document. The order is fixed: tables elsewhere are indexed by the value.
enum class SpecKind : std::uint8_t {
  Layer = 0,
  Route = 1,
  Secret = 2,
  Test = 3,
  TestModule = 4,
  Monitor = 5,
  Suite = 6,
  Usage = 7,
  Workload = 8,
  RolloutPolicy = 9,
  ApprovalPolicy = 10,
  Settings = 11,
  Placement = 12,
  Template = 13,
  Targets = 14,
  Pipeline = 15,
  Attachment = 16,
  Environment = 17,
};

inline constexpr std::array<SpecKind, 18> kSpecKinds = {
    SpecKind::Layer,     SpecKind::Route,          SpecKind::Secret,    SpecKind::Test,
    SpecKind::TestModule, SpecKind::Monitor,       SpecKind::Suite,     SpecKind::Usage,
    SpecKind::Workload,  SpecKind::RolloutPolicy,  SpecKind::ApprovalPolicy,
    SpecKind::Settings,  SpecKind::Placement,      SpecKind::Template,  SpecKind::Targets,
    SpecKind::Pipeline,  SpecKind::Attachment,     SpecKind::Environment,
};

// The kind's name, e.g. "Layer", "TestModule".
std::string_view spec_kind_text(SpecKind kind);
// Exact, case-sensitive. Throws Error "unknown SpecKind {}" (the text quoted).
SpecKind parse_spec_kind(std::string_view text);
// The repository directory a document of the kind lives under, with its trailing "/",
// e.g. "layers/", "policies/rollout/".
std::string_view spec_kind_directory(SpecKind kind);

// Label key rule: 1 to 128 bytes of a-z, 0-9, "-", ".", "/", "_", the first and the last
// a lower-case letter or a digit.
bool is_valid_label_key(std::string_view key);
// Nothing when the key is valid, else "invalid label key {}" (the key quoted).
[[nodiscard]] std::optional<std::string> check_label_key(std::string_view key);

// At most 256 characters (code points), none of them a control character
// (U+0000..U+001F, U+007F..U+009F). The empty text is valid.
bool is_valid_label_value(std::string_view value);

// Team slug: 1 to 63 bytes of a-z, 0-9, "-", the first not "-".
bool is_valid_slug(std::string_view text);

// The name rule of a document of the kind. Secret: one or more ASCII letters, digits or "_".
// Every other kind: 1 to 253 bytes of a-z, 0-9, "-", ".", the first and the last a letter or digit.
bool is_valid_object_name(SpecKind kind, std::string_view name);

// One or more ASCII letters (either case), digits or "_".
bool is_identifier_word(std::string_view text);

}  // namespace hv::core

/*
 * Maps the agent and spec kinds to their texts and directories and back, and checks the spelling
 * of labels, slugs and object names. The tables are indexed by enumerator value, and the parsers
 * search through the same text functions, so both directions share one table. The parsers throw on
 * unknown text, while the name checks return a result.
 */
#include "hv/core/kinds.hpp"

#include <cstddef>
#include <cstdint>

#include "hv/core/text.hpp"

namespace hv::core {
namespace {

// The order must follow the values of AgentKind, since a kind is cast straight to an index.
constexpr std::array<std::string_view, 6> kAgentKindTexts = {
    "telegraf", "elastic-agent", "halvorn-agent", "vector", "logstash", "alloy",
};

constexpr std::array<std::string_view, 18> kSpecKindTexts = {
    "Layer",    "Route",         "Secret",         "Test",     "TestModule", "Monitor",
    "Suite",    "Usage",         "Workload",       "RolloutPolicy", "ApprovalPolicy",
    "Settings", "Placement",     "Template",       "Targets",  "Pipeline",   "Attachment",
    "Environment",
};

// Runs parallel to kSpecKindTexts: index 9 is RolloutPolicy there and policies/rollout/ here. An
// entry left out would still compile, shift those after it and leave the last one empty.
constexpr std::array<std::string_view, 18> kSpecKindDirectories = {
    "layers/",   "routes/",           "secrets/",          "tests/",       "test-modules/",
    "monitors/", "suites/",           "usage/",            "workloads/",   "policies/rollout/",
    "policies/approval/", "settings/", "placements/",      "templates/",   "targets/",
    "pipelines/", "attachments/",     "environments/",
};

// Plain ASCII ranges, so the result does not depend on the locale.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_lower_alnum(char c) { return is_lower(c) || is_digit(c); }
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

}  // namespace

// at() throws std::out_of_range for a value cast from outside the table.
std::string_view agent_kind_text(AgentKind kind) {
  return kAgentKindTexts.at(static_cast<std::size_t>(kind));
}

Json agent_kind_to_json(AgentKind kind) { return Json(std::string(agent_kind_text(kind))); }

AgentKind parse_agent_kind(std::string_view text) {
  for (AgentKind k : kAgentKinds) {
    if (agent_kind_text(k) == text) return k;
  }
  throw Error("unknown AgentKind " + hv::core::quoted(text));
}

std::string agent_kind_expected_text() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kAgentKindTexts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += kAgentKindTexts[i];
    out += '`';
  }
  return out;
}

// Matches as parse_agent_kind does, but its error lists the accepted texts.
AgentKind agent_kind_from_variant(std::string_view text) {
  for (AgentKind k : kAgentKinds) {
    if (agent_kind_text(k) == text) return k;
  }
  throw Error("unknown variant `" + std::string(text) + "`, expected " + agent_kind_expected_text());
}

std::string_view spec_kind_text(SpecKind kind) {
  return kSpecKindTexts.at(static_cast<std::size_t>(kind));
}

SpecKind parse_spec_kind(std::string_view text) {
  for (SpecKind k : kSpecKinds) {
    if (spec_kind_text(k) == text) return k;
  }
  throw Error("unknown SpecKind " + hv::core::quoted(text));
}

std::string_view spec_kind_directory(SpecKind kind) {
  return kSpecKindDirectories.at(static_cast<std::size_t>(kind));
}

// The limit counts bytes, which here equal characters because only ASCII passes. Separators may
// repeat inside but not stand at either end: a//b passes, a/ does not.
bool is_valid_label_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  if (!is_lower_alnum(key.front()) || !is_lower_alnum(key.back())) return false;
  for (char c : key) {
    if (!is_lower_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

std::optional<std::string> check_label_key(std::string_view key) {
  if (is_valid_label_key(key)) return std::nullopt;
  return "invalid label key " + hv::core::quoted(key);
}

// Counts decoded characters, not bytes, so 256 two-byte characters (512 bytes) still pass. An
// empty value is valid.
bool is_valid_label_value(std::string_view value) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < value.size();) {
    // An ill-formed sequence counts as one U+FFFD, which is not a control character.
    const Utf8Char c = decode_utf8(value, i);
    i += c.length;
    if (++count > 256) return false;
    // Refuses the control ranges U+0000 to U+001F and U+007F to U+009F, so tabs and newlines too.
    if (c.code <= 0x1F || (c.code >= 0x7F && c.code <= 0x9F)) return false;
  }
  return true;
}

// Only the first character must be alphanumeric; a trailing hyphen, as in a-, passes.
bool is_valid_slug(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  if (!is_lower_alnum(text.front())) return false;
  for (char c : text) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_valid_object_name(SpecKind kind, std::string_view name) {
  // Secrets follow another rule: upper case and underscores pass, hyphens and dots do not, and no
  // length limit applies.
  if (kind == SpecKind::Secret) return is_identifier_word(name);
  if (name.empty() || name.size() > 253) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// A leading digit is accepted, so 1A passes.
bool is_identifier_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_word_char(c)) return false;
  }
  return true;
}

}  // namespace hv::core

// The bodies of the three kinds that configure agents and are read key by key: Layer (what a
// set of hosts runs, with its template uses and instances), Route (where an agent's data
// goes) and Template (instances with parameters, applied by Layers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/kinds.hpp"
#include "hv/core/selector.hpp"
#include "hv/core/semver.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/instance_tables.hpp"
#include "hv/spec/types/layer_uses.hpp"
#include "hv/spec/types/targets_usable_by.hpp"
#include "hv/spec/types/template_params.hpp"

namespace hv::spec {

// A Layer's `agentVersions`: the text as written and the requirement read from it.
struct AgentVersions {
  std::string text;
  core::VersionReq requirement;
};

struct Layer {
  std::int64_t precedence = 0;
  std::optional<core::AgentKind> agent_kind;  // always set by the body reader
  std::optional<AgentVersions> agent_versions;
  std::vector<std::string> routes;
  core::Selector selector;
  Json tags = Json::object();  // tag name to string, kept as the table read
  StringMap tags_from_labels;  // tag name to label key
  std::optional<std::string> upgrade_to;  // a complete version, kept as written
  UseDefaults use_defaults;
  UseMap uses;
  InstanceMap instances;
};

struct Route {
  std::optional<core::AgentKind> agent_kind;  // always set by the body reader
  UsableBy usable_by;
  JsonMap output;  // the output table, kept as read
};

struct Template {
  std::optional<core::AgentKind> agent_kind;  // always set by the body reader
  UsableBy usable_by;
  std::optional<std::string> use_tag;
  ParamMap params;
  TemplateInstanceMap instances;
  AlertMap alerts;
};

// The `plugin` of the Route's output table when it is a string.
std::optional<std::string> table_plugin_string(const Route& route);

// The writers of the Layer's maps and lists, as the body writer puts them.
inline Json serialize_string_list(const std::vector<std::string>& list) {
  return serialize_value(list);
}
inline Json serialize_tags_from_labels(const StringMap& map) { return serialize_value(map); }

}  // namespace hv::spec

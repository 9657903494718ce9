// The typed body of a spec document, and its reader: Layer, Route and Template are read key
// by key with messages of their own, Settings by the type its metadata name chooses, and
// every other kind by the tracked entry of its type.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/kinds.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/types/environment.hpp"
#include "hv/spec/types/layer_types.hpp"
#include "hv/spec/types/platform_types.hpp"
#include "hv/spec/types/settings_types.hpp"
#include "hv/spec/types/suite_types.hpp"
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// One alternative per SpecKind, in SpecKind order, so that index() is the kind's number.
using SpecBody = std::variant<Layer, Route, Secret, Test, TestModule, Monitor, Suite, Usage,
                              Workload, RolloutPolicy, ApprovalPolicy, Settings, Placement,
                              Template, Targets, Pipeline, Attachment, Environment>;

struct SpecObject {
  SpecBody body;

  core::SpecKind kind() const { return static_cast<core::SpecKind>(body.index()); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&body);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&body);
  }
};

// A body that does not read; its message is the one text of the first failing step.
class SpecBodyError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(SpecBodyError)
};

// Reads the `spec` value of a document of `kind` (`name` is its metadata name, which chooses
// the Settings type). `value` is only read. Throws SpecBodyError with the text of the first
// failing step: for the kinds read by a tracked entry (and Settings), "{path}: {message}" or
// the message alone at the root; for Layer, Route and Template, their own messages.
SpecObject read_spec_body(core::SpecKind kind, std::string_view name, const Json& value);

// ---- The steps of the hand-read bodies (each throws hv::Error with its message)

// `agentKind`: absent or not a string: "missing agentKind"; then parse_agent_kind's message;
// halvorn-agent: "agentKind halvorn-agent is configured by Test, Monitor and Usage objects".
core::AgentKind read_body_agent_kind(const Json::object_t& body);

// "agentVersions {text}: {parser message}" when the requirement does not parse.
AgentVersions read_agent_versions(std::string_view text);

// The first key of `tags_from_labels` (in key order) that is also a key of the `tags` table.
std::optional<std::string> first_shared_tag(const StringMap& tags_from_labels, const Json& tags);

// `routes`: absent gives no routes; read_string_list's failure as "routes: {}".
std::vector<std::string> read_routes(const Json::object_t& body);

}  // namespace hv::spec

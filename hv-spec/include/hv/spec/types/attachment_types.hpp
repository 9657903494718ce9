// The Attachment body: hosts that send measurements to one input of a Pipeline. An
// attachment is disabled unless `enabled = true` is written.
#pragma once

#include <string>
#include <vector>

#include "hv/core/kinds.hpp"
#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

struct Attachment {
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::string pipeline;
  std::string input;
  core::Selector selector;
  std::vector<std::string> measurements;  // names or patterns
  bool enabled = false;                   // always written
};
HV_SPEC_STRUCT_DECL(Attachment);

}  // namespace hv::spec

// The Pipeline body: the inputs a Layer publishes for other senders.
#pragma once

#include <map>
#include <string>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"
#include "hv/spec/types/pipeline_secret_ref.hpp"
#include "hv/spec/types/targets_usable_by.hpp"

namespace hv::spec {

struct PublishedInput {
  std::string source;
  InputProfile profile = InputProfile::PrometheusRemoteWrite;
  std::string url;
  std::string username;
  SecretRef password;  // the Secret holding the password, never the password
  UsableBy usable_by;
  core::Selector senders;
};
HV_SPEC_STRUCT_DECL(PublishedInput);

struct Pipeline {
  std::string layer;
  std::map<std::string, PublishedInput> inputs;  // input name to input, in name order
};
HV_SPEC_STRUCT_DECL(Pipeline);

}  // namespace hv::spec

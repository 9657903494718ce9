// The Placement body: pick `count` hosts among a selector, optionally spread over the values
// of a label key, and give the picked hosts one label.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hv/core/selector.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

struct Placement {
  core::Selector among;
  std::uint32_t count = 0;
  std::optional<std::string> spread;        // a label key
  std::map<std::string, std::string> label;  // validation wants exactly one key
  std::optional<std::string> grace;         // a duration text
};
HV_SPEC_STRUCT_DECL(Placement);

}  // namespace hv::spec

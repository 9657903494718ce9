// The rules of the two kinds that describe agent configuration: a Layer (its instances,
// template uses and tags) and a Route (the form of its output table, by agent kind). Each
// reads the body only and appends its findings to `out` in rule order, with `file` as every
// finding's file; none stops early.
#pragma once

#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/layer_types.hpp"

namespace hv::spec {

// Instance keys, raw settings instances and elastic-agent input types (each at
// spec.instances."<key>", the key quoted), then the uses, then an empty tag name.
void validate_layer(std::string_view file, const Layer& layer, std::vector<core::Diagnostic>& out);

// At most one "spec.invalid_route" at spec.output when the output table does not have the
// form the Route's agent kind asks for.
void validate_route(std::string_view file, const Route& route, std::vector<core::Diagnostic>& out);

}  // namespace hv::spec

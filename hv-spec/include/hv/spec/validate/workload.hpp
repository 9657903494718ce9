// The rules of a Workload: a Vector deployment that a connector runs in a Kubernetes
// cluster. The forms are this system's own and narrower than Kubernetes' in places.
#pragma once

#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/workload_types.hpp"

namespace hv::spec {

// Appends the Workload's findings to `out` in rule order; `name` is the document's
// metadata name.
void validate_workload(std::string_view file, std::string_view name, const Workload& workload,
                       std::vector<core::Diagnostic>& out);

// A Kubernetes quantity as the Workload rules accept it: a non-negative decimal number and
// an optional suffix m, k, M, G, T, Ki, Mi, Gi or Ti ("500m", "1Gi", "0.5", "1e3", "+2").
bool is_workload_quantity(std::string_view text);
// One or more terms of digits and a unit ms, s, m or h ("30s", "1m30s"), nothing else.
bool is_short_duration(std::string_view text);
// A version text that reads as a semantic version once a leading "v" is dropped and a
// missing minor or patch part is supplied ("0.40", "v1.2", "1.2-rc.1").
bool parse_version_lenient_ok(std::string_view text);

}  // namespace hv::spec

// Alert rules of telegraf templates: an alert is written once in the Template and rendered
// into one PromQL rule per applied use, joined with the use's marker series.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/spec/promql.hpp"
#include "hv/spec/types/layer_types.hpp"

namespace hv::spec {

// Prefix of the marker series that say where a use is applied and which alert parameter
// values it gives.
inline constexpr std::string_view kMarkerSeriesPrefix = "halvorn_use";

// The PromQL rule of `alert` for a use of the template `name` at `version`, grouped by
// host, the Template's useTag, the tag of its first tagged forEach and `extra_labels`.
// Never fails: the inputs are written into the rule as they are.
std::string render_applied_use(std::string_view name, std::string_view version,
                               const Template& tmpl, const Alert& alert,
                               const std::vector<std::string>& extra_labels);

// One name per occurrence of "$param." in `text`, in order: the run of ASCII letters,
// digits and '_' after it (possibly empty).
std::vector<std::string> collect_param_refs(std::string_view text);

// The series name part of an alert parameter: each ASCII upper-case letter becomes '_'
// and its lower-case form ('_' left out for the first character). maxCpu -> max_cpu.
std::string marker_field_name(std::string_view name);

// The PromQL string literal of `text`.
std::string quote_label_value(std::string_view text);

}  // namespace hv::spec

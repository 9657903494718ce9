// Whether a value fits a parameter declaration: its type and, for string, duration and list
// parameters, its allowed values. Messages carry no path; callers put the parameter's name
// or their own context in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hv/spec/engine.hpp"
#include "hv/spec/types/template_params.hpp"

namespace hv::spec {

// "string", "integer", ... as messages name the type.
std::string_view param_type_name(ParamType type);

// Nothing when `value` fits the parameter, else one of: "expected a {type}",
// "{value} is not one of {values}", "expected a string element from {values}" (values
// quoted, the allowed values joined by ", ").
[[nodiscard]] std::optional<std::string> check_param_value(const Param& param, const Json& value);

// check_param_value, and for a list parameter every element a string, number or boolean
// ("list elements must be strings, numbers or booleans").
[[nodiscard]] std::optional<std::string> check_param_default(const Param& param,
                                                             const Json& value);

// The value a text (a label, a command-line option) gives the parameter, checked with
// check_param_value. Strings and durations take the text unchanged; integers, numbers and
// booleans the text without surrounding white space; a list either a JSON array (text that
// begins with "[") or the trimmed, non-empty pieces between commas. Throws hv::Error:
// "{text} is not an integer", "{text} is not a number", "{text} is not true or false",
// "{text} is not a valid JSON array" (the text quoted, untrimmed), "a {type} parameter cannot
// come from a label" (table, secret), or check_param_value's message.
Json param_value_from_label(const Param& param, std::string_view text);

}  // namespace hv::spec

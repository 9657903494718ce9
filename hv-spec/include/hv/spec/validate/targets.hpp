// Target sets: the rules of a Targets object's source, bounds and attributes, and the inline
// value form through which a Layer use names a target set, filters its targets and formats
// each target into a text ({ targets = "dcs", where = { site = "x" }, format = "{address}" }).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/core/error.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/types/targets_types.hpp"

namespace hv::spec {

// Appends the findings of a Targets body to `out`: source shape, connection name, query
// fields, max, limits and attributes, in this order.
void check_targets_object(std::string_view file, const Targets& targets,
                          std::vector<core::Diagnostic>& out);

// An extensible-attribute name: 1 to 128 bytes, no control character, none of & , = ~.
bool is_extattr_name(std::string_view text);
// "a.b.c.d/n": a dotted-decimal IPv4 address without leading zeros and a prefix length of
// 0 to 32 (an optional leading "+" is accepted).
bool is_ipv4_cidr(std::string_view text);

// A value form that names a target set but is malformed; the message says how.
class TargetsFormError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(TargetsFormError)
};

struct TargetsFormatPiece {
  bool is_field = false;  // a field of each target (such as address), else a literal text
  std::string text;
  bool operator==(const TargetsFormatPiece&) const = default;
};

struct TargetsCondition {
  std::string attribute;
  std::string value;       // the literal, or the label key when `from_label`
  bool from_label = false;
  bool operator==(const TargetsCondition&) const = default;
};

struct TargetsValueForm {
  std::string targets;                   // the target set's name
  std::vector<TargetsCondition> where;   // in ascending attribute order
  std::vector<TargetsFormatPiece> format;
  bool operator==(const TargetsValueForm&) const = default;
};

// Nothing when `value` is not this form (not an object, or no "targets" key); otherwise the
// form. Throws TargetsFormError for a malformed form.
std::optional<TargetsValueForm> read_targets_value_form(const Json& value);

// The pieces of a format text: "{field}" fields, "{{" and "}}" for literal braces.
// Throws TargetsFormError.
std::vector<TargetsFormatPiece> parse_targets_format(std::string_view text);

}  // namespace hv::spec

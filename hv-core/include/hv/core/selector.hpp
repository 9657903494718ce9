// Label selectors: the short text form typed on the command line, the table form of spec
// documents (as a JSON value tree), the JSON form sent to the platform, and matching
// against a label map on the client.
//
// Every parser throws SelectorError with a bare message; callers add their own context.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/glob.hpp"
#include "hv/core/json.hpp"

namespace hv::core {

enum class SelectorOperator : std::uint8_t {
  In = 0,
  NotIn = 1,
  Exists = 2,
  DoesNotExist = 3,
  Glob = 4,
  NotGlob = 5,
  Gt = 6,
  Lt = 7,
};

// "In", "NotIn", "Exists", "DoesNotExist", "Glob", "NotGlob", "Gt", "Lt".
std::string_view selector_operator_name(SelectorOperator op);
// Exact, case-sensitive; none for any other name.
std::optional<SelectorOperator> selector_operator_from_name(std::string_view name);

// One requirement on a label. Built by build_requirement, which keeps the operand consistent
// with the operator:
//   In, NotIn:            `values` holds one or more texts (the empty text allowed);
//   Glob, NotGlob:        `patterns` holds one or more compiled patterns;
//   Gt, Lt:               `values` holds exactly one integer text, as written;
//   Exists, DoesNotExist: both empty.
struct Requirement {
  std::string key;
  SelectorOperator op = SelectorOperator::Exists;
  std::vector<std::string> values;
  std::vector<GlobPattern> patterns;

  bool operator==(const Requirement&) const = default;
};

// Label key to value, in byte order of the key.
using LabelMap = std::map<std::string, std::string>;

struct Selector {
  LabelMap match_labels;
  std::vector<Requirement> match_expressions;  // in the order written

  // No labels and no requirements: matches every label map.
  bool empty() const { return match_labels.empty() && match_expressions.empty(); }
  bool operator==(const Selector&) const = default;
};

class SelectorError : public Error {
 public:
  explicit SelectorError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(SelectorError)
};

// The short text form, e.g. `env=prod,os in (linux,windows),!quarantined`.
Selector parse_selector_text(std::string_view text);

// The table form: an object with the optional members "matchLabels" and "matchExpressions".
// Also reads back what selector_to_json writes.
Selector parse_selector_toml(const Json& value);

// The one constructor of requirements from an operator name and value texts.
Requirement build_requirement(std::string_view key, std::string_view operator_name,
                              const std::vector<std::string>& values);

// The JSON form: {"matchExpressions": [...], "matchLabels": {...}}, each member only when
// non-empty; the empty selector is the empty object.
Json selector_to_json(const Selector& selector);
// {"key": ..., "operator": ..., "values": [...]}, "values" only when non-empty.
Json selector_expr_to_json(const Requirement& requirement);

// The operand as texts: In/NotIn their values, Glob/NotGlob their pattern texts,
// Gt/Lt their one integer text, Exists/DoesNotExist nothing.
std::vector<std::string> requirement_values(const Requirement& requirement);

// Whether the labels satisfy every match label and then every requirement. Values of the
// key "host.name" compare with ASCII letter case ignored.
bool selector_matches(const Selector& selector, const LabelMap& labels);
bool requirement_matches(const Requirement& requirement, const LabelMap& labels);

// An optional "-" and one or more ASCII digits, of any length.
bool is_integer_text(std::string_view text);
// Numeric order of two integer texts of any length ("-0" equals "0", leading zeros ignored).
std::strong_ordering compare_decimal_strings(std::string_view a, std::string_view b);

}  // namespace hv::core

// Checks of a Template document that the one file can show: parameters, instances and
// their value forms, the use tag, and the alert rules of telegraf templates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/layer_types.hpp"

namespace hv::spec {

// The inline value forms that instance options may hold.
struct ParamForm {
  std::string name;
  std::optional<std::string> format;
  bool operator==(const ParamForm&) const = default;
};
struct EachForm {
  std::optional<std::string> format;
  bool operator==(const EachForm&) const = default;
};
struct ComponentForm {
  std::string key;
  bool operator==(const ComponentForm&) const = default;
};
struct TagKeysForm {
  std::vector<std::string> names;
  bool operator==(const TagKeysForm&) const = default;
};
struct PlainValue {
  bool operator==(const PlainValue&) const = default;
};
using ValueForm = std::variant<PlainValue, ParamForm, EachForm, ComponentForm, TagKeysForm>;

// What kind of value form `value` is; any value that is no form is Plain.
ValueForm classify_value_form(const Json& value);

// Walks `options` (arrays and tables of plain values recursively, tables in key order) and
// appends a message for each value form that refers to something the Template lacks or
// that the Template's agent kind does not allow.
void check_value_form_refs(const Json& options, const Template& tmpl,
                           std::vector<std::string>& messages, std::string_view instance_key,
                           const TemplateInstance& instance, bool telegraf);

// Appends the findings about the Template: parameters, instances, the use tag, alerts.
void check_template(std::string_view file, const Template& tmpl,
                    std::vector<core::Diagnostic>& out);

}  // namespace hv::spec

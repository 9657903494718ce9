// The records a Template declares: its parameters (also the parameters of a Test), the
// repetition of an instance over a list parameter, and its alerts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hv/spec/engine.hpp"
#include "hv/spec/enums.hpp"

namespace hv::spec {

// One parameter declaration. The default is kept as written; check_param_default decides
// whether it fits the type and the allowed values.
struct Param {
  ParamType type = ParamType::String;
  bool required = false;
  std::optional<Json> default_value;
  std::vector<std::string> values;  // the allowed values, when not empty
  bool alert = false;               // an alert parameter, usable as $param.<name> in alerts
  std::optional<std::string> description;
};
HV_SPEC_STRUCT_DECL(Param);

// Repeats a template instance once per element of the list parameter `param`.
struct ForEach {
  std::string param;
  std::optional<std::string> tag;
};
HV_SPEC_STRUCT_DECL(ForEach);

// One alert of a Template; texts are kept as written (the template checks parse them).
struct Alert {
  std::optional<std::string> expr;
  std::optional<std::string> absent;
  std::string window;
  std::string for_;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::map<std::string, std::string> labels;
};
HV_SPEC_STRUCT_DECL(Alert);

using ParamMap = std::map<std::string, Param>;
using AlertMap = std::map<std::string, Alert>;

inline Json serialize_param(const Param& param) { return serialize_value(param); }
inline Json serialize_for_each(const ForEach& for_each) { return serialize_value(for_each); }
inline Json serialize_alert(const Alert& alert) { return serialize_value(alert); }
inline Json serialize_params(const ParamMap& params) { return serialize_value(params); }
inline Json serialize_alerts(const AlertMap& alerts) { return serialize_value(alerts); }

// The tracked entries (throw PathError).
inline ForEach deserialize_tracked_for_each(Json value) {
  return deserialize_tracked<ForEach>(std::move(value));
}
inline ParamMap deserialize_tracked_param_map(Json value) {
  return deserialize_tracked<ParamMap>(std::move(value));
}
inline AlertMap deserialize_tracked_alert_map(Json value) {
  return deserialize_tracked<AlertMap>(std::move(value));
}

// The typed readers of a Template's `params` and `alerts`: read a copy; throw PathError
// whose message is "{path}: {message}", or the message alone at the root.
ParamMap read_params(const Json& value);
AlertMap read_alerts(const Json& value);

}  // namespace hv::spec

// How a Layer applies Templates: named uses, and the tags and alert labels every use of the
// layer inherits.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "hv/spec/engine.hpp"

namespace hv::spec {

using StringMap = std::map<std::string, std::string>;

// The Layer's `useDefaults` table.
struct UseDefaults {
  StringMap tags;
  StringMap alert_labels;
};
HV_SPEC_STRUCT_DECL(UseDefaults);

// One application of a Template. The `with` values are kept as written; the template
// expansion matches them against the Template's parameters.
struct Use {
  std::string template_name;
  JsonMap with;
  StringMap tags;
  StringMap alert_labels;
  std::optional<std::string> notes;
};
HV_SPEC_STRUCT_DECL(Use);

using UseMap = std::map<std::string, Use>;

// The defaults' tags (alert labels) with the use's own set over them; the use wins on an
// equal key.
StringMap merge_use_tags(const Use& use, const UseDefaults& defaults);
StringMap merge_use_alert_labels(const Use& use, const UseDefaults& defaults);

inline Json serialize_use(const Use& use) { return serialize_value(use); }
inline Json serialize_uses(const UseMap& uses) { return serialize_value(uses); }
inline Json serialize_use_defaults(const UseDefaults& defaults) { return serialize_value(defaults); }

// The tracked entries (throw PathError).
inline UseMap deserialize_tracked_use_map(Json value) {
  return deserialize_tracked<UseMap>(std::move(value));
}
inline UseDefaults deserialize_tracked_use_defaults(Json value) {
  return deserialize_tracked<UseDefaults>(std::move(value));
}

// The typed readers of a Layer's `uses` and `useDefaults`: read a copy; throw PathError whose message is "{path}: {message}", or the
// message alone at the root.
UseMap read_uses(const Json& value);
UseDefaults read_use_defaults(const Json& value);

}  // namespace hv::spec

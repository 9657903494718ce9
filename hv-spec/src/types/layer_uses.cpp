/*
 * Reads uses and their defaults from JSON and combines the tags and alert labels of both.
 */
#include "hv/spec/types/layer_uses.hpp"

namespace hv::spec {

namespace {

StringMap overlay(const StringMap& defaults, const StringMap& own) {
  StringMap out = defaults;
  // The use's own entries win: defaults {a: 1, b: 2} with own {b: 3} give {a: 1, b: 3}.
  for (const auto& [key, value] : own) out.insert_or_assign(key, value);
  return out;
}

}  // namespace

StringMap merge_use_tags(const Use& use, const UseDefaults& defaults) {
  return overlay(defaults.tags, use.tags);
}

StringMap merge_use_alert_labels(const Use& use, const UseDefaults& defaults) {
  return overlay(defaults.alert_labels, use.alert_labels);
}

UseMap read_uses(const Json& value) { return read_typed<UseMap>(value); }

UseDefaults read_use_defaults(const Json& value) { return read_typed<UseDefaults>(value); }

}  // namespace hv::spec

/*
 * Turns a spec document in memory back into a JSON tree. spec_to_json builds the outer envelope
 * and passes the body to spec_body_to_json, which picks a hand-written writer for layers, routes,
 * templates and settings and leaves other kinds to serialize_value. The hand-written writers skip
 * empty lists and unset optionals, but a layer's precedence and selector and a route's output are
 * written regardless. Layers and templates share instances_to_json.
 */
#include "hv/spec/doc_tree.hpp"

#include <string>
#include <variant>

#include "hv/core/duration.hpp"
#include "hv/core/selector.hpp"

namespace hv::spec {

namespace {

void put_agent_kind(Json& body, const std::optional<core::AgentKind>& kind) {
  // The body readers always set it.
  if (kind) body["agentKind"] = core::agent_kind_to_json(*kind);
}

// An empty team list leaves the whole usableBy key out rather than writing an empty object.
void put_usable_by(Json& body, const UsableBy& usable_by) {
  if (!usable_by.teams.empty()) body["usableBy"] = Json{{"teams", serialize_string_list(usable_by.teams)}};
}

Json layer_to_json(const Layer& layer) {
  Json body = Json::object();
  body["precedence"] = layer.precedence;
  put_agent_kind(body, layer.agent_kind);
  if (layer.agent_versions) body["agentVersions"] = layer.agent_versions->text;
  if (!layer.routes.empty()) body["routes"] = serialize_string_list(layer.routes);
  body["selector"] = core::selector_to_json(layer.selector);
  // The is_object test is needed because empty() is false for a number or a string, which would
  // otherwise be written as tags.
  if (layer.tags.is_object() && !layer.tags.empty()) body["tags"] = layer.tags;
  if (!layer.tags_from_labels.empty()) body["tagsFromLabels"] = serialize_tags_from_labels(layer.tags_from_labels);
  if (layer.upgrade_to) body["upgradeTo"] = *layer.upgrade_to;
  // One filled list is enough to write useDefaults; the key is dropped when both are empty.
  if (!layer.use_defaults.tags.empty() || !layer.use_defaults.alert_labels.empty()) {
    body["useDefaults"] = serialize_use_defaults(layer.use_defaults);
  }
  if (!layer.uses.empty()) body["uses"] = serialize_uses(layer.uses);
  if (!layer.instances.empty()) body["instances"] = instances_to_json(layer.instances);
  return body;
}

Json route_to_json(const Route& route) {
  Json body = Json::object();
  put_agent_kind(body, route.agent_kind);
  put_usable_by(body, route.usable_by);
  // Starting from an object rather than null makes a route without output entries write "output":
  // {}.
  Json output = Json::object();
  for (const auto& [key, value] : route.output) output[key] = value;
  body["output"] = std::move(output);
  return body;
}

Json template_to_json(const Template& tmpl) {
  Json body = Json::object();
  put_agent_kind(body, tmpl.agent_kind);
  put_usable_by(body, tmpl.usable_by);
  if (tmpl.use_tag) body["useTag"] = *tmpl.use_tag;
  if (!tmpl.params.empty()) body["params"] = serialize_params(tmpl.params);
  // instances_to_json takes plain instances, so the inner ones are copied out first and forEach is
  // added to the finished objects in a second pass. Both passes walk the same map, so
  // instances[key] finds an existing object and does not create a new one.
  if (!tmpl.instances.empty()) {
    InstanceMap plain;
    for (const auto& [key, instance] : tmpl.instances) plain.emplace(key, instance.instance);
    Json instances = instances_to_json(plain);
    for (const auto& [key, instance] : tmpl.instances) {
      if (instance.for_each) instances[key]["forEach"] = serialize_for_each(*instance.for_each);
    }
    body["instances"] = std::move(instances);
  }
  if (!tmpl.alerts.empty()) body["alerts"] = serialize_alerts(tmpl.alerts);
  return body;
}

// Settings is a variant inside the body variant, so a second visit is needed to reach the concrete
// struct.
Json settings_to_json(const Settings& settings) {
  return std::visit([](const auto& body) { return serialize_value(body); }, settings);
}

}  // namespace

// An instance with nothing set still yields an empty object under its key, so its presence is
// kept. ensure is written just for Absent; any other value is implied by the missing key.
Json instances_to_json(const InstanceMap& instances) {
  Json out = Json::object();
  for (const auto& [key, instance] : instances) {
    Json object = Json::object();
    if (instance.ensure == Ensure::Absent) object["ensure"] = "absent";
    if (instance.options.is_object() && !instance.options.empty()) object["options"] = instance.options;
    if (!instance.merge.empty()) {
      Json merge = Json::object();
      // The segments of a path are joined into one key, with "append" as the strategy. Paths that
      // join to the same text would share one entry.
      for (const auto& path : instance.merge) merge[core::join_key_segments(path)] = "append";
      object["merge"] = std::move(merge);
    }
    if (instance.raw) object["raw"] = *instance.raw;
    if (instance.notes) object["notes"] = *instance.notes;
    out[key] = std::move(object);
  }
  return out;
}

Json spec_body_to_json(const SpecObject& spec) {
  return std::visit(
      [](const auto& body) -> Json {
        using T = std::decay_t<decltype(body)>;
        // T has const and the reference stripped; compared with the raw decltype, no branch would
        // match and every body would fall through to serialize_value.
        if constexpr (std::is_same_v<T, Layer>) {
          return layer_to_json(body);
        } else if constexpr (std::is_same_v<T, Route>) {
          return route_to_json(body);
        } else if constexpr (std::is_same_v<T, Template>) {
          return template_to_json(body);
        } else if constexpr (std::is_same_v<T, Settings>) {
          return settings_to_json(body);
        } else {
          return serialize_value(body);
        }
      },
      spec.body);
}

Json spec_to_json(const SpecDocument& document) {
  Json tree = Json::object();
  tree["apiVersion"] = "v1";
  // The kind is taken from the document and not derived from the body's variant, so whoever builds
  // a SpecDocument must keep the two in step.
  tree["kind"] = std::string(core::spec_kind_text(document.kind));
  tree["metadata"] = serialize_metadata(document.metadata);
  tree["spec"] = spec_body_to_json(document.spec);
  return tree;
}

}  // namespace hv::spec

/*
 * Checks layers and routes against the rules of their agent kind. For a layer, the instance keys
 * and options are checked first, then the uses through a shared check, then the tags. For a route,
 * the agent kind selects one of three output shapes: a plugin below a fixed section, an Alloy
 * component, or a table with a string type. The shape helpers only answer yes or no, and
 * validate_route turns a no into a single finding on "spec.output".
 */
#include "hv/spec/validate/layer_route.hpp"

#include <string>

#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/layer_uses.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/validate/findings.hpp"
#include "hv/spec/validate/instance_key.hpp"

namespace hv::spec {
namespace {

using namespace std::string_view_literals;
using core::AgentKind;

bool is_lower_digit_us(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Copies the top-level keys of the output, because the shared key check works on names and not on
// the values.
std::vector<std::string> output_keys(const Route& route) {
  std::vector<std::string> keys;
  keys.reserve(route.output.size());
  for (const auto& [key, value] : route.output) keys.push_back(key);
  return keys;
}

// { plugin = "<section>.<plugin>", options = { ... } } with nothing else beside them.
bool is_plugin_form(const Route& route, std::string_view section) {
  if (has_key_besides_options_and_plugin(output_keys(route))) return false;
  const auto plugin = table_plugin_string(route);
  // Requires at least one character after the dot, and keeps text[section.size()] below in range.
  // For "outputs", with 7 characters, a plugin of 8 or fewer is refused, so "outputs." fails and
  // "outputs.a" passes.
  if (!plugin || plugin->size() <= section.size() + 1) return false;
  const std::string_view text(*plugin);
  if (!text.starts_with(section) || text[section.size()] != '.') return false;
  // A dot is not in the allowed set, so a third part such as "outputs.a.b" is refused.
  for (const char c : text.substr(section.size() + 1)) {
    if (!is_lower_digit_us(c)) return false;
  }
  return true;
}

// { plugin = "<namespace>.<type>[...]", options = { ... } }: two or more dotted parts.
bool is_component_form(const Route& route) {
  if (has_key_besides_options_and_plugin(output_keys(route))) return false;
  const auto plugin = table_plugin_string(route);
  // The first operand guards the dereference when the output has no plugin string.
  return plugin && parts_are_lower_idents(split_on_dots(*plugin));
}

bool has_string_type(const Route& route) {
  const auto it = route.output.find("type");
  return it != route.output.end() && it->second.is_string();
}

std::string plugin_form_message(AgentKind kind, std::string_view section) {
  return "a " + std::string(core::agent_kind_text(kind)) + " route's output is { plugin = \"" +
         std::string(section) + ".<plugin>\", options = { \u2026 } }";
}

}  // namespace

// A layer without an agent kind skips the key shape check, since that rule depends on the kind,
// but the raw settings, uses and tag checks still apply.
void validate_layer(std::string_view file, const Layer& layer, std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  for (const auto& [key, instance] : layer.instances) {
    const std::string path = "spec.instances." + core::quoted(key);
    if (layer.agent_kind) {
      if (auto message = check_instance_key(*layer.agent_kind, key)) {
        f.add("spec.instance_key", std::move(*message), path);
      }
    }
    // Tests the key's prefix alone, so it applies whatever the agent kind and even when the key
    // was already reported above.
    if (instance.raw && key.starts_with("settings."sv)) {
      f.add("spec.raw_settings", "settings instances cannot be raw", path);
    }
    // An unset agent_kind compares unequal to ElasticAgent, so no separate test for a value is
    // needed. A missing type passes here; one that is present must be a string.
    if (layer.agent_kind == AgentKind::ElasticAgent && key.starts_with("inputs."sv) &&
        instance.ensure == Ensure::Present && instance.options.is_object()) {
      const auto type = instance.options.find("type");
      if (type != instance.options.end() && !type->is_string()) {
        f.add("elastic.input_type", "options.type must be a string", path);
      }
    }
  }

  // Appends straight to out, so its findings come after those for the instances and before the tag
  // finding.
  check_layer_uses(file, layer, out);

  // The object test comes first because keys exist only on a JSON object.
  if (layer.tags.is_object() && layer.tags.contains("")) {
    f.add("spec.invalid_tag", "empty tag key", "spec.tags");
  }
}

void validate_route(std::string_view file, const Route& route, std::vector<core::Diagnostic>& out) {
  // Without an agent kind there is no output shape to hold the route to, so it is accepted here.
  if (!route.agent_kind) return;
  Findings f(file, out);
  const AgentKind kind = *route.agent_kind;
  std::string_view section;
  // Three kinds share the plugin form and differ in the section word alone, so they set it and go
  // on to the check below. The others report and return inside the switch. A new kind needs a
  // case, or it would arrive below with an empty section.
  switch (kind) {
    case AgentKind::Telegraf: section = "outputs"; break;
    case AgentKind::Vector: section = "sinks"; break;
    case AgentKind::Logstash: section = "output"; break;
    case AgentKind::ElasticAgent:
    case AgentKind::HalvornAgent:
      // Looks for a string under "type" and leaves its content and the other keys alone.
      if (!has_string_type(route)) {
        f.add("spec.invalid_route", "an elastic-agent route's output needs a type", "spec.output");
      }
      return;
    case AgentKind::Alloy:
      if (!is_component_form(route)) {
        f.add("spec.invalid_route",
              "an alloy route's output is { plugin = \"<component type>\", options = { \u2026 } }",
              "spec.output");
      }
      return;
  }
  if (!is_plugin_form(route, section)) {
    f.add("spec.invalid_route", plugin_form_message(kind, section), "spec.output");
  }
}

}  // namespace hv::spec

/*
 * Checks a template by itself and appends diagnostics to the caller's list. check_template goes
 * through parameters, instances, useTag and alerts in that order; the alert part stands last
 * because it can end the function early. For an instance's options it calls check_value_form_refs,
 * which walks the JSON and lets classify_value_form tell plain data from references to parameters,
 * forEach, components or tag keys. Whether a reference is accepted depends on the template, its
 * agent kind and the instance that holds it.
 */
#include "hv/spec/checks/template_checks.hpp"

#include <set>
#include <utility>

#include "checks/check_diagnostic.hpp"
#include "hv/core/duration.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/alert_rules.hpp"
#include "hv/spec/checks/layer_uses.hpp"
#include "hv/spec/param_values.hpp"
#include "hv/spec/promql.hpp"
#include "hv/spec/validate/instance_key.hpp"

namespace hv::spec {

using checks_detail::check_diagnostic;

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// First byte accepted by `first`, then ASCII letters, digits or '_', 1 to `max` bytes.
template <class First>
bool word_rule(std::string_view name, std::size_t max, First first) {
  // The size tests come before name[0] is read, so an empty name is refused without touching a
  // byte. With a `max` of 63, a name of 63 bytes passes and one of 64 does not.
  if (name.empty() || name.size() > max || !first(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!(ascii_letter(c) || ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

// The parts are views into `key` and live no longer than its bytes. There is at least one part
// even for an empty key, so a caller may read parts[0]; "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Recurses through plain arrays and objects and stops at a reference form, whose own members are
// not searched. `key` is handed down unchanged, so a message names the instance and not the place
// within its options where the reference stands.
void walk_value_forms(const Json& value, const Template& tmpl, std::vector<std::string>& messages,
                      std::string_view key, const TemplateInstance& instance, bool telegraf) {
  const std::string k(key);
  ValueForm form = classify_value_form(value);
  if (std::holds_alternative<PlainValue>(form)) {
    if (value.is_array()) {
      for (const auto& element : value) walk_value_forms(element, tmpl, messages, key, instance, telegraf);
    } else if (value.is_object()) {
      for (const auto& [name, element] : value.items()) {
        walk_value_forms(element, tmpl, messages, key, instance, telegraf);
      }
    }
    return;
  }
  if (auto* p = std::get_if<ParamForm>(&form)) {
    if (tmpl.params.count(p->name) == 0) messages.push_back(k + ": no parameter " + core::quoted(p->name));
  } else if (std::holds_alternative<EachForm>(form)) {
    if (!instance.for_each) messages.push_back(k + ": { each = true } needs forEach");
  } else if (auto* c = std::get_if<ComponentForm>(&form)) {
    bool component_kind = tmpl.agent_kind == core::AgentKind::Vector ||
                          tmpl.agent_kind == core::AgentKind::Logstash;
    if (!component_kind) {
      messages.push_back(k + ": component references are for vector and logstash templates");
    } else {
      auto it = tmpl.instances.find(c->key);
      // A target with forEach is refused just like a key that names no instance, and both get the
      // same message.
      if (it == tmpl.instances.end() || it->second.for_each) {
        messages.push_back(k + ": component " + core::quoted(c->key) +
                           " is no instance of the template without forEach");
      }
    }
  } else if (std::holds_alternative<TagKeysForm>(form)) {
    if (!telegraf) messages.push_back(k + ": tagKeys is for telegraf templates");
  }
}

}  // namespace

// An object is a reference only when its keys fit the form exactly, so ordinary options that
// happen to have a key "param" stay plain data: { param = "p", format = "a{}" } is a ParamForm, {
// param = "p", port = 1 } a PlainValue. { each = false } is plain too.
ValueForm classify_value_form(const Json& value) {
  if (!value.is_object()) return PlainValue{};
  std::optional<std::string> format;
  if (auto it = value.find("format"); it != value.end() && it->is_string()) {
    format = it->get<std::string>();
  }
  auto only_keys = [&](std::string_view a, std::string_view b) {
    for (const auto& [key, element] : value.items()) {
      if (key != a && key != b) return false;
    }
    return true;
  };
  if (auto it = value.find("param"); it != value.end() && it->is_string() && only_keys("param", "format")) {
    return ParamForm{it->get<std::string>(), format};
  }
  if (auto it = value.find("each");
      it != value.end() && it->is_boolean() && it->get<bool>() && only_keys("each", "format")) {
    return EachForm{format};
  }
  // These two forms take no "format", so a second key of whatever name makes the object plain
  // data.
  if (value.size() == 1) {
    if (auto it = value.find("component"); it != value.end() && it->is_string()) {
      return ComponentForm{it->get<std::string>()};
    }
    if (auto it = value.find("tagKeys"); it != value.end() && it->is_array()) {
      TagKeysForm tags;
      for (const auto& element : *it) {
        if (element.is_string()) tags.names.push_back(element.get<std::string>());
      }
      return tags;
    }
  }
  return PlainValue{};
}

void check_value_form_refs(const Json& options, const Template& tmpl,
                           std::vector<std::string>& messages, std::string_view instance_key,
                           const TemplateInstance& instance, bool telegraf) {
  walk_value_forms(options, tmpl, messages, instance_key, instance, telegraf);
}

void check_template(std::string_view file, const Template& tmpl,
                    std::vector<core::Diagnostic>& out) {
  // agent_kind may be empty, and an empty optional equals no kind. Both flags are then false, so
  // telegraf-only features are reported and the three-part name rule is not applied.
  const bool telegraf = tmpl.agent_kind == core::AgentKind::Telegraf;
  const bool component_kind = tmpl.agent_kind == core::AgentKind::Vector ||
                              tmpl.agent_kind == core::AgentKind::Logstash;
  auto add = [&](const std::string& path, std::string_view code, std::string message) {
    out.push_back(check_diagnostic(file, path, code, std::move(message)));
  };

  // Parameters.
  std::set<std::string> markers = {"applied"};
  for (const auto& [name, param] : tmpl.params) {
    const std::string path = "spec.params." + name;
    if (!word_rule(name, 63, ascii_letter)) {
      add(path, "template.param_name",
          "parameter name " + core::quoted(name) + " must match [A-Za-z][A-Za-z0-9_]*");
    }
    // The default's value and its clash with `required` are tested apart, so one parameter can get
    // both diagnostics.
    if (param.default_value) {
      if (auto error = check_param_value(param, *param.default_value)) {
        add(path, "template.param_default", "default of " + name + ": " + *error);
      }
      if (param.required) {
        add(path, "template.param_default", "parameter " + name + " is required and has a default");
      }
    }
    if (!param.values.empty() && param.type != ParamType::String) {
      add(path, "template.param_values", "values are for string parameters (" + name + ")");
    }
    if (param.alert) {
      if (param.type != ParamType::Integer && param.type != ParamType::Number) {
        add(path, "template.alert_param", "alert parameter " + name + " must be an integer or number");
      }
      if (!telegraf) add(path, "template.alerts_telegraf", "alert parameters are for telegraf templates");
      // The insert is itself the test. The set starts out with "applied", so a parameter whose
      // marker field takes that name fails in the same way as one whose field an earlier parameter
      // already took.
      if (!markers.insert(marker_field_name(name)).second) {
        add(path, "template.alert_param",
            "alert parameter " + name + " repeats or reserves a marker field");
      }
    }
  }

  if (tmpl.instances.empty()) {
    add("spec.instances", "template.no_instances", "a template needs at least one instance");
  }

  // Instances.
  std::set<std::pair<std::string, std::string>> tagged_for_each;
  const std::string kind_name(tmpl.agent_kind ? core::agent_kind_text(*tmpl.agent_kind) : "");
  for (const auto& [key, instance] : tmpl.instances) {
    const std::string path = "spec.instances." + core::quoted(key);
    if (tmpl.agent_kind) {
      if (auto error = check_instance_key(*tmpl.agent_kind, key)) {
        add(path, "spec.instance_key", *error);
        // A key that breaks its kind's rules ends the checks of this instance, as those below
        // build on the key's parts. Its forEach tag is then not recorded for the comparison after
        // the loop either.
        continue;
      }
    }
    const auto parts = split_dots(key);
    if (parts[0] == "settings") add(path, "template.settings", "templates hold no settings instances");
    if (component_kind && parts.size() != 3) {
      add(path, "template.vector_name",
          key + ": " + kind_name +
              " template instances are named (<section>.<type>.<name>), the name joins the component id");
    }
    // "marker-" is seven bytes long, so the bare prefix and longer names such as "marker-a" are
    // refused, while "markers" stays allowed.
    if (parts.size() == 3 &&
        (parts[2] == "marker" || (parts[2].size() > 6 && parts[2].substr(0, 7) == "marker-"))) {
      add(path, "template.reserved_name",
          key + ": instance names marker and marker-\u2026 are reserved");
    }
    if (instance.for_each) {
      const ForEach& for_each = *instance.for_each;
      auto param = tmpl.params.find(for_each.param);
      // This test has to come first, because the type test after it dereferences the iterator.
      if (param == tmpl.params.end()) {
        add(path, "template.unknown_param",
            key + ": forEach names no parameter " + core::quoted(for_each.param));
      } else if (param->second.type != ParamType::List) {
        add(path, "template.for_each", key + ": forEach parameter " + for_each.param + " is not a list");
      }
      if (for_each.tag) {
        const std::string& tag = *for_each.tag;
        if (!telegraf) add(path, "template.tags_telegraf", "forEach tags are for telegraf templates");
        // A tag that is valid by itself is still refused when it equals useTag, so the two cannot
        // share one key.
        if (!is_valid_tag_key(tag) || is_reserved_tag_key(tag) || (tmpl.use_tag && *tmpl.use_tag == tag)) {
          add(path, "template.tag", key + ": invalid or reserved forEach tag " + core::quoted(tag));
        }
        // Equal pairs collapse in the set: two instances with (hosts, host) leave one entry, while
        // (hosts, host) and (hosts, node) leave two and are reported once after the loop.
        tagged_for_each.emplace(for_each.param, tag);
      }
    }
    // The walk yields bare texts; gathering them per instance lets each one get this instance's
    // path and the common code.
    std::vector<std::string> messages;
    check_value_form_refs(instance.instance.options.is_null() ? Json::object() : instance.instance.options,
                          tmpl, messages, key, instance, telegraf);
    for (auto& message : messages) add(path, "template.reference", std::move(message));
  }
  if (tagged_for_each.size() > 1) {
    add("spec.instances", "template.for_each",
        "every tagged forEach of a template names the same parameter and tag");
  }

  if (tmpl.use_tag) {
    const std::string& tag = *tmpl.use_tag;
    if (!telegraf) add("spec.useTag", "template.tags_telegraf", "useTag is for telegraf templates");
    if (!is_valid_tag_key(tag) || is_reserved_tag_key(tag)) {
      add("spec.useTag", "template.tag", "invalid or reserved useTag " + core::quoted(tag));
    }
  }

  // Alerts.
  if (tmpl.alerts.empty()) return;
  if (!telegraf) {
    add("spec.alerts", "template.alerts_telegraf", "alerts are for telegraf templates");
    return;
  }
  if (!tmpl.use_tag) {
    add("spec.useTag", "template.use_tag",
        "a template with alerts sets useTag: its alerts tell the uses apart by it");
    return;
  }
  for (const auto& [name, alert] : tmpl.alerts) {
    const std::string path = "spec.alerts." + name;
    if (!word_rule(name, 128, [](char c) { return c >= 'A' && c <= 'Z'; })) {
      add(path, "template.alert_name",
          "alert name " + core::quoted(name) + " must match [A-Z][A-Za-z0-9_]*");
    }
    // Equal results mean that both or neither are set, and both cases are refused. Past this point
    // exactly one of the two is present.
    if (alert.expr.has_value() == alert.absent.has_value()) {
      add(path, "template.alert", "alert " + name + " has either expr or absent");
      continue;
    }
    for (auto [field, text] : {std::pair<std::string_view, const std::string*>{"window", &alert.window},
                               {"for", &alert.for_}}) {
      try {
        // The result is dropped: what counts is whether the call throws Error. Both fields are
        // tried, so one alert can get a diagnostic for each.
        core::parse_duration(*text);
      } catch (const Error&) {
        add(path + "." + std::string(field), "spec.invalid_duration",
            "alert " + name + ": invalid " + std::string(field) + " " + core::quoted(*text));
      }
    }
    for (const auto& [label, value] : alert.labels) {
      if (!is_valid_tag_key(label)) {
        add(path, "template.alert_label", "alert " + name + ": invalid label " + core::quoted(label));
      }
    }
    if (alert.expr) {
      for (const auto& ref : collect_param_refs(*alert.expr)) {
        auto param = tmpl.params.find(ref);
        // A parameter that exists but is not marked as an alert parameter is refused like an
        // unknown name.
        if (param == tmpl.params.end() || !param->second.alert) {
          add(path, "template.alert_param", "alert " + name + ": $param." + ref + " is no alert parameter");
        }
      }
    }
    // The check reads the rendered rule and not the raw expr, so alerts with `absent` go through
    // it as well. The fixed arguments keep it independent of how the template is used.
    if (auto error = check_promql(render_applied_use("t", "v", tmpl, alert, {}))) {
      add(path, "template.promql", "alert " + name + ": " + *error);
    }
  }
}

}  // namespace hv::spec

/*
 * Checks the template uses of a layer and appends a diagnostic for each problem found, without
 * stopping at the first. check_layer_uses judges the layer's defaults on their own, then walks the
 * uses, checking names, merged labels and the `with` values of each. Both levels share
 * check_use_labels, and the path passed to it decides where its diagnostics point.
 */
#include "hv/spec/checks/layer_uses.hpp"

#include "checks/check_diagnostic.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/validate/targets.hpp"

namespace hv::spec {

using checks_detail::check_diagnostic;

namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_valid_use_name(std::string_view name) {
  // The empty test must come first, since front() and back() below are undefined on an empty view.
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (!(is_lower_or_digit(c) || c == '_' || c == '-')) return false;
  }
  return is_lower_or_digit(name.front()) && is_lower_or_digit(name.back());
}

// The label key of a table whose one entry is `label` holding a string.
const std::string* label_reference(const Json& value) {
  // A second entry beside `label` makes the table an ordinary value, not a reference. The returned
  // pointer reaches into `value` and holds only while that value lives unchanged.
  if (!value.is_object() || value.size() != 1) return nullptr;
  auto it = value.find("label");
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

bool is_reserved_tag_key(std::string_view key) {
  // render_applied_use selects markers by `template` and `template_version` and joins on `host`,
  // so a tag of the same name would collide with them.
  return key == "template" || key == "template_version" || key == "host";
}

bool is_valid_tag_key(std::string_view key) {
  if (key.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!(letter(key[0]) || key[0] == '_')) return false;
  for (char c : key.substr(1)) {
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  // Prometheus keeps label names starting with two underscores for internal use; `_a` passes,
  // `__a` does not.
  return !(key.size() >= 2 && key.substr(0, 2) == "__");
}

void check_use_labels(const UseCheckContext& context, std::string_view path,
                      const StringMap& tags, const StringMap& alert_labels,
                      std::vector<core::Diagnostic>& out) {
  auto add = [&](std::string_view code, std::string message) {
    out.push_back(check_diagnostic(context.file, path, code, std::move(message)));
  };
  // A layer of another agent kind gets this one diagnostic for both maps, and the key and value
  // checks below still run.
  if (!context.telegraf && (!tags.empty() || !alert_labels.empty())) {
    add("template.tags_telegraf", "tags and alertLabels of uses are for telegraf layers");
  }
  for (const StringMap* map : {&tags, &alert_labels}) {
    for (const auto& [key, value] : *map) {
      if (!is_valid_tag_key(key) || !core::is_valid_label_value(value)) {
        add("spec.invalid_tag", "invalid tag or label " + core::quoted(key));
      }
    }
  }
  for (const StringMap* map : {&tags, &alert_labels}) {
    for (const auto& [key, value] : *map) {
      if (is_reserved_tag_key(key)) add("template.tag", "tag " + core::quoted(key) + " is reserved");
    }
  }
  for (const auto& [key, value] : tags) {
    if (alert_labels.count(key) != 0) {
      add("template.tag", core::quoted(key) + " is both a tag and an alert label");
      // One shared key is enough to report, so later overlaps between the two maps stay unreported
      // until the first is resolved.
      break;
    }
  }
}

void check_layer_uses(std::string_view file, const Layer& layer,
                      std::vector<core::Diagnostic>& out) {
  const UseCheckContext context{layer.agent_kind == core::AgentKind::Telegraf, std::string(file)};
  check_use_labels(context, "spec.useDefaults", layer.use_defaults.tags,
                   layer.use_defaults.alert_labels, out);
  for (const auto& [name, use] : layer.uses) {
    const std::string path = "spec.uses." + name;
    auto add = [&](std::string_view code, std::string message) {
      out.push_back(check_diagnostic(file, path, code, std::move(message)));
    };
    if (!is_valid_use_name(name)) {
      add("template.use_name",
          "use name " + core::quoted(name) + " must match [a-z0-9][a-z0-9_-]*, at most 63 characters");
    }
    if (!core::is_valid_object_name(core::SpecKind::Template, use.template_name)) {
      add("spec.invalid_name", "invalid template name " + core::quoted(use.template_name));
    }
    // The maps are computed from the use together with the defaults, so a tag from one can be set
    // against an alert label from the other, a clash that checking the defaults alone cannot show.
    check_use_labels(context, path, merge_use_tags(use, layer.use_defaults),
                     merge_use_alert_labels(use, layer.use_defaults), out);
    for (const auto& entry : use.with) {
      // Named, not bound: a lambda below refers to the key.
      const std::string& key = entry.first;
      const auto& value = entry.second;
      auto check_label = [&](const std::string& label) {
        // A result that tests true means the key was refused.
        if (core::check_label_key(label)) {
          add("spec.invalid_label", "with." + key + ": invalid label key " + core::quoted(label));
        }
      };
      if (const std::string* label = label_reference(value)) check_label(*label);
      // The try block sits inside the loop, so a malformed targets value becomes a diagnostic on
      // its own entry and the remaining entries are still checked.
      try {
        if (auto form = read_targets_value_form(value)) {
          for (const auto& condition : form->where) {
            // Only a condition marked from_label holds a label key in its value; other values are
            // not judged here.
            if (condition.from_label) check_label(condition.value);
          }
        }
      } catch (const TargetsFormError& e) {
        add("targets.ref", "with." + key + ": " + e.message());
      }
    }
  }
}

}  // namespace hv::spec

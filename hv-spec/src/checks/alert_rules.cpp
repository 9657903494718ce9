/*
 * Builds the query text of an alert for one use of a template, joining the alert's expression to
 * marker series selected by template name and version. render_applied_use settles the join labels
 * first, then the applied side of the join, and last fills in the `$window` and `$param.`
 * references. The absent form returns before the alert's expression is read.
 */
#include "hv/spec/checks/alert_rules.hpp"

#include <algorithm>

#include "hv/core/text.hpp"

namespace hv::spec {

namespace {

constexpr std::string_view kParamPrefix = "$param.";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Only ASCII white space: the texts read here know no other.
std::string_view trim(std::string_view text) { return core::trim_ascii_white_space(text); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text keeps a `to` that contains `from` from being replaced again
    // without end.
    at += to.size();
  }
  return text;
}

}  // namespace

// Names come back in text order with duplicates kept, which render_applied_use relies on to
// replace each occurrence.
std::vector<std::string> collect_param_refs(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while ((at = text.find(kParamPrefix, at)) != std::string_view::npos) {
    at += kParamPrefix.size();
    std::size_t end = at;
    while (end < text.size() && is_name_char(text[end])) ++end;
    names.emplace_back(text.substr(at, end - at));
  }
  return names;
}

// Each capital past the first character gets its own underscore: `maxUsage` becomes `max_usage`,
// and `CPULoad` becomes `c_p_u_load`.
std::string marker_field_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string quote_label_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

std::string render_applied_use(std::string_view name, std::string_view version,
                               const Template& tmpl, const Alert& alert,
                               const std::vector<std::string>& extra_labels) {
  std::vector<std::string> keys = {"host"};
  if (tmpl.use_tag) keys.push_back(*tmpl.use_tag);
  for (const auto& [key, instance] : tmpl.instances) {
    if (instance.for_each && instance.for_each->tag) {
      keys.push_back(*instance.for_each->tag);
      break;
    }
  }
  std::vector<std::string> extra;
  for (const auto& label : extra_labels) {
    // PromQL refuses a label listed in both `on` and `group_left`, so labels already among the
    // keys are left out.
    if (std::find(keys.begin(), keys.end(), label) == keys.end()) extra.push_back(label);
  }
  std::vector<std::string> all = keys;
  all.insert(all.end(), extra.begin(), extra.end());
  const std::string k = join(keys), x = join(extra), b = join(all);
  const std::string selector = "{template=" + quote_label_value(name) +
                               ",template_version=" + quote_label_value(version) + "}";
  const std::string prefix(kMarkerSeriesPrefix);
  const std::string& window = alert.window;

  std::string applied = "max by (" + b + ") (max_over_time(" + prefix + "_applied" + selector +
                        "[" + window + "]))";
  // Extra labels can split one key set into several applied series, say when a label value changed
  // within the window. The join needs a single series per key set on this side, so topk keeps the
  // one with the newest sample.
  if (!extra.empty()) {
    applied = "(" + applied + "\nand on (" + b + ") topk by (" + k + ") (1, max by (" + b +
              ") (max_over_time(timestamp(" + prefix + "_applied" + selector + ")[" + window +
              ":]))))";
  }

  if (alert.absent) {
    return applied + "\nunless on (" + k + ") max_over_time(" + *alert.absent + "[" + window + "])";
  }

  std::string expr = replace_all(alert.expr.value_or(""), "$window", window);
  // Each reference met replaces the first remaining occurrence of its own text, so a
  // parameter referenced twice is replaced twice, left to right.
  for (const auto& ref : collect_param_refs(expr)) {
    std::string needle = std::string(kParamPrefix) + ref;
    std::size_t at = expr.find(needle);
    if (at == std::string::npos) continue;
    // The text opens with the matching clause, so a reference has to be the right operand of a
    // binary operator: `cpu > $param.limit` becomes `cpu > on (host) group_left () max by (host)
    // (...)`.
    std::string series = "on (" + k + ") group_left () max by (" + k + ") (max_over_time(" +
                         prefix + "_" + marker_field_name(ref) + selector + "[" + window + "]))";
    expr.replace(at, needle.size(), series);
  }
  // The parentheses keep the expression's own operators from binding to the multiplication, which
  // drops series without an applied match and copies the extra labels onto the rest.
  return "(" + std::string(trim(expr)) + ")\n* on (" + k + ") group_left (" + x + ")\n" + applied;
}

}  // namespace hv::spec

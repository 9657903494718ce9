/*
 * Decides whether a layer's instance key has the shape its agent kind requires. The key is split
 * at its dots, then Alloy keys are judged as component ids, while for other kinds the first part
 * must be a known section and the remaining parts follow that section's rule. The result is empty
 * for an accepted key and otherwise a complete message for the caller to report. The order of the
 * branches matters, since later ones rely on what earlier ones have ruled out.
 */
#include "hv/spec/validate/instance_key.hpp"

#include <span>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::spec {
namespace {

using namespace std::string_view_literals;

// Keeps empty parts, so "a..b" gives "a", "" and "b", which the part checks then refuse. An empty
// key gives one empty part, so the result has at least one element. The parts are views into key
// and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(key.substr(start));
      return parts;
    }
    parts.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

bool is_lower_digit_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A non-empty run of a-z, 0-9 and "_".
bool is_ident(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (!is_lower_digit_underscore(c)) return false;
  }
  return true;
}

// A non-empty run of a-z, 0-9, "_" and "-".
bool is_name(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (!is_lower_digit_underscore(c) && c != '-') return false;
  }
  return true;
}

// The arrays are static so that the returned span stays valid after the call. A kind without a
// case gets an empty span, which makes check_instance_key refuse its keys as having no known
// section.
std::span<const std::string_view> sections_of(core::AgentKind kind) {
  static constexpr std::string_view telegraf[] = {"inputs",      "outputs",      "processors",
                                                  "aggregators", "secretstores", "settings"};
  static constexpr std::string_view elastic[] = {"inputs", "settings"};
  static constexpr std::string_view vector[] = {"sources", "transforms", "sinks",
                                                "enrichment_tables", "settings"};
  static constexpr std::string_view logstash[] = {"input", "filter", "output"};
  switch (kind) {
    case core::AgentKind::Telegraf: return telegraf;
    case core::AgentKind::ElasticAgent: return elastic;
    case core::AgentKind::Vector: return vector;
    case core::AgentKind::Logstash: return logstash;
    default: return {};
  }
}

// The word required after "settings.". Logstash has no settings section, so its keys are refused
// before this is asked.
std::string_view settings_word(core::AgentKind kind) {
  return kind == core::AgentKind::Vector ? "global"sv : "agent"sv;
}

}  // namespace

std::optional<std::string> check_instance_key(core::AgentKind kind, std::string_view key) {
  const std::vector<std::string_view> parts = split_dots(key);
  const std::string shown = core::quoted(key);

  if (kind == core::AgentKind::Alloy) {
    bool ok = parts.size() >= 3;
    // Checks the parts before the label. Writing i + 1 < size avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 0; ok && i + 1 < parts.size(); ++i) ok = is_ident(parts[i]);
    if (ok) {
      const std::string_view label = parts.back();
      // is_ident comes first because it refuses an empty label, which makes label[0] valid. A
      // label may contain digits but not start with one: "a.b.c1" passes and "a.b.1c" fails.
      ok = is_ident(label) && ((label[0] >= 'a' && label[0] <= 'z') || label[0] == '_');
    }
    if (ok) return std::nullopt;
    return "instance key " + shown +
           ": alloy keys are component ids, <namespace>.<type>.<label> with a label of "
           "[a-z_][a-z0-9_]*";
  }

  const std::span<const std::string_view> sections = sections_of(kind);
  // split_dots returns at least one part, so this index is valid even for an empty key.
  const std::string_view section = parts[0];
  bool known = false;
  for (const std::string_view s : sections) known = known || s == section;
  if (!known) {
    std::string list;
    for (const std::string_view s : sections) {
      if (!list.empty()) list += ", ";
      list += s;
    }
    return "instance key " + shown + ": section must be one of " + list;
  }

  if (section == "settings") {
    // For Telegraf, "settings.agent" and "settings.agent.a.b" pass, but plain "settings" fails.
    // The depth after the fixed word is not limited.
    bool ok = parts.size() >= 2 && parts[1] == settings_word(kind);
    for (std::size_t i = 2; ok && i < parts.size(); ++i) ok = is_ident(parts[i]);
    if (ok) return std::nullopt;
    return "instance key " + shown + ": settings keys are settings." +
           std::string(settings_word(kind)) + "[.<part>]";
  }

  // Settings keys have returned above, so the section here is "inputs". The id uses is_name and
  // may therefore contain dashes.
  if (kind == core::AgentKind::ElasticAgent) {
    if (parts.size() == 2 && is_name(parts[1])) return std::nullopt;
    return "instance key " + shown + ": elastic-agent inputs are inputs.<id>";
  }

  // The plugin part may not contain a dash but the optional name may: "inputs.a.b-c" passes and
  // "inputs.b-c" fails. A fourth part is refused.
  const bool ok = (parts.size() == 2 && is_ident(parts[1])) ||
                  (parts.size() == 3 && is_ident(parts[1]) && is_name(parts[2]));
  if (ok) return std::nullopt;
  return "instance key " + shown + " must be <section>.<plugin>[.<name>]";
}

}  // namespace hv::spec

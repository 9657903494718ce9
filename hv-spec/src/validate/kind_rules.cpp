/*
 * Validates the fields of several spec kinds, one public function per kind, and appends a
 * diagnostic for each broken rule rather than stopping at the first. Each function checks one
 * parsed object by itself, without looking up the other objects it names. The helpers in the
 * unnamed namespace turn the core parsers' exceptions into optionals, so a malformed duration or
 * glob becomes a finding instead of leaving the validator as an exception. Optional fields that
 * are absent generally pass, and rules that compare a duration with a limit first need it to
 * parse.
 */
#include "hv/spec/validate/kind_rules.hpp"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "hv/core/duration.hpp"
#include "hv/core/glob.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/checks/value_rules.hpp"
#include "hv/spec/validate/findings.hpp"

namespace hv::spec {
namespace {

using namespace std::string_view_literals;
using core::quoted;

// Catches DurationError and nothing else, so other exceptions still reach the caller. An empty
// result means the text is not a duration.
std::optional<core::Duration> try_duration(std::string_view text) {
  try {
    return core::parse_duration(text);
  } catch (const core::DurationError&) {
    return std::nullopt;
  }
}

// Works the other way round from try_duration: an empty result means the pattern compiles, and a
// value is the error text. The compiled glob is thrown away.
std::optional<std::string> glob_error(std::string_view pattern) {
  try {
    (void)core::compile_glob(pattern);
    return std::nullopt;
  } catch (const core::GlobError& e) {
    return std::string(e.what());
  }
}

bool is_lower_digit_us_dash(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// The key two web domains are reported under: trimmed, without leading "*.", lower case.
std::string domain_report_key(std::string_view domain) {
  std::string_view text = core::trim_white_space(domain);
  while (text.starts_with("*."sv)) text.remove_prefix(2);
  std::string key(text);
  for (char& c : key) {
    // Folds ASCII letters alone, independent of the locale; other bytes are kept as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A Prometheus-style label name, not beginning with "__" unless it is one character.
bool is_label_name(std::string_view text) {
  if (text.empty()) return false;
  const auto alpha_us = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha_us(text[0])) return false;
  for (const char c : text) {
    if (!alpha_us(c) && !(c >= '0' && c <= '9')) return false;
  }
  // The size test lets "_" through together with "_a", while "__" and "__a" are refused.
  return !(text.size() > 1 && text.starts_with("__"sv));
}

using DurationField = std::pair<std::string_view, const std::optional<std::string>*>;

// Each entry pairs a field's path below "spec." with a pointer to its optional text, hence the two
// levels of dereference. Absent fields are skipped. The pointers must stay valid for the length of
// the call.
void check_durations(Findings& f, std::initializer_list<DurationField> fields) {
  for (const auto& [name, text] : fields) {
    if (*text && !try_duration(**text)) {
      f.add("spec.invalid_duration", "invalid duration " + quoted(**text),
            "spec." + std::string(name));
    }
  }
}

template <class H>
const std::optional<std::string>* heartbeat_interval(const std::optional<H>& heartbeat) {
  // Static, so the pointer returned for a missing heartbeat stays valid. It holds no value, which
  // check_durations treats as an absent field.
  static const std::optional<std::string> none;
  return heartbeat ? &heartbeat->interval : &none;
}

}  // namespace

// Reports a bad interval once, whether it fails to parse, has a fraction of a second or is out of
// range. Absent telemetry or an absent interval is accepted.
void check_telemetry_interval(std::vector<core::Diagnostic>& out,
                              const std::optional<AgentTelemetry>& telemetry,
                              std::string_view file) {
  if (!telemetry || !telemetry->interval) return;
  const auto d = try_duration(*telemetry->interval);
  // Both ends are included: 15s and 300s pass, 14s and 301s do not. The nanos test enforces whole
  // seconds, since seconds alone would hide a fraction.
  if (d && d->nanos == 0 && d->seconds >= 15 && d->seconds <= 300) return;
  Findings(file, out).add("settings.telemetry_interval",
                          "telemetry.interval must be whole seconds from 15s to 5m",
                          "spec.telemetry.interval");
}

// Checks the fields in order, then products, then the optional web block. Product names and web
// domains also need checking against earlier entries in their own list, so each of those loops
// carries a record of what it has seen.
void validate_usage(std::string_view file, const Usage& usage, std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  // d stays in scope in the else branch, where it is known to hold a value. The interval therefore
  // gets one finding at most: unparsable, or too short, as 59m is with 3540 seconds.
  if (const auto d = try_duration(usage.interval); !d) {
    f.add("spec.invalid_duration", "invalid duration " + quoted(usage.interval), "spec.interval");
  } else if (d->seconds < 3600) {
    f.add("usage.interval", "interval is at least 1h: the source reports whole hours",
          "spec.interval");
  }
  // 1023 is refused and 1024 is the lowest port accepted.
  if (usage.port < 1024) f.add("usage.port", "port is above 1023", "spec.port");
  if (usage.apps.unmapped && *usage.apps.unmapped != "drop" && *usage.apps.unmapped != "bucket") {
    f.add("usage.unmapped", "unmapped is drop or bucket, not " + quoted(*usage.apps.unmapped),
          "spec.apps.unmapped");
  }

  // Holds the well-formed names seen so far. A malformed name is not inserted, so repeating it
  // gives the format finding again, not the duplicate one.
  std::set<std::string> product_names;
  for (std::size_t i = 0; i < usage.products.size(); ++i) {
    const Product& product = usage.products[i];
    const std::string base = "spec.products." + std::to_string(i) + ".";
    if (!is_lower_digit_us_dash(product.name)) {
      f.add("usage.product_name", "product name " + quoted(product.name) + " must match [a-z0-9_-]+",
            base + "name");
    } else if (!product_names.insert(product.name).second) {
      // insert returns false in second when the name is already there, so the finding lands on the
      // later product, not the first.
      f.add("usage.product_name", "product " + quoted(product.name) + " is named twice",
            base + "name");
    }
    // Stands apart from the chain above because "other" is well formed. A second product with that
    // name gets both this finding and the duplicate one.
    if (product.name == "other") {
      f.add("usage.product_name",
            quoted(product.name) + " is the name unmatched apps are reported under", base + "name");
    }
    if (product.match.empty()) {
      f.add("usage.product_match", "a product needs at least one match pattern", base + "match");
    }
    // Compiles each pattern so that a bad one is reported with its own index. With no patterns the
    // loop does nothing and the finding above stands alone.
    for (std::size_t j = 0; j < product.match.size(); ++j) {
      if (const auto error = glob_error(product.match[j])) {
        f.add("usage.product_match", "pattern " + quoted(product.match[j]) + ": " + *error,
              base + "match." + std::to_string(j));
      }
    }
  }

  if (usage.web) {
    const UsageWeb& web = *usage.web;
    if (web.domains.empty()) {
      f.add("usage.web_domains", "web.domains lists the domains to count; without one, remove web",
            "spec.web.domains");
    }
    // Maps a report key to the domain as it was written, so that a clash can quote both spellings.
    std::map<std::string, std::string> by_key;
    for (std::size_t j = 0; j < web.domains.size(); ++j) {
      const std::string& domain = web.domains[j];
      const std::string path = "spec.web.domains." + std::to_string(j);
      // Malformed, empty and "*" entries are skipped with continue, which keeps them out of by_key
      // and so out of clash messages.
      if (const auto error = glob_error(domain)) {
        f.add("usage.web_domains", "domain " + quoted(domain) + ": " + *error, path);
        continue;
      }
      if (domain.empty() || domain == "*") {
        f.add("usage.web_domains", "a domain allowlist cannot be \"*\"", path);
        continue;
      }
      // "*.A.b" and "a.b" both become "a.b". Their counts could not be told apart in a report, so
      // the second of them is refused.
      const std::string key = domain_report_key(domain);
      const auto found = by_key.find(key);
      if (found != by_key.end()) {
        f.add("usage.web_domains",
              quoted(domain) + " and " + quoted(found->second) + " would both be reported as " +
                  quoted(key),
              path);
      }
      // Overwrites on a clash, so a third domain with the same key is reported against the second,
      // not the first.
      by_key[key] = domain;
    }
    if (web.idle_threshold && !try_duration(*web.idle_threshold)) {
      f.add("spec.invalid_duration", "invalid idleThreshold " + quoted(*web.idle_threshold),
            "spec.web.idleThreshold");
    }
  }
}

// Checks that there are stages, that bake times parse and that guardrail ratios are in range. The
// three checks are independent, so an empty stage list does not hide a bad guardrail.
void validate_rollout_policy(std::string_view file, const RolloutPolicy& policy,
                             std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  if (policy.stages.empty()) {
    f.add("rollout.no_stages", "a RolloutPolicy needs at least one stage", "spec.stages");
  }
  for (const Stage& stage : policy.stages) {
    if (stage.bake_time && !try_duration(*stage.bake_time)) {
      // The loop has no stage index to build a path from, so the finding is unplaced and the
      // quoted text has to identify the stage.
      f.add_unplaced("spec.invalid_duration", "invalid bakeTime " + quoted(*stage.bake_time));
    }
  }
  const Guardrails& g = policy.guardrails;
  // Walks pointers to the three optionals, so one star reaches the optional and two reach the
  // number. Two bad ratios give two identical findings, as the message does not say which
  // guardrail is meant.
  for (const auto* ratio : {&g.min_in_sync_ratio, &g.max_health_regression, &g.max_not_reporting}) {
    // Written as a negated range test so that NaN is refused: comparisons with NaN are false, and
    // a test for below 0 or above 1 would let it through. Exactly 0 and 1 are allowed.
    if (*ratio && !(**ratio >= 0.0 && **ratio <= 1.0)) {
      f.add("rollout.guardrail_range", "guardrails are ratios between 0 and 1", "spec.guardrails");
    }
  }
}

// Settings is a variant holding one agent's or feature's settings, and the chain runs the branch
// for the type it holds. A type without a branch passes without findings, so a new settings type
// with rules needs a branch here.
void validate_settings(std::string_view file, const Settings& settings,
                       std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  if (const auto* s = std::get_if<TelegrafSettings>(&settings)) {
    check_telemetry_interval(out, s->telemetry, file);
    // Takes the vector directly instead of f, and the agent word tells the shared tap check whose
    // settings these are.
    check_tap_limits(out, "telegraf", s->tap, file);
    check_durations(f, {{"watchInterval", &s->watch_interval},
                        {"heartbeat.interval", heartbeat_interval(s->heartbeat)}});
  } else if (const auto* s = std::get_if<ElasticSettings>(&settings)) {
    check_durations(f, {{"pollTimeout", &s->poll_timeout}});
    if (s->upgrade_source_uri && !(s->upgrade_source_uri->size() > 7 &&
                                   s->upgrade_source_uri->starts_with("https://"))) {
      f.add("settings.upgrade_source",
            "upgradeSourceUri " + quoted(*s->upgrade_source_uri) + " is not an https:// URL",
            "spec.upgradeSourceUri");
    }
  } else if (const auto* s = std::get_if<VectorSettings>(&settings)) {
    check_telemetry_interval(out, s->telemetry, file);
    check_tap_limits(out, "vector", s->tap, file);
    check_durations(f, {{"pollInterval", &s->poll_interval},
                        {"heartbeat.interval", heartbeat_interval(s->heartbeat)}});
  } else if (const auto* s = std::get_if<LogstashSettings>(&settings)) {
    check_tap_limits(out, "logstash", s->tap, file);
    check_durations(f, {{"pollInterval", &s->poll_interval},
                        {"heartbeat.interval", heartbeat_interval(s->heartbeat)}});
  } else if (const auto* s = std::get_if<AlloySettings>(&settings)) {
    check_tap_limits(out, "alloy", s->tap, file);
    if (s->poll_interval) {
      // Judges the minimum only when the text parses. Unparsable text is left to check_durations
      // below, so a bad pollInterval is reported once.
      if (const auto d = try_duration(*s->poll_interval); d && d->seconds < 10) {
        f.add("alloy.poll_interval",
              "pollInterval must be 10s or more (Alloy's minimum poll_frequency)",
              "spec.pollInterval");
      }
    }
    check_durations(f, {{"pollInterval", &s->poll_interval},
                        {"heartbeat.interval", heartbeat_interval(s->heartbeat)}});
  } else if (const auto* s = std::get_if<RetentionSettings>(&settings)) {
    check_durations(f, {{"statusEvents", &s->status_events},
                        {"agentLogs", &s->agent_logs},
                        {"secretDeliveries", &s->secret_deliveries},
                        {"artifactsUnreferenced", &s->artifacts_unreferenced},
                        {"silentAgents", &s->silent_agents},
                        {"diagnostics", &s->diagnostics}});
    if (s->silent_agents) {
      // One day is 86400 seconds, so 23h, which is 82800, is refused and 24h passes. Text that
      // does not parse was already reported by check_durations above.
      if (const auto d = try_duration(*s->silent_agents); d && d->seconds < 86400) {
        f.add("settings.silent_agents",
              "silentAgents " + quoted(*s->silent_agents) + " is shorter than 1d",
              "spec.silentAgents");
      }
    }
  } else if (const auto* s = std::get_if<AlertingSettings>(&settings)) {
    // A set drops repeats, so a smaller size means at least one duplicate: labels a, b, a give 2
    // against 3. One finding covers the list however many repeats it has.
    if (std::set<std::string>(s->labels.begin(), s->labels.end()).size() < s->labels.size()) {
      f.add("settings.alerting", "labels must be distinct", "spec.labels");
    }
    // The five lists share one name rule and the general path "spec", so the quoted entry is what
    // locates the problem. A bad name present in two lists is reported twice.
    for (const auto* list : {&s->labels, &s->required_tags, &s->required_any_tags,
                             &s->forbidden_tags, &s->forbidden_alert_labels}) {
      for (const std::string& entry : *list) {
        if (!is_label_name(entry)) {
          f.add("settings.alerting", quoted(entry) + " is not a label name", "spec");
        }
      }
    }
  }
  // tests, usage and assistant settings have no rules.
}

void validate_placement(std::string_view file, const Placement& placement,
                        std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  // The loop below still runs when the count is wrong. An empty label map gives this finding
  // alone, while a map with two keys also has both pairs checked.
  if (placement.label.size() != 1) {
    f.add("placement.label", "label sets exactly one key", "spec.label");
  }
  for (const auto& [key, value] : placement.label) {
    // One finding covers a bad key or a bad value, and the message quotes the key in both cases.
    if (!core::is_valid_label_key(key) || !core::is_valid_label_value(value)) {
      f.add("placement.label", "invalid label " + quoted(key), "spec.label");
    }
  }
  if (placement.grace && !try_duration(*placement.grace)) {
    f.add("spec.invalid_duration", "invalid grace " + quoted(*placement.grace), "spec.grace");
  }
  // spread is a label key with no value, so it is held to the key rule alone.
  if (placement.spread && !core::is_valid_label_key(*placement.spread)) {
    f.add("placement.spread", "invalid spread key " + quoted(*placement.spread), "spec.spread");
  }
}

// Checks each published input's name, source key, url and username. These checks do not depend on
// each other, so one input can give several findings, placed under "spec.inputs." and its name.
void validate_pipeline(std::string_view file, const Pipeline& pipeline,
                       std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  if (pipeline.inputs.empty()) {
    f.add("pipeline.inputs", "a pipeline publishes at least one input", "spec.inputs");
    return;
  }
  for (const auto& [name, input] : pipeline.inputs) {
    const std::string path = "spec.inputs." + name;
    if (!is_lower_digit_us_dash(name)) {
      f.add("pipeline.input_name", "input name " + quoted(name) + " must match [a-z0-9_-]+", path);
    }
    {
      // sources.prometheus_remote_write[.<name>]
      const std::string_view source = input.source;
      // Counts dotted parts as one more than the number of dots; the comparison adds 0 or 1 for
      // each character.
      std::size_t parts = 1;
      for (const char c : source) parts += c == '.';
      const std::size_t first_dot = source.find('.');
      // Stays npos when there is no first dot, which avoids starting a search at npos + 1, since
      // that wraps to 0.
      const std::size_t second_dot =
          first_dot == std::string_view::npos ? first_dot : source.find('.', first_dot + 1);
      // In "sources.prometheus_remote_write.a" the dots are at 7 and 31, so the middle part starts
      // at 8 and has 31 - 7 - 1 = 23 characters. With two parts there is no second dot and the
      // rest of the text is compared. The part count is tested first, so a source without a dot
      // goes no further.
      const bool ok = (parts == 2 || parts == 3) && source.substr(0, first_dot) == "sources" &&
                      source.substr(first_dot + 1, second_dot == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : second_dot - first_dot - 1) ==
                          "prometheus_remote_write";
      if (!ok) {
        f.add("pipeline.source",
              "source " + quoted(source) +
                  " is not a sources.prometheus_remote_write[.<name>] instance key",
              path + ".source");
      }
    }
    {
      const std::string_view url = input.url;
      std::string_view rest;
      bool http = false;
      if (url.starts_with("https://"sv)) {
        http = true;
        rest = url.substr(8);
      } else if (url.starts_with("http://"sv)) {
        http = true;
        rest = url.substr(7);
      }
      if (!http) {
        f.add("pipeline.url", "url " + quoted(url) + " is not an HTTP(S) URL", path + ".url");
      } else if (rest.substr(0, rest.find_first_of("/?#")).empty()) {
        // A scheme with nothing to send to.
        f.add("pipeline.url", "url " + quoted(url) + " has no host", path + ".url");
      }
    }
    if (input.username.empty()) {
      f.add("pipeline.username", "username is empty", path + ".username");
    }
  }
}

void validate_attachment(std::string_view file, const Attachment& attachment,
                         std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  // A single finding covers a missing pipeline, a missing input or both.
  if (attachment.pipeline.empty() || attachment.input.empty()) {
    f.add("attachment.input", "an attachment names a pipeline and its input", "spec.input");
  }
  for (const std::string& m : attachment.measurements) {
    if (m.empty()) {
      f.add("attachment.measurements", "measurements are non-empty names or patterns",
            "spec.measurements");
      // The path names the list and not an entry, so further findings would be identical.
      break;
    }
  }
  using core::AgentKind;
  // The agent kind decides what else applies. Telegraf may carry measurements, Alloy may not, and
  // for other kinds the kind itself is reported and measurements are not judged against it.
  if (attachment.agent_kind != AgentKind::Telegraf && attachment.agent_kind != AgentKind::Alloy) {
    f.add("attachment.agent_kind", "attachments are for telegraf and alloy agents",
          "spec.agentKind");
  } else if (attachment.agent_kind == AgentKind::Alloy && !attachment.measurements.empty()) {
    f.add("attachment.measurements",
          "measurements are for telegraf; alloy layers choose what they forward to the "
          "attachment",
          "spec.measurements");
  }
}

// Checks each entry's name and value separately, so a bad name does not hide a bad value. A value
// may be a scalar, a list of scalars or a table that refers to a Secret; null falls through to the
// last branch and is refused.
void validate_environment(std::string_view file, const Environment& environment,
                          std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  const auto scalar = [](const Json& v) { return v.is_string() || v.is_number() || v.is_boolean(); };
  for (const auto& [name, value] : environment.values) {
    const std::string path = "spec.values." + name;
    // Looser than is_identifier: a leading digit is allowed and there is no length limit, but the
    // name must not be empty.
    bool name_ok = !name.empty();
    for (const char c : name) {
      name_ok = name_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '$' || c == '_');
    }
    if (!name_ok) {
      f.add("environment.value_name", quoted(name) + " is not a parameter or secret name", path);
    }
    const std::string shape_message =
        name + ": a value is a string, number, boolean, list of them or { secretRef = \"<Secret>\" }";
    if (scalar(value)) continue;
    if (value.is_array()) {
      // Starts as true, so an empty list is accepted. A nested list or table makes it false, with
      // one finding for the whole list.
      bool ok = true;
      for (const Json& element : value) ok = ok && scalar(element);
      if (!ok) f.add("environment.value", shape_message, path);
    } else if (value.is_object()) {
      // The size test refuses a table with extra keys beside secretRef. The type test has to come
      // before get_ref below, which throws when the JSON value is not a string.
      if (value.size() == 1 && value.contains("secretRef") && value.at("secretRef").is_string()) {
        const std::string& secret = value.at("secretRef").get_ref<const std::string&>();
        if (!core::is_identifier_word(secret)) {
          f.add("environment.value", "secretRef " + quoted(secret) + " is not a Secret name", path);
        }
      } else {
        f.add("environment.value", name + ": a table value is { secretRef = \"<Secret>\" }", path);
      }
    } else {
      f.add("environment.value", shape_message, path);
    }
  }
}

}  // namespace hv::spec

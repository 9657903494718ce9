/*
 * Checks a parsed Workload against seventeen numbered rules and records a finding, with rule id,
 * message and field location, for what breaks them. validate_workload drives the check and does
 * not stop at a failing rule, so one run can report several faults. The small text predicates
 * above it decide the forms: names, keys, quantities, durations, mount paths. Rules are mostly
 * independent, but two results are carried forward: name_ok from rule 1 is read by the route check
 * in rule 9, and the port names gathered in rule 9 are read by rule 12, so those must keep their
 * order.
 */
#include "hv/spec/validate/workload.hpp"

#include <charconv>
#include <set>
#include <string>

#include "hv/core/k8s_keys.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/semver.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/validate/findings.hpp"

namespace hv::spec {
namespace {

using namespace std::string_view_literals;
using core::quoted;

// Plain range tests keep these helpers to ASCII: the locale has no say, and a byte above 0x7F is
// simply no digit or letter, whether char is signed or not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower case only, and max counts bytes. Refusing the empty text here also lets is_dns_name refuse
// empty parts without a test of its own.
bool is_dns_label(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max || text.front() == '-' || text.back() == '-') return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-')) return false;
  }
  return true;
}

// Cuts the text at its dots and asks is_dns_label about one part at a time. "a.b" passes; "a..b"
// and "a." both yield an empty part and fail.
bool is_dns_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_dns_label(part, 63)) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot, start equals text.size(). find and substr both accept that position,
    // and the empty part that follows is refused.
    start = dot + 1;
  }
}

// Wider than a DNS name: upper case and "_" pass, and "-" or "." may stand at either end. "." and
// ".." consist of allowed characters, so they need the explicit refusal.
bool is_object_key(std::string_view text) {
  if (text.empty() || text.size() > 253 || text == "." || text == "..") return false;
  for (const char c : text) {
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

// [+-]? (digits (. digits?)? | . digits) ([eE] [+-]? digits)?, not below zero.
bool is_non_negative_decimal(std::string_view text) {
  // The sign is only remembered here. Whether it is acceptable depends on the digits, since "-0.0"
  // is not below zero.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::size_t i = 0;
  // Digits on both sides of the point are counted together, so "1." and ".5" pass while "." and
  // the empty text have a sum of 0 and fail.
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  // Marks where the exponent starts. The zero test below stops here, so the 5 in "-0e5" does not
  // make the value count as negative.
  const std::size_t mantissa_end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    // An exponent letter needs at least one digit after its optional sign: "1e" and "1e+" are
    // refused.
    if (exp_digits == 0) return false;
  }
  if (i != text.size()) return false;
  if (!negative) return true;
  // A negative sign passes only on a zero value.
  for (std::size_t k = 0; k < mantissa_end; ++k) {
    if (text[k] >= '1' && text[k] <= '9') return false;
  }
  return true;
}

// The empty test comes first because name[0] is read right after it. A digit may follow but not
// lead: "A1" passes, "1A" does not.
bool is_ident_env(std::string_view name) {
  if (name.empty() || !(is_alpha(name[0]) || name[0] == '_')) return false;
  for (const char c : name) {
    if (!(is_alpha(c) || is_digit(c) || c == '_')) return false;
  }
  return true;
}

// The path with doubled "/" collapsed and "." segments removed (".." is refused before).
std::string normalise_mount_path(std::string_view path) {
  // Rebuilds the path from its non-empty segments, so spellings of one directory compare equal:
  // "//etc/./vector/" gives the segments "etc" and "vector", hence "/etc/vector".
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      out += '/';
      out += segment;
    }
    // This break is what ends the loop: start never passes path.size(), even after a trailing
    // slash, where one last empty segment is read and dropped.
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // "/" and "/./" leave no segments, so the root has to be put back by hand.
  return out.empty() ? std::string("/") : out;
}

constexpr std::string_view kReservedMounts[] = {"/etc/vector", "/var/lib/vector",
                                                "/var/run/secrets", "/tmp"};

// The ".." search looks at the raw path and matches inside a segment too, so "/data/a..b" is
// refused along with "/data/../etc". It must precede normalise_mount_path, which would keep ".."
// as an ordinary segment.
bool is_valid_mount_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos) {
    return false;
  }
  const std::string normal = normalise_mount_path(path);
  for (const std::string_view reserved : kReservedMounts) {
    if (normal == reserved) return false;
    // Only whole segments count as lying below a reserved mount: "/tmp/x" has "/" at index 4 and
    // is refused, while "/tmpfs" has "f" there and passes. The size test keeps that index in
    // range.
    if (normal.size() > reserved.size() && std::string_view(normal).starts_with(reserved) &&
        normal[reserved.size()] == '/') {
      return false;
    }
  }
  return true;
}

// The first failing detail of a volume's emptyDir and projected sources, or empty.
std::string volume_source_detail(const WorkloadVolume& volume) {
  // The checks return at the first fault, so a volume yields at most one detail, emptyDir before
  // projected. Fields left out are not faults.
  if (volume.empty_dir) {
    if (volume.empty_dir->size_limit && !is_workload_quantity(*volume.empty_dir->size_limit)) {
      return "emptyDir sizeLimit is not a quantity";
    }
    if (volume.empty_dir->medium && *volume.empty_dir->medium != "Memory") {
      return "emptyDir medium is Memory or left out";
    }
  }
  if (volume.projected) {
    if (volume.projected->sources.empty()) return "projected has no sources";
    for (const WorkloadProjection& source : volume.projected->sources) {
      // Turning each has_value into 0 or 1 makes "exactly one" a single comparison that catches
      // both none and several.
      const int given = int(source.config_map.has_value()) + int(source.secret.has_value()) +
                        int(source.downward_api.has_value());
      if (given != 1) return "a projected source names exactly one of configMap, secret, downwardAPI";
      // Going over pointers to the two optionals gives both the same checks without copying. At
      // most one is set, as the count above was 1.
      for (const auto* object : {&source.config_map, &source.secret}) {
        if (!*object) continue;
        // The result starts from the name alone, so a source with no items is accepted here,
        // unlike downwardAPI below, which needs at least one.
        bool ok = is_dns_name((*object)->name);
        for (const WorkloadKeyPath& item : (*object)->items) {
          ok = ok && is_object_key(item.key) && core::is_safe_relative_path(item.path);
        }
        if (!ok) {
          return "projected " + quoted((*object)->name) +
                 ": an object name, keys and relative paths without ..";
        }
      }
      if (source.downward_api) {
        bool ok = !source.downward_api->items.empty();
        for (const WorkloadFieldPath& item : source.downward_api->items) {
          ok = ok && core::is_safe_relative_path(item.path) &&
               core::is_volume_field_path(item.field_path);
        }
        if (!ok) {
          return "projected downwardAPI: relative paths and metadata fields (name, namespace, "
                 "uid, labels, annotations)";
        }
      }
    }
  }
  return {};
}

}  // namespace

// Splits off the trailing letters as the suffix and judges the rest as a number. "1.5Gi" gives
// "1.5" and "Gi". "1e3" ends in a digit, so it stays whole with an empty suffix and its exponent
// is read as part of the number.
bool is_workload_quantity(std::string_view text) {
  std::size_t split = text.size();
  while (split > 0 && is_alpha(text[split - 1])) --split;
  const std::string_view number = text.substr(0, split);
  const std::string_view suffix = text.substr(split);
  if (number.empty() || !is_non_negative_decimal(number)) return false;
  // The empty entry admits plain numbers. The comparison is exact, so "K" and "gi" are refused.
  static constexpr std::string_view kSuffixes[] = {"",  "m",  "k",  "M",  "G",
                                                   "T", "Ki", "Mi", "Gi", "Ti"};
  for (const std::string_view s : kSuffixes) {
    if (suffix == s) return true;
  }
  return false;
}

// Accepts one or more groups of digits and unit, back to back: "1m30s" is read as "1" with "m",
// then "30" with "s". A bare "30", a sign, a fraction or a space is refused.
bool is_short_duration(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t digits_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits_start) return false;
    const std::string_view rest = text.substr(i);
    // "ms" has to be tried before "m". Otherwise "5ms" would use up "5m" and then fail on an "s"
    // that has no digits.
    if (rest.starts_with("ms"sv)) {
      i += 2;
    } else if (rest.starts_with("s"sv) || rest.starts_with("m"sv) || rest.starts_with("h"sv)) {
      i += 1;
    } else {
      return false;
    }
  }
  return true;
}

// Tries the strict parser first, and only when it throws fills up a short version with zeros and
// tries again. "v1.2-rc1" loses its "v", is split into "1.2" and "-rc1", and goes to the second
// attempt as "1.2.0-rc1".
bool parse_version_lenient_ok(std::string_view text) {
  std::string_view rest = core::trim_white_space(text);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  try {
    (void)core::parse_version(rest);
    return true;
  } catch (const core::SemverError&) {
  }
  const std::size_t cut = rest.find_first_of("+-");
  const std::string_view core_part = rest.substr(0, cut);
  // The npos case needs its own branch, since substr(npos) would throw std::out_of_range.
  // substr(0, npos) above is fine and yields the whole text.
  const std::string_view suffix = cut == std::string_view::npos ? ""sv : rest.substr(cut);
  const std::size_t dot = core_part.find('.');
  std::string candidate;
  if (dot == std::string_view::npos) {
    candidate = std::string(core_part) + ".0.0";
  } else if (core_part.find('.', dot + 1) == std::string_view::npos) {
    candidate = std::string(core_part) + ".0";
  } else {
    // Two dots or more leave nothing to fill in, so the strict parser's refusal stands.
    return false;
  }
  candidate += suffix;
  try {
    (void)core::parse_version(candidate);
    return true;
  } catch (const core::SemverError&) {
    return false;
  }
}

// name is passed beside w because it belongs to the metadata, as the location of rule 1 shows; the
// other locations lie under spec. No rule returns early, and the continue statements in rule 11
// skip only the rest of one env entry.
void validate_workload(std::string_view file, std::string_view name, const Workload& w,
                       std::vector<core::Diagnostic>& out) {
  Findings f(file, out);

  // 1. Name.
  const bool name_ok = is_dns_label(name, 52);
  if (!name_ok) {
    f.add("workload.name", "a Workload's name is a DNS label of at most 52 characters",
          "metadata.name");
  }

  // 2. Connector.
  {
    const std::size_t slash = w.connector.find('/');
    // The test for a slash comes first, so the substr calls run only with a real position. The
    // split is at the first slash; a second one stays in the namespace part, where is_dns_label
    // refuses it. "prod.eu/logs" gives the name "prod.eu" and the label "logs".
    const bool ok = slash != std::string::npos &&
                    is_dns_name(std::string_view(w.connector).substr(0, slash)) &&
                    is_dns_label(std::string_view(w.connector).substr(slash + 1), 63);
    if (!ok) {
      f.add("workload.connector",
            "connector " + quoted(w.connector) + " is not <cluster>/<namespace>",
            "spec.connector");
    }
  }

  // 3. Agent kind.
  if (w.agent_kind != core::AgentKind::Vector) {
    f.add("workload.agent_kind", "Workloads run Vector", "spec.agentKind");
  }

  // 4. Version.
  if (has_unicode_white_space(w.version) || !parse_version_lenient_ok(w.version)) {
    // White space is tested separately because parse_version_lenient_ok trims its input and would
    // let " 1.2.3" through.
    f.add("workload.version", "version " + quoted(w.version) + " is not a Vector version",
          "spec.version");
  }

  // 5. Image.
  if (w.image && (w.image->empty() || w.image->find_first_of(" :@") != std::string::npos)) {
    f.add("workload.image", "image is a repository without tag or digest", "spec.image");
  }

  // 6. Replicas.
  if (w.replicas > 100) f.add("workload.replicas", "replicas is at most 100", "spec.replicas");

  // 7. Labels: the connector's own first, then the form.
  for (const auto& [key, value] : w.labels) {
    if (key.starts_with("k8s.")) {
      f.add("workload.labels", "label " + quoted(key) + ": k8s.* labels come from the connector",
            "spec.labels");
    }
  }
  // Keys starting with "k8s." come through this loop as well, so one that is also malformed gets a
  // second finding.
  for (const auto& [key, value] : w.labels) {
    if (!core::is_valid_label_key(key) || !core::is_valid_label_value(value)) {
      f.add("workload.labels", "invalid label " + quoted(key), "spec.labels");
    }
  }

  // 8. Pod annotations.
  for (const auto& [key, value] : w.pod_annotations) {
    // The reserved test is asked only about well-formed keys, which limits an annotation to one
    // finding.
    if (!core::is_valid_label_key(key)) {
      f.add("workload.pod_annotations",
            "annotation " + quoted(key) + " is not a key like example.com/name",
            "spec.podAnnotations");
    } else if (core::is_reserved_annotation_key(key)) {
      f.add("workload.pod_annotations",
            "annotation " + quoted(key) +
                " is the connector's or changes the pods' security profile",
            "spec.podAnnotations");
    }
  }

  // 9. Ports and their routes.
  std::set<std::string> port_names;
  // Declared outside the port loop, so route names must be unique over the whole Workload and not
  // just within one port.
  std::set<std::string> route_names;
  for (const WorkloadPort& port : w.ports) {
    // The passing case is the empty branch. insert runs only for a valid label, so port_names
    // never holds a malformed name, and its second member is false for a repeat.
    if (is_dns_label(port.name, 15) && port_names.insert(port.name).second) {
    } else {
      f.add("workload.port",
            "port name " + quoted(port.name) +
                " must be a unique DNS label of at most 15 characters",
            "spec.ports");
    }
    if (port.port == 0 || port.port == 8686) {
      f.add("workload.port",
            "port " + std::to_string(port.port) + " is not available (8686 is the Vector API's)",
            "spec.ports");
    }
    // A protocol left out passes. UDP is accepted only while the port has no routes.
    if (port.protocol && !(*port.protocol == "TCP" ||
                           (*port.protocol == "UDP" && port.routes.empty()))) {
      f.add("workload.port", "protocol " + quoted(*port.protocol) + ": TCP, or UDP without routes",
            "spec.ports");
    }
    for (const WorkloadRoute& route : port.routes) {
      // A route without a name takes it from the Workload and the port: "web" and "http" give
      // "web-http". Two unnamed routes on one port therefore get the same name, and the second is
      // reported as a repeat.
      const std::string route_name =
          route.name ? *route.name : std::string(name) + "-" + port.name;
      const std::string message = "route name " + quoted(route_name) +
                                  " must be a unique DNS label of at most 63 characters";
      // Valid parts can still join into too long a name: 52 + 1 + 15 is 68 bytes, over the limit
      // of 63, and that case reaches the else branch.
      if (is_dns_label(route_name, 63) || (!route.name && !name_ok)) {
        // A derived name from a bad Workload name is reported by rule 1, unless repeated.
        if (!route_names.insert(route_name).second) f.add("workload.route", message, "spec.ports");
      } else {
        f.add("workload.route", message, "spec.ports");
      }
      if (route.host && !is_dns_name(*route.host)) {
        f.add("workload.route", "route host " + quoted(*route.host) + " is not a DNS name",
              "spec.ports");
      }
    }
  }

  // 10. Topology spread.
  for (const WorkloadSpread& spread : w.topology_spread) {
    // One finding covers the whole entry, whichever part failed. whenUnsatisfiable may be left
    // out; maxSkew may not leave 1 to 10.
    const bool ok = core::is_valid_label_key(spread.topology_key) && spread.max_skew >= 1 &&
                    spread.max_skew <= 10 &&
                    (!spread.when_unsatisfiable || *spread.when_unsatisfiable == "ScheduleAnyway" ||
                     *spread.when_unsatisfiable == "DoNotSchedule");
    if (!ok) {
      f.add("workload.topology_spread",
            "topologySpread " + quoted(spread.topology_key) +
                ": a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway or "
                "DoNotSchedule",
            "spec.topologySpread");
    }
  }

  // 11. Environment.
  std::set<std::string> env_names;
  for (const WorkloadEnv& env : w.env) {
    // A reserved name is well formed and enters env_names too, so its second use is reported as a
    // repeat and not as reserved again.
    if (is_ident_env(env.name) && env_names.insert(env.name).second) {
      if (env.name.starts_with("VECTOR_") || env.name.starts_with("HALVORN_") ||
          env.name.starts_with("LD_")) {
        f.add("workload.env",
              "env name " + quoted(env.name) + ": VECTOR_*, HALVORN_* and LD_* are reserved",
              "spec.env");
      }
    } else {
      f.add("workload.env", "env name " + quoted(env.name) + " must be a unique identifier",
            "spec.env");
    }
    const auto detail = [&](const std::string& text) {
      f.add("workload.env", "env " + quoted(env.name) + ": " + text, "spec.env");
    };
    if (!env.value && !env.value_from) {
      detail("names value or valueFrom");
      continue;
    }
    if (env.value && env.value_from) {
      detail("names value or valueFrom, not both");
      continue;
    }
    // Past this point value_from is set and value is not, which makes the dereference below valid.
    if (!env.value_from) continue;
    const WorkloadEnvSource& from = *env.value_from;
    const int given = int(from.config_map_key_ref.has_value()) +
                      int(from.secret_key_ref.has_value()) + int(from.field_ref.has_value()) +
                      int(from.resource_field_ref.has_value());
    if (given != 1) {
      detail("valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, "
             "resourceFieldRef");
      continue;
    }
    // With the count above at 1, at most one of these two is set; the loop only spares writing the
    // same check twice.
    for (const auto* ref : {&from.config_map_key_ref, &from.secret_key_ref}) {
      if (*ref && !(is_dns_name((*ref)->name) && is_object_key((*ref)->key))) {
        detail(quoted((*ref)->name) + "/" + quoted((*ref)->key) +
               " is not an object name and key");
      }
    }
    if (from.field_ref && !core::is_pod_field_path(from.field_ref->field_path)) {
      detail("fieldRef " + quoted(from.field_ref->field_path) +
             " is not a pod field of the downward API");
    }
    if (from.resource_field_ref) {
      const WorkloadResourceFieldRef& r = *from.resource_field_ref;
      if (!core::is_resource_field_name(r.resource) ||
          (r.divisor && !is_workload_quantity(*r.divisor))) {
        detail("resourceFieldRef " + quoted(r.resource) +
               ": limits or requests of cpu, memory, ephemeral-storage, a quantity as divisor");
      }
    }
  }

  // 12. Pod monitor.
  if (w.pod_monitor) {
    const WorkloadPodMonitor& pm = *w.pod_monitor;
    // port_names holds the well-formed names from rule 9. A podMonitor that points at a port with
    // a malformed name is therefore reported here as well.
    if (!port_names.contains(pm.port)) {
      f.add("workload.pod_monitor",
            "podMonitor port " + quoted(pm.port) + " is not one of the Workload's ports",
            "spec.podMonitor.port");
    }
    if (pm.path && (pm.path->empty() || pm.path->front() != '/' || has_unicode_white_space(*pm.path))) {
      f.add("workload.pod_monitor", "podMonitor path is an absolute URL path",
            "spec.podMonitor.path");
    }
    // Pairs each field name with a pointer to its optional, so that one loop builds both message
    // and location. Below, *text is the optional and **text its string.
    const std::pair<std::string_view, const std::optional<std::string>*> timings[] = {
        {"interval", &pm.interval}, {"scrapeTimeout", &pm.scrape_timeout}};
    for (const auto& [field, text] : timings) {
      if (*text && !is_short_duration(**text)) {
        f.add("workload.pod_monitor",
              "podMonitor " + std::string(field) + " " + quoted(**text) +
                  " is not a duration like 30s or 1m",
              "spec.podMonitor." + std::string(field));
      }
    }
  }

  // 13. Resources.
  if (w.resources) {
    for (const auto* table : {&w.resources->requests, &w.resources->limits}) {
      for (const auto& [key, value] : *table) {
        const bool ok = (key == "cpu" || key == "memory" || key == "ephemeral-storage") &&
                        is_workload_quantity(value);
        if (!ok) {
          f.add("workload.resources",
                key + " = " + quoted(value) +
                    ": cpu, memory or ephemeral-storage with a quantity",
                "spec.resources");
        }
      }
    }
  }

  // 14. Persistence.
  if (w.persistence) {
    if (!is_workload_quantity(w.persistence->size)) {
      f.add("workload.persistence", "size " + quoted(w.persistence->size) + " is not a quantity",
            "spec.persistence.size");
    }
    if (w.persistence->storage_class && !is_dns_name(*w.persistence->storage_class)) {
      f.add("workload.persistence", "storageClass is a DNS name", "spec.persistence.storageClass");
    }
  }

  // 15. Volumes.
  std::set<std::string> volume_names;
  for (const WorkloadVolume& volume : w.volumes) {
    const std::string shown = quoted(volume.name);
    const bool reserved = volume.name == "tmp" || volume.name == "data" ||
                          volume.name == "identity" || volume.name == "bootstrap";
    // The order of the tests keeps reserved and malformed names out of volume_names; only a good
    // name can be reported as repeated.
    if (!(is_dns_label(volume.name, 63) && !reserved && volume_names.insert(volume.name).second)) {
      f.add("workload.volume", "volume name " + shown + " is reserved, repeated or no DNS label",
            "spec.volumes");
    }
    const int sources = int(volume.config_map.has_value()) + int(volume.secret.has_value()) +
                        int(volume.persistent_volume_claim.has_value()) +
                        int(volume.empty_dir.has_value()) + int(volume.projected.has_value());
    if (sources != 1) {
      f.add("workload.volume",
            "volume " + shown +
                " names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, "
                "projected",
            "spec.volumes");
    }
    // Runs even when the count of sources was wrong, so the details of an emptyDir or projected
    // source are reported in the same pass. An empty detail means no fault.
    if (const std::string detail = volume_source_detail(volume); !detail.empty()) {
      f.add("workload.volume", "volume " + shown + ": " + detail, "spec.volumes");
    }
    for (const auto* object :
         {&volume.config_map, &volume.secret, &volume.persistent_volume_claim}) {
      if (*object && !is_dns_name(**object)) {
        f.add("workload.volume", "volume " + shown + ": the object is a DNS name", "spec.volumes");
        // One finding is enough for a volume that wrongly names several objects; the count above
        // has already reported that.
        break;
      }
    }
    if (!is_valid_mount_path(volume.mount_path)) {
      f.add("workload.volume",
            "mountPath " + quoted(volume.mount_path) +
                " must be absolute and outside /etc/vector, /var/lib/vector, /var/run/secrets, "
                "/tmp",
            "spec.volumes");
    }
  }

  // 16. Tolerations.
  for (const Toleration& t : w.tolerations) {
    // Operator and effect may each be left out. When given, they must match in case as well.
    const bool op_ok = !t.operator_ || *t.operator_ == "Equal" || *t.operator_ == "Exists";
    const bool effect_ok = !t.effect || *t.effect == "NoSchedule" ||
                           *t.effect == "PreferNoSchedule" || *t.effect == "NoExecute";
    if (!op_ok || !effect_ok) {
      f.add("workload.toleration",
            "a toleration's operator is Equal or Exists, its effect NoSchedule, "
            "PreferNoSchedule or NoExecute",
            "spec.tolerations");
    }
  }

  // 17. Priority class.
  if (w.priority_class_name && !is_dns_name(*w.priority_class_name)) {
    f.add("workload.priority_class", "priorityClassName is a DNS name", "spec.priorityClassName");
  }
}

}  // namespace hv::spec

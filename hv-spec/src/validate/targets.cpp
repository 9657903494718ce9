/*
 * Checks a Targets object and reads the table form by which a value refers to a target set. The
 * object check works out one source mode from the fields that are set, lets it choose the query
 * and attribute rules, and collects findings without stopping. The reading functions instead throw
 * TargetsFormError at the first problem, and the value form passes its format text on to the
 * format parser. The same column name rule governs attribute names and format fields, so the two
 * stay in step.
 */
#include "hv/spec/validate/targets.hpp"

#include <string>

#include "hv/core/glob.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/validate/findings.hpp"

namespace hv::spec {
namespace {

using namespace std::string_view_literals;

// The three valid shapes of a source, plus Invalid for every other mix of connection, object and
// hosts.
enum class SourceMode { Query, Push, Hosts, Invalid };

// Decides by presence alone. Connection with object is a query, connection alone is a push, hosts
// alone is a host list. The other five of the eight combinations are Invalid, among them an object
// without a connection and a source with none of the three.
SourceMode source_mode(const TargetSource& s) {
  const bool c = s.connection.has_value(), o = s.object.has_value(), h = s.hosts.has_value();
  if (c && o && !h) return SourceMode::Query;
  if (c && !o && !h) return SourceMode::Push;
  if (!c && !o && h) return SourceMode::Hosts;
  return SourceMode::Invalid;
}

// Leaves out object on purpose of the mode: object is what makes a source a query, and these
// fields only narrow one.
bool has_query_fields(const TargetSource& s) {
  return s.network_view || !s.networks.empty() || !s.network_attrs.empty() || s.name ||
         s.dns_view;
}

// Compares with ASCII directly, so the result does not depend on the locale and a negative char is
// simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// 1 to 63 bytes, a lower-case letter first, then a-z, 0-9 and "_".
bool is_column_name(std::string_view text) {
  // The empty test has to come before text[0] is read.
  if (text.empty() || text.size() > 63 || !is_lower(text[0])) return false;
  for (const char c : text) {
    if (!is_lower(c) && !is_digit(c) && c != '_') return false;
  }
  return true;
}

// Reads one number per round and wants exactly four, separated by single dots. "10.0.0" reaches
// the end with three numbers and fails; "1.2.3.4." finds a dot after the fourth and fails.
bool is_ipv4_address(std::string_view text) {
  // 15 is the length of the longest form, four numbers of three digits and three dots.
  if (text.size() > 15) return false;
  int numbers = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    const std::size_t len = end - pos;
    if (len == 0 || len > 3) return false;
    // A lone "0" passes, while "010" is refused; some address parsers would read it as octal.
    if (len > 1 && text[pos] == '0') return false;
    int value = 0;
    // At most three digits get here, so the value cannot pass 999 and the int cannot overflow.
    for (std::size_t i = pos; i < end; ++i) value = value * 10 + (text[i] - '0');
    if (value > 255) return false;
    ++numbers;
    if (end == text.size()) return numbers == 4;
    if (text[end] != '.' || numbers == 4) return false;
    // After a trailing dot, as in "1.2.3.", this is the end of the text, and the next round fails
    // on a length of 0.
    pos = end + 1;
  }
}

bool is_view(std::string_view text) {
  return !text.empty() && text.size() <= 256 && !has_control_character(text);
}

}  // namespace

// Used for the keys of networkAttrs and for the part after the prefix in an attribute's value. The
// limit of 128 is in bytes.
bool is_extattr_name(std::string_view text) {
  if (text.empty() || text.size() > 128 || has_control_character(text)) return false;
  return text.find_first_of("&,=~") == std::string_view::npos;
}

bool is_ipv4_cidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || !is_ipv4_address(text.substr(0, slash))) return false;
  std::string_view prefix = text.substr(slash + 1);
  // One leading + is dropped, so "/+24" is read like "/24".
  if (prefix.starts_with('+')) prefix.remove_prefix(1);
  // Needed because the loop below would accept an empty prefix without a single round; both "/"
  // and "/+" end here.
  if (prefix.empty()) return false;
  unsigned value = 0;
  for (const char c : prefix) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value is at most 32 before the next one is added and a long
    // run of digits cannot overflow it.
    if (value > 32) return false;
  }
  return true;
}

// An invalid shape does not end the check. The query rules and the attribute value rules are then
// skipped, as they depend on the mode, but the connection name, the bounds and the attribute names
// are still checked.
void check_targets_object(std::string_view file, const Targets& targets,
                          std::vector<core::Diagnostic>& out) {
  Findings f(file, out);
  const TargetSource& source = targets.source;
  const SourceMode mode = source_mode(source);

  // 1, 2: the shape of the source.
  if (mode == SourceMode::Invalid) {
    f.add("targets.source",
          "source names a connection (with an Infoblox query or for pushes) or hosts, not both",
          "spec.source");
  } else if (mode != SourceMode::Query && has_query_fields(source)) {
    f.add("targets.source",
          "query fields (networkView, networks, networkAttrs, name, dnsView) need an object",
          "spec.source");
  }

  // 3: the connection name.
  if (source.connection && !core::is_valid_slug(*source.connection)) {
    f.add("spec.invalid_name", "invalid connection name " + core::quoted(*source.connection),
          "spec.source.connection");
  }

  // 4: the query fields.
  if (mode == SourceMode::Query) {
    // The object is known to be set, since source_mode returns Query only when it is.
    const bool record_host = *source.object == WapiObject::RecordHost;
    if (record_host) {
      if (source.network_view || !source.networks.empty() || !source.network_attrs.empty()) {
        f.add("targets.query", "networkView, networks and networkAttrs are for ipv4address",
              "spec.source");
      }
      if (!source.name) {
        f.add("targets.query", "record:host takes a name pattern", "spec.source");
      } else {
        // The compiled glob is dropped; the call is made only to see whether it throws.
        try {
          (void)core::compile_glob(*source.name);
        } catch (const core::GlobError& e) {
          f.add("targets.query", "name " + core::quoted(*source.name) + ": " + e.what(),
                "spec.source.name");
        }
      }
    } else {
      if (source.name || source.dns_view) {
        f.add("targets.query", "name and dnsView are for record:host", "spec.source");
      }
      // Equal means both are empty or both are filled, and either is reported, so exactly one of
      // the two must be given.
      if (source.networks.empty() == source.network_attrs.empty()) {
        f.add("targets.query", "ipv4address takes networks or networkAttrs", "spec.source");
      }
      for (const std::string& network : source.networks) {
        if (!is_ipv4_cidr(network)) {
          f.add("targets.query",
                core::quoted(network) + " is not an IPv4 network in CIDR notation",
                "spec.source.networks");
        }
      }
      // The finding quotes the name even when the value is at fault. An empty value passes.
      for (const auto& [name, value] : source.network_attrs) {
        if (!is_extattr_name(name) || value.size() > 256 || has_control_character(value)) {
          f.add("targets.query", "invalid extensible attribute " + core::quoted(name),
                "spec.source.networkAttrs");
        }
      }
    }
    // Goes through pointers to the two optionals: *view asks whether one is set and **view is its
    // text. A view that does not belong to this object type was reported above and is still
    // checked for form.
    for (const auto* view : {&source.network_view, &source.dns_view}) {
      if (*view && !is_view(**view)) {
        f.add("targets.query", "invalid view " + core::quoted(**view), "spec.source");
      }
    }
  }

  // 5, 6: bounds.
  if (targets.max < 1 || targets.max > 20000) {
    f.add("targets.max", "max is 1 to 20000", "spec.max");
  }
  if (targets.limits.removed_percent && *targets.limits.removed_percent > 100) {
    f.add("targets.limits", "removedPercent is at most 100", "spec.limits");
  }

  // 7: attributes.
  for (const auto& [name, value] : targets.attrs) {
    const std::string path = "spec.attrs." + name;
    // The three reserved names have a valid form, so they must be listed. One of them, address, is
    // the field that a reference without a format falls back on.
    if (!is_column_name(name) || name == "address" || name == "name" || name == "key") {
      f.add("targets.attr",
            "attribute " + core::quoted(name) +
                " must match [a-z][a-z0-9_]* and not be key, address or name",
            path);
    }
    // Empty means no problem. It only ever points at string literals, so it stays valid after the
    // switch.
    std::string_view problem;
    switch (mode) {
      case SourceMode::Query: {
        const bool ipv4 = *source.object == WapiObject::Ipv4Address;
        const std::string_view v = value;
        // The numbers 9 and 17 are the lengths of the two prefixes: "extattrs.Site" leaves "Site".
        // A bare prefix leaves an empty name, which is_extattr_name refuses. The network form is
        // accepted for ipv4address only.
        const bool ok =
            (v.starts_with("extattrs."sv) && is_extattr_name(v.substr(9))) ||
            (ipv4 && v.starts_with("network.extattrs."sv) && is_extattr_name(v.substr(17)));
        if (!ok) {
          problem = ipv4 ? "is not extattrs.<attribute> or network.extattrs.<attribute>"sv
                         : "is not extattrs.<attribute>"sv;
        }
        break;
      }
      case SourceMode::Push:
        if (!is_column_name(value)) problem = "is not a column name ([a-z][a-z0-9_]*)"sv;
        break;
      case SourceMode::Hosts: {
        const std::string_view v = value;
        // The prefix test comes first because substr(7) throws on a text shorter than 7.
        if (!v.starts_with("labels."sv) || !core::is_valid_label_key(v.substr(7))) {
          problem = "is not labels.<label key>"sv;
        }
        break;
      }
      // Without a mode there is no telling which form the value should have, and the source was
      // already reported.
      case SourceMode::Invalid:
        break;
    }
    if (!problem.empty()) {
      f.add("targets.attr",
            "attribute " + core::quoted(name) + ": " + core::quoted(value) + " " +
                std::string(problem),
            path);
    }
  }
}

// Splits a format into literal and field pieces in text order; the flag in a piece is true for a
// field. "{{{name}}}" gives the literal "{", the field name and the literal "}": the first two
// braces are an escape, the third opens the field, the next } closes it and the last two are an
// escape again.
std::vector<TargetsFormatPiece> parse_targets_format(std::string_view text) {
  std::vector<TargetsFormatPiece> pieces;
  std::string literal;
  bool any_field = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // The doubled brace must be tested before the single one, or "{{" would be taken for the start
    // of a field.
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      literal += '{';
      i += 2;
    } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      literal += '}';
      i += 2;
    } else if (c == '{') {
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) {
        throw TargetsFormError("format " + core::quoted(text) + ": unterminated {");
      }
      const std::string_view field = text.substr(i + 1, close - i - 1);
      // Only the form of the name is checked here, not whether a target set has such an attribute.
      // "{}" fails because a column name needs at least one byte.
      if (!is_column_name(field)) {
        throw TargetsFormError("format " + core::quoted(text) + ": {" + std::string(field) +
                               "} is not a field");
      }
      // Written out before the field to keep the order. Empty literals are never stored, so
      // "{a}{b}" gives exactly two pieces.
      if (!literal.empty()) {
        pieces.push_back({false, literal});
        literal.clear();
      }
      pieces.push_back({true, std::string(field)});
      any_field = true;
      i = close + 1;
    } else if (c == '}') {
      throw TargetsFormError("format " + core::quoted(text) + ": a single } (write }})");
    } else {
      literal += c;
      ++i;
    }
  }
  if (!literal.empty()) pieces.push_back({false, literal});
  // Without a field the text could not differ between targets. An empty format ends here too.
  if (!any_field) throw TargetsFormError("format " + core::quoted(text) + " names no field");
  return pieces;
}

// Returns nullopt when the value is not an object with a "targets" key, which is not an error.
// Once that key is there the value counts as a reference, and whatever else is wrong with it
// throws.
std::optional<TargetsValueForm> read_targets_value_form(const Json& value) {
  if (!value.is_object() || !value.contains("targets")) return std::nullopt;
  for (const auto& [key, _] : value.items()) {
    if (key != "targets" && key != "where" && key != "format") {
      throw TargetsFormError("unknown key " + core::quoted(key) + " (targets, where, format)");
    }
  }
  TargetsValueForm form;
  const Json& targets = value.at("targets");
  // The type is tested first, so get_ref is reached only with a string.
  if (!targets.is_string() ||
      !core::is_valid_object_name(core::SpecKind::Targets, targets.get_ref<const std::string&>())) {
    throw TargetsFormError("targets names a target set");
  }
  form.targets = targets.get<std::string>();
  if (value.contains("where")) {
    const Json& where = value.at("where");
    if (!where.is_object()) throw TargetsFormError("where is a table of attribute = value");
    for (const auto& [attribute, condition] : where.items()) {
      // A plain string is stored with the flag false, and { label = "<key>" } stores the key with
      // the flag true. The size test refuses a label table with further keys.
      if (condition.is_string()) {
        form.where.push_back({attribute, condition.get<std::string>(), false});
      } else if (condition.is_object() && condition.size() == 1 && condition.contains("label") &&
                 condition.at("label").is_string()) {
        form.where.push_back({attribute, condition.at("label").get<std::string>(), true});
      } else {
        throw TargetsFormError("where." + attribute +
                               " is a string or { label = \"<key>\" }");
      }
    }
  }
  if (value.contains("format")) {
    const Json& format = value.at("format");
    if (!format.is_string()) throw TargetsFormError("format is a string");
    form.format = parse_targets_format(format.get_ref<const std::string&>());
  } else {
    // The same pieces that parse_targets_format returns for "{address}".
    form.format = {{true, "address"}};
  }
  return form;
}

}  // namespace hv::spec

/*
 * Holds the small rules that checks of a spec share: predicates on hosts, language tags, time
 * zones and dotted names, lenient version reading, limits for taps, and the reading of a parameter
 * given on the command line. Predicates only answer, while the check functions that take a
 * diagnostic list append to it and leave its earlier entries alone. Diagnostics made here have the
 * Syntax level and carry the file they belong to. The one state kept between calls is the set of
 * time-zone names, filled at its first use.
 */
#include "hv/spec/checks/value_rules.hpp"

#include <fstream>
#include <set>
#include <string>

#include "hv/core/diagnostic_builders.hpp"
#include "hv/core/json.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/param_values.hpp"

namespace hv::spec {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII white space: the texts read here know no other.
std::string_view trim(std::string_view text) { return core::trim_ascii_white_space(text); }

// Host and list entry both go through this, which makes their comparison blind to ASCII case,
// outer white space and trailing dots: " Example.COM. " becomes "example.com". Trimming comes
// first, as a blank after the last dot would otherwise hide it. A text of dots alone becomes
// empty.
std::string normalise_host(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A digit may come first, so "9a" passes; an empty part does not, which refuses names such as
// "a..b" once they are split.
bool lower_ident(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (!((c >= 'a' && c <= 'z') || ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

core::Diagnostic file_diagnostic(std::string_view file, std::string_view path,
                                 std::string_view code, std::string message) {
  core::Diagnostic d = new_diagnostic_with_message(code, std::move(message), file);
  d.path = std::string(path);
  return d;
}

}  // namespace

// A reference without a format lacks nothing and gives false. "id-{}" gives false as well, "id-"
// gives true.
bool format_lacks_slot(const ParamRef& ref) { return ref.format && ref.format->find("{}") == std::string::npos; }

// An empty list allows no host, and blank entries are skipped so that they match nothing. An entry
// "*.example.com" covers names below that domain at any depth but not example.com itself, which
// needs an entry of its own.
bool host_allowed(const std::vector<std::string>& allow_list, std::string_view host) {
  const std::string h = normalise_host(host);
  if (h.empty()) return false;
  for (const auto& raw : allow_list) {
    const std::string entry = normalise_host(raw);
    if (entry.empty()) continue;
    if (entry.size() > 2 && entry.compare(0, 2, "*.") == 0) {
      std::string_view domain = std::string_view(entry).substr(2);
      // The size test leaves room for a dot and at least one byte before it, and keeps the
      // subtractions from wrapping below zero. For the domain "example.com" (11 bytes),
      // "a.example.com" has 13 bytes and a dot at index 1, so it matches; "badexample.com" also
      // ends in the domain but has 'd' at index 2 and fails.
      if (h.size() > domain.size() + 1 && h.compare(h.size() - domain.size(), domain.size(), domain) == 0 &&
          h[h.size() - domain.size() - 1] == '.') {
        return true;
      }
    } else if (entry == h) {
      return true;
    }
  }
  return false;
}

// Tests the shape only, not whether the language or region exists. Subtags have 1 to 8 bytes, and
// digits are allowed from the second one on: "en-419" and "zh-Hant-TW" pass. An empty text, a
// leading or trailing dash and a double dash fail through the empty subtag they produce.
bool is_bcp47_tag(std::string_view text) {
  if (text.size() > 35) return false;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t dash = text.find('-', start);
    std::string_view sub = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub) {
      if (!(ascii_letter(c) || (!first && ascii_digit(c)))) return false;
    }
    // The first subtag may have 2, 3 or 5 to 8 letters, so "x-test" and "abcd" are refused.
    if (first && (sub.size() == 1 || sub.size() == 4)) return false;
    first = false;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
  }
}

namespace {

// The zone names of the system's time-zone database: every zone and link that its source
// (tzdata.zi) lists, read once. Files under the database's folder that are no zone name
// ("localtime", "posixrules", the "posix/" and "right/" copies) are therefore not taken for
// one. Empty when the source is missing.
const std::set<std::string, std::less<>>& zone_names() {
  // A static local is filled once, even with several threads calling, so a later change to the
  // database is seen only after a restart. std::less<> lets the set be searched with a string_view
  // without building a string.
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
    std::string line;
    while (std::getline(in, line)) {
      // "Z Europe/Berlin 0:53:28 - LMT 1893 Ap" or "L Etc/UTC UTC" (target, then name).
      if (line.size() < 3 || (line[0] != 'Z' && line[0] != 'L') || line[1] != ' ') continue;
      std::string_view rest = std::string_view(line).substr(2);
      if (line[0] == 'L') {
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) continue;
        rest.remove_prefix(space + 1);
      }
      // A zone line is cut at the blank after its name. On a link line the target is already
      // removed, so the rest up to a further blank or the line's end is the name: "L Etc/UTC UTC"
      // adds "UTC".
      out.emplace(rest.substr(0, rest.find(' ')));
    }
    return out;
  }();
  return names;
}

}  // namespace

// The name must match byte for byte, case included. Without the database's source the set is empty
// and every name is unknown.
bool is_known_time_zone(std::string_view name) {
  return !name.empty() && zone_names().find(name) != zone_names().end();
}

// Fills up a version of one or two numbers with zeros: "v1" is read as 1.0.0 and "1.2-rc.1" as
// 1.2.0-rc.1. The text is tried as it stands first, so one that already parses is not rewritten.
std::optional<core::Version> parse_version_lenient(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parse = [](std::string_view t) -> std::optional<core::Version> {
    try {
      return core::parse_version(t);
    } catch (const Error&) {
      return std::nullopt;
    }
  };
  if (auto v = parse(text)) return v;
  // The suffix is set aside before the dots are counted; otherwise the dot in "1.2-rc.1" would
  // make three parts and the text would be refused.
  std::size_t cut = text.find_first_of("+-");
  std::string_view core_part = text.substr(0, cut);
  std::string_view suffix = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
  auto parts = split_on_dots(core_part);
  std::string candidate;
  if (parts.size() == 1) {
    candidate = parts[0] + ".0.0";
  } else if (parts.size() == 2) {
    candidate = parts[0] + "." + parts[1] + ".0";
  } else {
    return std::nullopt;
  }
  candidate += suffix;
  return parse(candidate);
}

// Returns the first problem found as a text, or nothing when the name is fine. The length counts
// characters and not bytes, so 128 two-byte letters still fit.
std::optional<std::string> check_file_name(std::string_view name) {
  const std::string q = core::quoted(name);
  const std::size_t count = core::char_count(name);
  if (count < 1 || count > 128) return "file name " + q + " is not 1 to 128 characters";
  for (std::size_t pos = 0; pos < name.size();) {
    core::Utf8Char ch = core::decode_utf8(name, pos);
    char32_t c = ch.code;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'/' || c == U'\\' ||
        c == U':' || c == U'*' || c == U'?' || c == U'<' || c == U'>' || c == U'|') {
      return "file name " + q + " has " + core::quoted_char(c) + ", which a file name cannot have";
    }
    // A decoded length of 0 still moves on by one byte, without which the loop would never end.
    pos += ch.length == 0 ? 1 : ch.length;
  }
  auto edge = [](char c) { return c == '.' || c == ' '; };
  // front() and back() need a non-empty name, which the count test above ensures. As outer dots
  // are refused here, the dot looked for next has text on both sides, so ".csv" does not pass as a
  // name with an extension.
  if (edge(name.front()) || edge(name.back())) {
    return "file name " + q + " starts or ends with a dot or space";
  }
  if (name.find('.') == std::string_view::npos) {
    return "file name " + q + " has no extension (orders.csv, logo.png)";
  }
  return std::nullopt;
}

std::vector<std::string> split_on_dots(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// An empty list passes. parts_are_lower_idents adds the demand for at least two parts, so "a.b"
// meets both and "a" only this one.
bool all_parts_lower_ident(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (!lower_ident(part)) return false;
  }
  return true;
}

bool parts_are_lower_idents(const std::vector<std::string>& parts) {
  return parts.size() >= 2 && all_parts_lower_ident(parts);
}

bool has_key_besides_options_and_plugin(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (key != "options" && key != "plugin") return true;
  }
  return false;
}

void check_test_param_ref(const TestCheckContext& context, std::string_view name,
                          std::string_view path, std::vector<core::Diagnostic>& out) {
  auto it = context.test.params.find(std::string(name));
  if (it == context.test.params.end()) {
    out.push_back(file_diagnostic(context.file, path, "test.param_ref",
                                  std::string(name) + " is not a parameter of the test"));
  } else if (it->second.type != ParamType::String) {
    out.push_back(file_diagnostic(context.file, path, "test.param_ref",
                                  std::string(name) + " is not a string parameter"));
  }
}

void check_browser_string_or_param(const BrowserCheckContext& context, std::string_view field,
                                   const StringOrParam& value,
                                   const std::function<bool(std::string_view)>& predicate,
                                   std::string_view message, std::vector<core::Diagnostic>& out) {
  const std::string path = "spec.browser." + std::string(field);
  // A literal can be tested right away; a reference has no value yet, so only the parameter it
  // names and its format are checked.
  if (const std::string* text = value.text()) {
    if (!predicate(*text)) {
      out.push_back(file_diagnostic(context.file, path, "test.browser",
                                    std::string(field) + ": " + core::quoted(*text) + " " +
                                        std::string(message)));
    }
    return;
  }
  const ParamRef* ref = value.ref();
  if (ref == nullptr) return;
  // param_check may be unset, and calling an empty std::function would throw.
  if (context.param_check) context.param_check(ref->param, path, out);
  if (format_lacks_slot(*ref)) {
    out.push_back(file_diagnostic(context.file, path, "test.browser",
                                  std::string(field) + "'s format places the value at {}"));
  }
}

// `prefix` is the head of the diagnostic code, so "test" gives "test.tap_seconds". Limits left out
// are not reported, while a given 0 is.
void check_tap_limits(std::vector<core::Diagnostic>& out, std::string_view prefix,
                      const std::optional<Tap>& tap, std::string_view file) {
  if (!tap) return;
  const std::string p(prefix);
  if (tap->max_seconds && (*tap->max_seconds == 0 || *tap->max_seconds > 300)) {
    out.push_back(file_diagnostic(file, "spec.tap.maxSeconds", p + ".tap_seconds",
                                  "tap.maxSeconds must be 1 to 300"));
  }
  if (tap->max_events && (*tap->max_events == 0 || *tap->max_events > 500)) {
    out.push_back(file_diagnostic(file, "spec.tap.maxEvents", p + ".tap_events",
                                  "tap.maxEvents must be 1 to 500"));
  }
  for (const auto& key : tap->redact) {
    if (key.empty()) {
      out.push_back(file_diagnostic(file, "spec.tap.redact", p + ".tap_redact",
                                    "tap.redact holds non-empty keys"));
      // One diagnostic is enough however many keys are empty.
      break;
    }
  }
}

core::Diagnostic new_diagnostic_with_message(std::string_view code, std::string message,
                                             std::string_view file) {
  core::Diagnostic d = core::new_diagnostic_owned(core::Level::Syntax, code, std::move(message));
  d.file = std::string(file);
  return d;
}

core::Diagnostic new_file_diagnostic(std::string_view code, std::string_view message,
                                     std::string_view file) {
  return core::with_file(core::new_diagnostic(core::Level::Syntax, code, message), file);
}

void push_diagnostic(std::vector<core::Diagnostic>& out, core::Diagnostic diagnostic) {
  out.push_back(std::move(diagnostic));
}

Json selector_to_value(const core::Selector& selector) { return core::selector_to_json(selector); }

core::Selector deserialize_selector_value(Json& value, const PathLink& link, PathTracker& tracker) {
  return read_selector(value, link, tracker);
}

// Null stands for no selector and gives nullopt without being read; any other value goes to
// read_selector.
std::optional<core::Selector> deserialize_some_selector_value(Json& value, const PathLink& link,
                                                              PathTracker& tracker) {
  if (value.is_null()) return std::nullopt;
  return read_selector(value, link.some(), tracker);
}

// A string comes out bare, without JSON quotes, so the string "true" and the boolean true give the
// same text.
std::string json_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return core::to_compact_json(value);
}

// "login" with the variant "de" gives "login [de]".
std::string format_case_label(std::string_view name, const std::optional<std::string>& variant) {
  if (!variant) return std::string(name);
  return std::string(name) + " [" + *variant + "]";
}

// Secrets are looked up first, so a name declared both ways counts as a secret and its value is
// not examined. Otherwise a string is converted to the parameter's type, while other JSON is taken
// as it is.
CliParamOutcome resolve_cli_param(const Test& test, std::string_view name, const Json& value) {
  const std::string key(name);
  if (test.secrets.count(key) != 0) return cli_param::Secret{};
  auto it = test.params.find(key);
  if (it == test.params.end()) return cli_param::Undeclared{};
  const Param& param = it->second;
  auto invalid = [&](const std::string& message) {
    return cli_param::Invalid{"parameter " + key + ": " + message};
  };
  Json converted;
  if (value.is_string()) {
    try {
      converted = param_value_from_label(param, value.get<std::string>());
    } catch (const Error& e) {
      return invalid(e.message());
    }
  } else {
    converted = value;
  }
  // Converted and directly given values meet the same check, so a label that converts well can
  // still be Invalid.
  if (auto error = check_param_default(param, converted)) return invalid(*error);
  return cli_param::Value{std::move(converted)};
}

}  // namespace hv::spec

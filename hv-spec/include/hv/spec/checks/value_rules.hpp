// Small rules the spec validator applies to many fields (hosts, language tags, time zones,
// file names, versions, dotted keys, browser test fields, tap limits), the builders of its
// diagnostics, and the conversions of spec values for messages and the command line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/core/selector.hpp"
#include "hv/core/semver.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/types/settings_types.hpp"
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// Whether `host` (trimmed, trailing dots removed, ASCII lower case; never the empty text)
// is an entry of `allow_list` or lies under one of its "*.domain" entries.
// True when the reference has a format without the "{}" that places the value.
bool format_lacks_slot(const ParamRef& ref);

bool host_allowed(const std::vector<std::string>& allow_list, std::string_view host);

// A language tag: at most 35 bytes; a first subtag of 2, 3 or 5 to 8 ASCII letters, then
// subtags of 1 to 8 ASCII letters or digits, joined by single '-'.
bool is_bcp47_tag(std::string_view text);

// Whether the system time-zone database names a zone or a link so (UTC, Europe/Berlin), as
// its source lists them; other files of its folder (localtime, posix/...) are no zone name.
bool is_known_time_zone(std::string_view name);

// A version after trimming and dropping leading 'v's, with a missing minor or patch
// part read as 0 (1.28 -> 1.28.0, 1.2-beta.1 -> 1.2.0-beta.1); nothing when it does not read.
std::optional<core::Version> parse_version_lenient(std::string_view text);

// Nothing when `name` is an acceptable file name of a test's files table, else why not.
std::optional<std::string> check_file_name(std::string_view name);

// The parts between '.' characters, empty ones included.
std::vector<std::string> split_on_dots(std::string_view text);
// Every part non-empty and made of 0-9, '_' and a-z (true for no parts).
bool all_parts_lower_ident(const std::vector<std::string>& parts);
// At least two parts, each following all_parts_lower_ident's rule.
bool parts_are_lower_idents(const std::vector<std::string>& parts);
// Whether a key other than "options" and "plugin" is present.
bool has_key_besides_options_and_plugin(const std::vector<std::string>& keys);

struct TestCheckContext {
  const Test& test;
  std::string file;
};

// Appends "test.param_ref" at `path` when `name` is no string parameter of the test.
void check_test_param_ref(const TestCheckContext& context, std::string_view name,
                          std::string_view path, std::vector<core::Diagnostic>& out);

struct BrowserCheckContext {
  std::string file;
  // Applied to a parameter reference: (name, key path, list).
  std::function<void(std::string_view, std::string_view, std::vector<core::Diagnostic>&)> param_check;
};

// Appends "test.browser" at "spec.browser.<field>" when a plain text fails `predicate`, or
// the parameter check's findings and a format without "{}" for a reference.
void check_browser_string_or_param(const BrowserCheckContext& context, std::string_view field,
                                   const StringOrParam& value,
                                   const std::function<bool(std::string_view)>& predicate,
                                   std::string_view message, std::vector<core::Diagnostic>& out);

// Appends "<prefix>.tap_seconds", "<prefix>.tap_events" and "<prefix>.tap_redact" findings.
void check_tap_limits(std::vector<core::Diagnostic>& out, std::string_view prefix,
                      const std::optional<Tap>& tap, std::string_view file);

core::Diagnostic new_diagnostic_with_message(std::string_view code, std::string message,
                                             std::string_view file);
core::Diagnostic new_file_diagnostic(std::string_view code, std::string_view message,
                                     std::string_view file);
void push_diagnostic(std::vector<core::Diagnostic>& out, core::Diagnostic diagnostic);

// ---- spec values ----

// A selector's API JSON form: matchLabels and matchExpressions only when non-empty.
Json selector_to_value(const core::Selector& selector);

// Reads a Selector field: the value is taken whole, then read as a selector table; a
// refusal fails the read at the field's path with the selector reader's message.
core::Selector deserialize_selector_value(Json& value, const PathLink& link, PathTracker& tracker);

// An optional Selector field: null is none; any other value is read as above and fails at
// the same path (the optional level adds no step).
std::optional<core::Selector> deserialize_some_selector_value(Json& value, const PathLink& link,
                                                              PathTracker& tracker);

// A JSON value as shown in messages and table cells: a string as itself, other scalars as
// JSON, null, arrays and tables as compact JSON.
std::string json_value_text(const Json& value);

// "name [variant]", or the name alone.
std::string format_case_label(std::string_view name, const std::optional<std::string>& variant);

namespace cli_param {
struct Value {
  Json value;
};
struct Invalid {
  std::string message;
};
struct Secret {};
struct Undeclared {};
}  // namespace cli_param
using CliParamOutcome =
    std::variant<cli_param::Value, cli_param::Invalid, cli_param::Secret, cli_param::Undeclared>;

// How a parameter given on the command line fits the Test: a secret's name, an undeclared
// name, a value converted (from a string) and checked, or "parameter {}: {}".
CliParamOutcome resolve_cli_param(const Test& test, std::string_view name, const Json& value);

}  // namespace hv::spec

// JSON forms of the program's own records (catalogue, MIB objects, browser run settings,
// change-set references, typed values), the value conversions request bodies are built
// with, and a few text helpers the command handlers share.
//
// Objects are hv::core::Json values, whose members are kept sorted by name; absent optional
// record members are left out where a form says so and written as null elsewhere. Only the
// path conversions can fail.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/registry_types.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/core/diagnostic.hpp"
#include "hv/core/form_urlencode.hpp"
#include "hv/core/json.hpp"
#include "hv/mib/types.hpp"
#include "hv/runner/import.hpp"
#include "hv/spec/browser_types.hpp"

namespace hv::cmd {

// --- catalogue and MIB records -------------------------------------------------------

// name, positional, required, takes_value, multiple, help always; long, short (a string of
// the one letter) and default when present; values when not empty.
hv::core::Json registry_arg_to_json(const RegistryArg& arg);
// name, effect (its word), about, usage, args, assistant, all always present.
hv::core::Json registry_entry_to_json(const RegistryEntry& entry);
hv::core::Json registry_args_to_json(std::span<const RegistryArg> args);
hv::core::Json registry_entries_to_json(std::span<const RegistryEntry> entries);

// name, module, oid, kind always; syntax, access, units, description when present; index
// when not empty. The parent is not written.
hv::core::Json mib_object_to_json(const hv::mib::MibObject& object);
// name, module, parent.
hv::core::Json mib_unresolved_to_json(const hv::mib::MibUnresolved& unresolved);
hv::core::Json mib_objects_to_json(std::span<const hv::mib::MibObject> objects);
hv::core::Json mib_unresolved_list_to_json(std::span<const hv::mib::MibUnresolved> list);

// --- value conversions ---------------------------------------------------------------

// The text, or null when there is none.
hv::core::Json optional_text_json(const std::optional<std::string>& text);
// An array of strings in list order (an empty list gives an empty array).
hv::core::Json texts_to_json(std::span<const std::string> texts);
hv::core::Json texts_to_json(std::span<const std::string_view> texts);
// An array of strings in ascending byte order.
hv::core::Json text_set_to_json(const std::set<std::string>& texts);
// An object whose members are arrays of strings in ascending byte order.
hv::core::Json text_set_map_to_json(const std::map<std::string, std::set<std::string>>& map);
// An object with one string member per entry.
hv::core::Json text_map_to_json(const std::map<std::string, std::string>& map);
// An object with a copy of each value.
hv::core::Json json_map_to_json(const std::map<std::string, hv::core::Json>& map);
// An array holding a copy of each value, in order.
hv::core::Json json_values_to_json(std::span<const hv::core::Json> values);
// The string, or null when absent.
hv::core::Json text_or_null(std::optional<std::string_view> text);
// The number; null for NaN and the infinities.
hv::core::Json number_or_null(double value);
// Null when absent, else number_or_null.
hv::core::Json number_or_null(const std::optional<double>& value);
// The copy, or null when absent.
hv::core::Json json_or_null(const std::optional<hv::core::Json>& value);

// The path's text. Throws hv::Error "path contains invalid UTF-8 characters" when the
// path is not valid UTF-8.
hv::core::Json path_to_json(const std::filesystem::path& path);
// An array of the paths' texts; the first path that fails stops the conversion.
hv::core::Json paths_to_json(std::span<const std::filesystem::path> paths);

// --- records of request bodies and run settings --------------------------------------

// id, number, and state when present.
hv::core::Json serialize_change_set_ref(const ChangeSetRef& ref);
// latitude, longitude, and accuracy when present (a non-finite number as null).
hv::core::Json serialize_geolocation(const hv::spec::Geolocation& geolocation);
// width, height, deviceScaleFactor when present, mobile only when true.
hv::core::Json serialize_viewport(const hv::spec::Viewport& viewport);
// startUrl and allowHosts always; viewport, locale, timezone, colorScheme, geolocation and
// httpAuth when present; permissions and cookies when not empty.
hv::core::Json serialize_resolved_browser(const hv::spec::ResolvedBrowser& browser);
// name, value, path, secure, httpOnly, sameSite always; domain when present.
hv::core::Json serialize_resolved_cookie(const hv::spec::ResolvedCookie& cookie);
// user, password (the Secret's name) and hosts, always.
hv::core::Json serialize_resolved_http_auth(const hv::spec::ResolvedHttpAuth& auth);
// One object (line, selector, length) per value, in order.
hv::core::Json typed_values_to_json(std::span<const hv::runner::TypedValue> values);

// --- diagnostics and text helpers ----------------------------------------------------

// The diagnostic that the value reads as (an object or an array of its fields), or none.
std::optional<hv::core::Diagnostic> diagnostic_from_json(const hv::core::Json& value);

// The first `count` characters (Unicode scalar values) of `text`, never cutting one.
std::string truncate_chars(std::string_view text, std::size_t count);

// The application/x-www-form-urlencoded byte serializer (see hv/core/form_urlencode.hpp).
using hv::core::form_urlencode;

// The lines of an environment file except those that start, after leading white space, with
// "VECTOR_CONFIG="; each kept line unchanged and ended with "\n" ("\r\n" becomes "\n").
std::string strip_vector_config_lines(std::string_view text);

// One line "excluded: {test} ({reason})\n" per element of the item's "excluded" array, with
// the cell texts of the two members; empty when "excluded" is not an array.
std::string excluded_tests_text(const hv::core::Json& item);

}  // namespace hv::cmd

/*
 * Builds the JSON forms of command registry entries, MIB objects, browser settings and plain
 * containers, and holds a few text helpers. Lists go through array_of, which applies a converter
 * per element, so a nested record is built by calling the converter of its parts. Two conventions
 * for missing values live side by side: put_if leaves the key out, while the or_null functions
 * yield an explicit null. Which one a field uses is visible in the output, so switching it changes
 * what readers of the JSON receive.
 */
#include "hv/cmd/json_forms.hpp"


#include <cmath>
#include <utility>

#include "hv/cmd/output/table.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

// Starts from an explicit empty array, so an empty span gives [] and not null. T is deduced from
// the span, which is why a vector must be wrapped in std::span before it is passed directly.
template <class T, class F>
Json array_of(std::span<const T> items, F convert) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(convert(item));
  return out;
}

void put_if(Json& object, const char* key, const std::optional<std::string>& value) {
  // Creates the key only when there is a value; text_or_null is the choice when the key must stay
  // present.
  if (value) object[key] = *value;
}

void put_if(Json& object, const char* key, const std::optional<std::string_view>& value) {
  // The viewed text is copied, so the JSON does not depend on its owner staying alive.
  if (value) object[key] = std::string(*value);
}

}  // namespace

// --- catalogue and MIB records -------------------------------------------------------

Json registry_arg_to_json(const RegistryArg& arg) {
  Json o = Json::object();
  o["name"] = arg.name;
  put_if(o, "long", arg.long_);
  // Builds a one-character string, so the option letter 'v' is stored as the text "v".
  if (arg.short_) o["short"] = std::string(1, *arg.short_);
  o["positional"] = arg.positional;
  o["required"] = arg.required;
  o["takes_value"] = arg.takes_value;
  o["multiple"] = arg.multiple;
  // An argument without a fixed set of values has no "values" key at all, in contrast to an empty
  // array.
  if (!arg.values.empty()) o["values"] = texts_to_json(arg.values);
  put_if(o, "default", arg.default_);
  o["help"] = arg.help;
  return o;
}

Json registry_entry_to_json(const RegistryEntry& entry) {
  Json o = Json::object();
  o["name"] = entry.name;
  o["effect"] = std::string(command_effect_text(entry.effect));
  o["about"] = entry.about;
  o["usage"] = entry.usage;
  // Always present, as [] when the command takes no arguments.
  o["args"] = registry_args_to_json(entry.args);
  o["assistant"] = entry.assistant;
  return o;
}

Json registry_args_to_json(std::span<const RegistryArg> args) { return array_of(args, registry_arg_to_json); }

Json registry_entries_to_json(std::span<const RegistryEntry> entries) {
  return array_of(entries, registry_entry_to_json);
}

Json mib_object_to_json(const hv::mib::MibObject& object) {
  Json o = Json::object();
  // The explicit strings are copies, so the result can outlive the object it was built from.
  o["name"] = std::string(object.name);
  o["module"] = std::string(object.module);
  o["oid"] = std::string(object.oid);
  o["kind"] = std::string(hv::mib::mib_kind_text(object.kind));
  put_if(o, "syntax", object.syntax);
  put_if(o, "access", object.access);
  put_if(o, "units", object.units);
  // Like the optional texts around it, an empty index is left out.
  if (!object.index.empty()) o["index"] = texts_to_json(object.index);
  put_if(o, "description", object.description);
  return o;
}

Json mib_unresolved_to_json(const hv::mib::MibUnresolved& unresolved) {
  Json o = Json::object();
  o["name"] = unresolved.name;
  o["module"] = unresolved.module;
  o["parent"] = unresolved.parent;
  return o;
}

Json mib_objects_to_json(std::span<const hv::mib::MibObject> objects) {
  return array_of(objects, mib_object_to_json);
}

Json mib_unresolved_list_to_json(std::span<const hv::mib::MibUnresolved> list) {
  return array_of(list, mib_unresolved_to_json);
}

// --- value conversions ---------------------------------------------------------------

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json texts_to_json(std::span<const std::string> texts) {
  return array_of(texts, [](const std::string& t) { return Json(t); });
}

Json texts_to_json(std::span<const std::string_view> texts) {
  return array_of(texts, [](std::string_view t) { return Json(std::string(t)); });
}

Json text_set_to_json(const std::set<std::string>& texts) {
  Json out = Json::array();
  // A std::set iterates in sorted order without duplicates, so equal sets give equal arrays.
  for (const auto& t : texts) out.push_back(t);
  return out;
}

Json text_set_map_to_json(const std::map<std::string, std::set<std::string>>& map) {
  Json out = Json::object();
  // A key with an empty set is kept and maps to [].
  for (const auto& [key, texts] : map) out[key] = text_set_to_json(texts);
  return out;
}

Json text_map_to_json(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

Json json_map_to_json(const std::map<std::string, Json>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

Json json_values_to_json(std::span<const Json> values) {
  return array_of(values, [](const Json& v) { return v; });
}

Json text_or_null(std::optional<std::string_view> text) {
  return text ? Json(std::string(*text)) : Json();
}

// JSON has no notation for NaN or infinity, so those become null, while finite numbers, zero
// included, are kept.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// Null has two sources here: no value at all, or a value that is not finite.
Json number_or_null(const std::optional<double>& value) { return value ? number_or_null(*value) : Json(); }

Json json_or_null(const std::optional<Json>& value) { return value ? *value : Json(); }

Json path_to_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A POSIX path is a run of bytes and need not be UTF-8, but a JSON string must be. The path is
  // refused, not altered, since an altered one would name a different file.
  if (!hv::core::is_valid_utf8(text)) throw hv::Error("path contains invalid UTF-8 characters");
  return Json(text);
}

// One path that is not UTF-8 makes the whole conversion throw; no partial list is returned.
Json paths_to_json(std::span<const std::filesystem::path> paths) { return array_of(paths, path_to_json); }

// --- records of request bodies and run settings --------------------------------------

Json serialize_change_set_ref(const ChangeSetRef& ref) {
  Json o = Json::object();
  o["id"] = ref.id;
  o["number"] = ref.number;
  put_if(o, "state", ref.state);
  return o;
}

Json serialize_geolocation(const hv::spec::Geolocation& g) {
  Json o = Json::object();
  o["latitude"] = number_or_null(g.latitude);
  o["longitude"] = number_or_null(g.longitude);
  // An absent accuracy leaves the key out, but one that is present and not finite appears as null.
  if (g.accuracy) o["accuracy"] = number_or_null(*g.accuracy);
  return o;
}

Json serialize_viewport(const hv::spec::Viewport& v) {
  Json o = Json::object();
  o["width"] = v.width;
  o["height"] = v.height;
  if (v.device_scale_factor) o["deviceScaleFactor"] = number_or_null(*v.device_scale_factor);
  // Written only when true, so a missing key stands for false.
  if (v.mobile) o["mobile"] = true;
  return o;
}

Json serialize_resolved_browser(const hv::spec::ResolvedBrowser& b) {
  Json o = Json::object();
  // The start URL and the allowed hosts are written unconditionally, the hosts as [] when there
  // are none. The settings below appear only when they hold something.
  o["startUrl"] = b.start_url;
  o["allowHosts"] = texts_to_json(b.allow_hosts);
  if (b.viewport) o["viewport"] = serialize_viewport(*b.viewport);
  put_if(o, "locale", b.locale);
  put_if(o, "timezone", b.timezone);
  put_if(o, "colorScheme", b.color_scheme);
  if (!b.permissions.empty()) o["permissions"] = texts_to_json(b.permissions);
  if (b.geolocation) o["geolocation"] = serialize_geolocation(*b.geolocation);
  if (!b.cookies.empty()) o["cookies"] = array_of(std::span(b.cookies), serialize_resolved_cookie);
  if (b.http_auth) o["httpAuth"] = serialize_resolved_http_auth(*b.http_auth);
  return o;
}

Json serialize_resolved_cookie(const hv::spec::ResolvedCookie& c) {
  Json o = Json::object();
  o["name"] = c.name;
  o["value"] = c.value;
  // The domain is the one optional field of a cookie; the others are written even when empty or
  // false.
  put_if(o, "domain", c.domain);
  o["path"] = c.path;
  o["secure"] = c.secure;
  o["httpOnly"] = c.http_only;
  o["sameSite"] = c.same_site;
  return o;
}

Json serialize_resolved_http_auth(const hv::spec::ResolvedHttpAuth& a) {
  Json o = Json::object();
  o["user"] = a.user;
  // The password is copied in unmasked, so whatever holds this object also holds the password.
  o["password"] = a.password;
  o["hosts"] = texts_to_json(a.hosts);
  return o;
}

Json typed_values_to_json(std::span<const hv::runner::TypedValue> values) {
  return array_of(values, [](const hv::runner::TypedValue& v) {
    Json o = Json::object();
    // Fields are copied by name, so one added to TypedValue stays out of the JSON until it is
    // listed here.
    o["line"] = v.line;
    o["selector"] = v.selector;
    o["length"] = v.length;
    return o;
  });
}

// --- diagnostics and text helpers ----------------------------------------------------

std::optional<hv::core::Diagnostic> diagnostic_from_json(const Json& value) {
  try {
    // Both a rejected value and a failed JSON access end as nullopt, so the caller need not handle
    // either exception.
    return hv::core::deserialize_diagnostic(value);
  } catch (const hv::Error&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Counts decoded characters, not bytes, so the cut does not fall inside a multi-byte character.
// For "héllo" and a count of 2, pos moves from 0 to 1 to 3 and the result is the three bytes of
// "hé".
std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    const auto c = hv::core::decode_utf8(text, pos);
    // A length of 0 means no progress is possible, so the result ends before that position.
    if (c.length == 0) break;
    pos += c.length;
  }
  return std::string(text.substr(0, pos));
}

namespace {

std::string_view skip_leading_space(std::string_view line) { return hv::core::trim_start_white_space(line); }

}  // namespace

std::string strip_vector_config_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // Text that ends in a newline stops the loop with start at its size, so no extra empty line is
  // produced at the end.
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, nl - start);
      // Only a line ended by a newline loses its carriage return; in a last line without one it
      // stays.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = nl + 1;
    }
    // Leading space is skipped for the comparison only, so kept lines retain their indentation.
    // The '=' is part of the match, which leaves a line such as "VECTOR_CONFIG_DIR=x" in place.
    if (skip_leading_space(line).starts_with("VECTOR_CONFIG=")) continue;
    out.append(line);
    // Each kept line gets a newline, even a last one that had none: "a\r\nVECTOR_CONFIG=x\nb"
    // becomes "a\nb\n".
    out.push_back('\n');
  }
  return out;
}

std::string excluded_tests_text(const Json& item) {
  std::string out;
  // An item that is no object, or has no "excluded" array, gives empty text, so the caller can
  // append the result without checking.
  if (!item.is_object()) return out;
  const auto it = item.find("excluded");
  if (it == item.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    out += "excluded: ";
    out += cell_from_item(element, "test");
    out += " (";
    out += cell_from_item(element, "reason");
    out += ")\n";
  }
  return out;
}

}  // namespace hv::cmd

/*
 * Reads, writes and resolves the small value forms a test is made of: a string or parameter
 * reference, a secret, and a file. The deserializers check the shape by hand and give one fixed
 * message per form, whatever part of it is wrong. Later, the resolve functions replace parameter
 * references by the entries of a ParamValues map, which clone_test_map can fill with the defaults.
 * Desktop and browser options are resolved field by field, and the first reference without a value
 * ends the work with a ParamResolutionError that names the field and the parameter.
 */
#include "hv/spec/test_values.hpp"

#include "hv/core/base64.hpp"
#include "hv/spec/types/test_types.hpp"
#include "hv/spec/validation_helpers.hpp"

namespace hv::spec {

namespace {

constexpr std::string_view kStringOrParamMessage =
    "expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }";
constexpr std::string_view kTestSecretMessage =
    "a secret is { secretRef = \"<Secret>\" } or { required = true }";
constexpr std::string_view kTestFileMessage =
    "a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }";

// The single member of an object of exactly one member, or null.
Json::object_t::value_type* single_member(Json& value) {
  // The returned pointer leads into the value, so callers can move the content out but must keep
  // the value alive meanwhile.
  if (!value.is_object()) return nullptr;
  auto& object = value.get_ref<Json::object_t&>();
  if (object.size() != 1) return nullptr;
  return &*object.begin();
}

}  // namespace

// ---- Value forms

StringOrParam deserialize_string_or_param(Json& value, const PathLink& link, PathTracker& tracker) {
  // Read whole into a local first, so that the strings can be moved out of it below.
  Json raw = deserialize_json_value_tracked(value, link, tracker);
  if (raw.is_string()) return StringOrParam::literal(std::move(raw.get_ref<std::string&>()));
  if (!raw.is_object()) fail(tracker, link, std::string(kStringOrParamMessage));
  auto& object = raw.get_ref<Json::object_t&>();
  // All keys are checked before any is used, so a misspelt one such as fromat is an error and not
  // silently ignored.
  for (const auto& [key, member] : object) {
    if (key != "param" && key != "format") fail(tracker, link, std::string(kStringOrParamMessage));
  }
  const auto param = object.find("param");
  if (param == object.end() || !param->second.is_string()) {
    // The code after this depends on fail not returning, because param may be the end iterator
    // here.
    fail(tracker, link, std::string(kStringOrParamMessage));
  }
  ParamRef ref{std::move(param->second.get_ref<std::string&>()), std::nullopt};
  // Nothing checks that the format contains {}; resolve_string_or_param copes with a format that
  // lacks it.
  if (const auto format = object.find("format"); format != object.end()) {
    if (!format->second.is_string()) fail(tracker, link, std::string(kStringOrParamMessage));
    ref.format = std::move(format->second.get_ref<std::string&>());
  }
  return {std::move(ref)};
}

TestSecret deserialize_test_secret(Json& value, const PathLink& link, PathTracker& tracker) {
  Json raw = deserialize_json_value_tracked(value, link, tracker);
  // Exactly one member is allowed, so secretRef together with required = true falls through to the
  // failure at the end.
  if (auto* member = single_member(raw)) {
    auto& [key, content] = *member;
    if (key == "secretRef" && content.is_string()) {
      return TestSecret::reference(std::move(content.get_ref<std::string&>()));
    }
    // Only true is accepted: required = false says nothing about where the secret comes from and
    // gets the same message as an unknown key.
    if (key == "required" && content.is_boolean() && content.get<bool>()) {
      return TestSecret::required();
    }
  }
  fail(tracker, link, std::string(kTestSecretMessage));
}

TestFile deserialize_test_file(Json& value, const PathLink& link, PathTracker& tracker) {
  Json raw = deserialize_json_value_tracked(value, link, tracker);
  if (auto* member = single_member(raw)) {
    auto& [key, content] = *member;
    // Checked once for both keys. The base64 text is not decoded in this function; text that does
    // not decode comes to light in decode_test_file.
    if (content.is_string()) {
      if (key == "text") return TestFile::text(std::move(content.get_ref<std::string&>()));
      if (key == "base64") return TestFile::base64(std::move(content.get_ref<std::string&>()));
    }
  }
  fail(tracker, link, std::string(kTestFileMessage));
}

Json serialize_string_or_param(const StringOrParam& value) {
  if (const std::string* text = value.text()) return *text;
  // A value that is no literal must hold a reference, so the pointer is used without a test. The
  // format is written only when it was set, which gives back the form the reader accepts.
  const ParamRef& ref = *value.ref();
  Json out = Json::object();
  out["param"] = ref.param;
  if (ref.format) out["format"] = *ref.format;
  return out;
}

Json serialize_test_secret(const TestSecret& value) {
  Json out = Json::object();
  if (value.secret_ref) {
    out["secretRef"] = *value.secret_ref;
  } else {
    // Without a reference the secret can only be a required one, and true is the one value the
    // reader takes for it.
    out["required"] = true;
  }
  return out;
}

Json serialize_test_file(const TestFile& value) {
  Json out = Json::object();
  out[value.encoding == TestFile::Encoding::Text ? "text" : "base64"] = value.content;
  return out;
}

std::string decode_test_file(const TestFile& file) {
  if (file.encoding == TestFile::Encoding::Text) return file.content;
  // Base64 is often wrapped over several lines, so blanks, tabs, line ends and form feeds are
  // dropped before decoding: "aGVs\nbG8=" becomes "aGVsbG8=" and decodes to "hello". Other stray
  // characters are left for the decoder to judge.
  std::string compact;
  compact.reserve(file.content.size());
  for (const char c : file.content) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    compact += c;
  }
  try {
    return core::base64_decode(compact);
  } catch (const core::Base64Error& e) {
    throw Error("base64 does not decode: " + e.message());
  }
}

// Looks for the same shape as deserialize_test_secret, but on a const value and without an error
// when it does not match. The view returned points into the value and must not outlive it. The
// size test also guards the begin() below it.
std::optional<std::string_view> secret_ref_name(const Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto& [key, content] = *value.get_ref<const Json::object_t&>().begin();
  if (key != "secretRef" || !content.is_string()) return std::nullopt;
  return std::string_view(content.get_ref<const std::string&>());
}

// ---- Resolution

ParamResolutionError::ParamResolutionError(std::string path, std::string param)
    : Error(path + ": parameter " + param + " has no value"),
      path_(std::move(path)),
      param_(std::move(param)) {}

// Parameters without a default are left out of the map. A reference to one of them therefore stays
// unresolved unless the caller adds a value under its name.
ParamValues clone_test_map(const Test& test) {
  ParamValues out;
  for (const auto& [name, param] : test.params) {
    if (param.default_value) out.emplace_hint(out.end(), name, clone_json_value(*param.default_value));
  }
  return out;
}

std::optional<std::string> resolve_string_or_param(const StringOrParam& value,
                                                   const ParamValues& params) {
  if (const std::string* text = value.text()) return *text;
  const ParamRef& ref = *value.ref();
  const auto found = params.find(ref.param);
  // A parameter that is not a string counts as having no value: the number 8080 is not turned into
  // text.
  if (found == params.end() || !found->second.is_string()) return std::nullopt;
  const auto& param_value = found->second.get_ref<const std::string&>();
  if (!ref.format) return param_value;
  std::string out = *ref.format;
  if (const std::size_t marker = out.find("{}"); marker != std::string::npos) {
    out.replace(marker, 2, param_value);
  }
  return out;
}

namespace {

// The name of the parameter a value refers to (empty for a literal, which always resolves).
std::string referenced_param(const StringOrParam& value) {
  const ParamRef* ref = value.ref();
  return ref ? ref->param : std::string();
}

std::string resolve_or_throw(const StringOrParam& value, const ParamValues& params,
                             std::string path) {
  if (auto text = resolve_string_or_param(value, params)) return std::move(*text);
  throw ParamResolutionError(std::move(path), referenced_param(value));
}

// Each entry resolved and reduced to its host part. An entry without a value fails like any
// other reference: dropping it would widen the hosts the session may reach, down to no
// restriction at all when every entry is dropped.
std::vector<std::string> resolve_allow_hosts(const std::vector<StringOrParam>& entries,
                                             const ParamValues& params,
                                             std::string_view path_prefix) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The prefix ends in a dot, so the second bad entry of a desktop list is reported as
    // desktop.allowHosts.1, counted from zero.
    const std::string text =
        resolve_or_throw(entries[i], params, std::string(path_prefix) + std::to_string(i));
    out.push_back(extract_url_host(text));
  }
  return out;
}

bool has_https_scheme(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

ResolvedDesktopOptions resolve_desktop_options(const TestDesktop& desktop,
                                               const ParamValues& params) {
  ResolvedDesktopOptions out;
  out.app = resolve_or_throw(desktop.app, params, "desktop.app");
  out.args.reserve(desktop.args.size());
  for (std::size_t i = 0; i < desktop.args.size(); ++i) {
    out.args.push_back(resolve_or_throw(desktop.args[i], params, "desktop.args." + std::to_string(i)));
  }
  out.allow_hosts = resolve_allow_hosts(desktop.allow_hosts, params, "desktop.allowHosts.");
  return out;
}

ResolvedBrowser resolve_browser_options(const TestBrowser& browser, const ParamValues& params) {
  ResolvedBrowser out;
  out.start_url = resolve_or_throw(browser.start_url, params, "startUrl");
  out.allow_hosts = resolve_allow_hosts(browser.allow_hosts, params, "allowHosts.");
  if (browser.locale) out.locale = resolve_or_throw(*browser.locale, params, "locale");
  if (browser.timezone) out.timezone = resolve_or_throw(*browser.timezone, params, "timezone");

  // Taken from the resolved URL, since the unresolved one may be just a parameter reference. It is
  // the default for cookies that do not set secure themselves: an https start URL makes them
  // secure, an http one does not.
  const bool https = has_https_scheme(out.start_url);
  out.cookies.reserve(browser.cookies.size());
  for (const TestCookie& cookie : browser.cookies) {
    ResolvedCookie resolved;
    resolved.name = cookie.name;
    // Cookies are named in the error by their name and not by their position in the list.
    resolved.value = resolve_or_throw(cookie.value, params, "cookie " + cookie.name);
    resolved.domain = cookie.domain;
    resolved.path = cookie.path.value_or("/");
    resolved.secure = cookie.secure.value_or(https);
    resolved.http_only = cookie.http_only;
    resolved.same_site = cookie.same_site.value_or("Lax");
    out.cookies.push_back(std::move(resolved));
  }

  if (browser.http_auth) {
    const TestHttpAuth& auth = *browser.http_auth;
    ResolvedHttpAuth resolved;
    resolved.user = resolve_or_throw(auth.user, params, "httpAuth.user");
    // Copied as it stands; of the two credentials only the user name goes through the parameters.
    resolved.password = auth.password;
    // An empty list does not mean every host: the login is then tied to the host of the start URL
    // alone.
    resolved.hosts = auth.hosts.empty() ? std::vector<std::string>{extract_url_host(out.start_url)}
                                        : auth.hosts;
    out.http_auth = std::move(resolved);
  }

  // These settings cannot refer to parameters and are copied unchanged.
  out.viewport = browser.viewport;
  out.color_scheme = browser.color_scheme;
  out.permissions = browser.permissions;
  out.geolocation = browser.geolocation;
  return out;
}

bool runs_in_environment(const Test& test, std::string_view name) {
  // A test that lists no environments runs in all of them; otherwise one matching pattern is
  // enough.
  if (test.environments.empty()) return true;
  for (const std::string& pattern : test.environments) {
    if (wildcard_match(pattern, name)) return true;
  }
  return false;
}

}  // namespace hv::spec

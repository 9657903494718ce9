// The short value forms of a Test document (a text or parameter reference, a test secret, a
// test file), the helpers on them, and the resolution of a test's browser and desktop
// options against parameter values for an exploration session.
//
// Each form has its own reader: the value is taken whole, then inspected, and a refusal is a
// single message recorded at the value's path.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/spec/browser_types.hpp"
#include "hv/spec/engine.hpp"

namespace hv::spec {

// ---- Value forms

// A reference to a test parameter; the first "{}" of `format` marks where the value goes.
struct ParamRef {
  std::string param;
  std::optional<std::string> format;
  bool operator==(const ParamRef&) const = default;
};

// A text given literally ("…") or taken from a parameter ({ param = "…", format = "…" }).
struct StringOrParam {
  std::variant<std::string, ParamRef> form;

  static StringOrParam literal(std::string text) { return {std::move(text)}; }
  static StringOrParam param(std::string name, std::optional<std::string> format = std::nullopt) {
    return {ParamRef{std::move(name), std::move(format)}};
  }
  const std::string* text() const { return std::get_if<std::string>(&form); }
  const ParamRef* ref() const { return std::get_if<ParamRef>(&form); }
  bool operator==(const StringOrParam&) const = default;
};

// One entry of a test's secrets: a Secret object named by `secretRef`, or just required.
struct TestSecret {
  std::optional<std::string> secret_ref;  // none: the { required = true } form

  static TestSecret reference(std::string name) { return {std::move(name)}; }
  static TestSecret required() { return {}; }
  bool is_required() const { return !secret_ref.has_value(); }
  bool operator==(const TestSecret&) const = default;
};

// One entry of a test's files: its content as text, or as base64 text kept as written
// (decoded only by decode_test_file).
struct TestFile {
  enum class Encoding : std::uint8_t { Text, Base64 };
  Encoding encoding = Encoding::Text;
  std::string content;

  static TestFile text(std::string content) { return {Encoding::Text, std::move(content)}; }
  static TestFile base64(std::string content) { return {Encoding::Base64, std::move(content)}; }
  bool operator==(const TestFile&) const = default;
};

// A JSON string, or an object whose keys are only "param" (a string, required) and "format"
// (a string); anything else fails with
// "expected a string or { param = \"<name>\", format = \"…{}…\" }".
StringOrParam deserialize_string_or_param(Json& value, const PathLink& link, PathTracker& tracker);
// An object of one entry, "secretRef" with a string or "required" with true; anything else
// fails with "a secret is { secretRef = \"<Secret>\" } or { required = true }".
TestSecret deserialize_test_secret(Json& value, const PathLink& link, PathTracker& tracker);
// An object of one entry, "text" or "base64" with a string; anything else fails with
// "a file is { text = \"…\" } or { base64 = \"…\" }".
TestFile deserialize_test_file(Json& value, const PathLink& link, PathTracker& tracker);

// A string, or {"param": …} with "format" only when present.
Json serialize_string_or_param(const StringOrParam& value);
// {"secretRef": …} or {"required": true}.
Json serialize_test_secret(const TestSecret& value);
// {"text": …} or {"base64": …}.
Json serialize_test_file(const TestFile& value);

template <>
struct ValueIo<StringOrParam> {
  static StringOrParam read(Json& v, const PathLink& l, PathTracker& t) {
    return deserialize_string_or_param(v, l, t);
  }
  static Json write(const StringOrParam& value) { return serialize_string_or_param(value); }
};

template <>
struct ValueIo<TestSecret> {
  static TestSecret read(Json& v, const PathLink& l, PathTracker& t) {
    return deserialize_test_secret(v, l, t);
  }
  static Json write(const TestSecret& value) { return serialize_test_secret(value); }
};

template <>
struct ValueIo<TestFile> {
  static TestFile read(Json& v, const PathLink& l, PathTracker& t) {
    return deserialize_test_file(v, l, t);
  }
  static Json write(const TestFile& value) { return serialize_test_file(value); }
};

// The bytes of a test file: a text form's UTF-8 bytes; a base64 form decoded strictly after
// removing spaces, tabs, line feeds, form feeds and carriage returns. Throws Error
// "base64 does not decode: {kind} at {offset}" (the offset counted without the whitespace).
std::string decode_test_file(const TestFile& file);

// The Secret name of a { secretRef = "<Secret>" } value: an object of exactly that one entry
// with a string; none for every other value. The view points into `value`.
std::optional<std::string_view> secret_ref_name(const Json& value);

// ---- Resolution for exploration sessions

struct Test;
struct TestBrowser;
struct TestDesktop;

// Parameter name to value.
using ParamValues = std::map<std::string, Json>;

// A test's desktop options with every parameter reference replaced by its value.
struct ResolvedDesktopOptions {
  std::string app;
  std::vector<std::string> args;
  std::vector<std::string> allow_hosts;  // host parts
  bool operator==(const ResolvedDesktopOptions&) const = default;
};

// The failure of a resolution: "{path}: parameter {name} has no value".
class ParamResolutionError : public Error {
 public:
  ParamResolutionError(std::string path, std::string param);
  const std::string& path() const { return path_; }
  const std::string& param() const { return param_; }
  HV_ERROR_TYPE(ParamResolutionError)

 private:
  std::string path_;
  std::string param_;
};

// The starting values of a session: a copy of the default of every declared parameter that
// has one.
ParamValues clone_test_map(const Test& test);

// The literal text; for a reference, the parameter's string (put in place of the first
// "{}" of the format when there is one). None when the parameter is missing or its value
// is not a string.
std::optional<std::string> resolve_string_or_param(const StringOrParam& value,
                                                   const ParamValues& params);

// Resolves app, args and allowHosts in this order; the first reference without a value
// throws ParamResolutionError at "desktop.app", "desktop.args.{i}" or
// "desktop.allowHosts.{i}". Allowed hosts are reduced to their host parts.
ResolvedDesktopOptions resolve_desktop_options(const TestDesktop& desktop,
                                               const ParamValues& params);

// Resolves startUrl, allowHosts, locale, timezone, each cookie's value ("cookie {name}") and
// the HTTP user ("httpAuth.user") in this order; the first reference without a value throws
// ParamResolutionError. Cookies get path "/", sameSite "Lax" and, unless given, secure
// exactly when the start URL's scheme is https (in any letter case). HTTP authentication
// without hosts is used for the start URL's host.
ResolvedBrowser resolve_browser_options(const TestBrowser& browser, const ParamValues& params);

// True when the test names no environments, or one of its patterns matches `name` ("*"
// standing for any run of characters).
bool runs_in_environment(const Test& test, std::string_view name);

}  // namespace hv::spec

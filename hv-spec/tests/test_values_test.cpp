// The value forms of a SpecTest document, decoding test files, and the resolution of a test's
// browser and desktop options for an exploration session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/test_values.hpp"
#include "hv/spec/types/test_types.hpp"

namespace {

using hv::core::parse_json;
using hv::core::to_compact_json;
using namespace hv::spec;
// Inside a test case, plain `Test` names the test fixture base.
using SpecTest = hv::spec::Test;

// Reads a value and writes it back, folding both outcomes into one string so that accepted and
// refused inputs can share a table. The "error: " prefix cannot be mistaken for a result, because
// no JSON text starts that way.
template <class T>
std::string outcome(const std::string& json) {
  try {
    return to_compact_json(serialize_value(deserialize_tracked<T>(parse_json(json))));
  } catch (const PathError& e) {
    return "error: " + e.message();
  }
}

// The value is the whole document here, so the message has no path. Inside a test body the same
// sentence follows a path such as "browser.startUrl: ".
const std::string kStringOrParamError =
    "error: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }";
const std::string kSecretError = "error: a secret is { secretRef = \"<Secret>\" } or { required = true }";
const std::string kFileError = "error: a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }";

// Each accepted form is written back as read; every refusal has the one message of its form.
TEST(TestValueForms, ReadAndWrite) {
  struct Case {
    // A plain function pointer is enough, because each outcome<T> has the same signature; the row
    // picks the type by naming the instantiation.
    std::string (*read)(const std::string&);
    std::string json;
    std::string result;
  };
  // A string-or-param table needs a string `param`, may add a string `format`, and takes no other
  // key; a format without `{}` is still accepted. A secret is exactly one of a string `secretRef`,
  // which may be empty, or `required` set to true. A file holds exactly one of `text` and
  // `base64`, each a string.
  const std::vector<Case> cases = {
      {outcome<StringOrParam>, R"("https://x")", R"("https://x")"},
      {outcome<StringOrParam>, R"({"param":"url"})", R"({"param":"url"})"},
      {outcome<StringOrParam>, R"({"param":"url","format":"no marker"})", R"({"format":"no marker","param":"url"})"},
      {outcome<StringOrParam>, R"({"format":"https://{}"})", kStringOrParamError},
      {outcome<StringOrParam>, R"({"param":"url","format":"{}","x":1})", kStringOrParamError},
      {outcome<StringOrParam>, R"({"param":1})", kStringOrParamError},
      {outcome<StringOrParam>, R"({"param":"p","format":true})", kStringOrParamError},
      {outcome<StringOrParam>, "{}", kStringOrParamError},
      {outcome<StringOrParam>, "7", kStringOrParamError},
      {outcome<StringOrParam>, R"(["a"])", kStringOrParamError},
      {outcome<TestSecret>, R"({"secretRef":"api"})", R"({"secretRef":"api"})"},
      {outcome<TestSecret>, R"({"secretRef":""})", R"({"secretRef":""})"},
      {outcome<TestSecret>, R"({"required":true})", R"({"required":true})"},
      {outcome<TestSecret>, R"({"required":false})", kSecretError},
      {outcome<TestSecret>, R"({"secretRef":1})", kSecretError},
      {outcome<TestSecret>, R"({"secretRef":"a","required":true})", kSecretError},
      {outcome<TestSecret>, R"("api")", kSecretError},
      {outcome<TestFile>, R"({"text":""})", R"({"text":""})"},
      {outcome<TestFile>, R"({"base64":" QU\nJD "})", R"({"base64":" QU\nJD "})"},
      {outcome<TestFile>, R"({"base64":"QQ"})", R"({"base64":"QQ"})"},  // decoded only later
      {outcome<TestFile>, R"({"text":"a","base64":"QQ=="})", kFileError},
      {outcome<TestFile>, R"({"text":1})", kFileError},
      {outcome<TestFile>, R"({"path":"a.txt"})", kFileError},
      {outcome<TestFile>, "{}", kFileError},
      {outcome<TestFile>, R"("a")", kFileError},
      {outcome<Evidence>, R"("trace")", R"("trace")"},
      {outcome<Evidence>, R"("always")", R"("always")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.result) << c.json;
}

TEST(TestValueForms, DecodeTestFile) {
  // Space, tab, newline, carriage return and form feed are dropped before decoding, but a vertical
  // tab is an invalid symbol. Positions count the remaining characters, so "Q Q" fails at 2 just
  // like "QQ". Padding is required, and unused bits must be zero: in "QR==" the R is 17, binary
  // 010001, of which only the top two bits go into the byte, and the leftover 0001 is refused at
  // index 1.
  const std::vector<std::pair<TestFile, std::string>> cases = {
      {TestFile::text(""), ""},
      {TestFile::text("h\xC3\xA9llo"), "h\xC3\xA9llo"},
      {TestFile::base64(""), ""},
      {TestFile::base64("QUJD"), "ABC"},
      {TestFile::base64(" Q U\tJ\nD\r\f"), "ABC"},
      {TestFile::base64("QUI="), "AB"},
      {TestFile::base64("QR=="), "error: base64 does not decode: non-zero trailing bits at 1"},
      {TestFile::base64("QQ"), "error: base64 does not decode: invalid length at 2"},
      {TestFile::base64("Q Q"), "error: base64 does not decode: invalid length at 2"},
      {TestFile::base64("QU\vJD"), "error: base64 does not decode: invalid symbol at 2"},
      {TestFile::base64("Q==="), "error: base64 does not decode: invalid padding length at 1"},
  };
  for (const auto& [file, expected] : cases) {
    // Declared outside the try block so that decoded bytes and error text reach the same
    // comparison.
    std::string got;
    try {
      got = decode_test_file(file);
    } catch (const hv::Error& e) {
      // Decoding works on a single file value, so its message has no document path in front.
      got = "error: " + e.message();
    }
    EXPECT_EQ(got, expected) << file.content;
  }
}

TEST(TestValueForms, SecretRefName) {
  // Only a table whose single key is `secretRef` with a string value counts as a reference. One
  // extra key, a number or a bare string gives no name, while an empty string is still a name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"secretRef":"db"})", "db"},
      {R"({"secretRef":""})", ""},
      {R"({"secretRef":"db","x":1})", std::nullopt},
      {R"({"secretRef":3})", std::nullopt},
      {R"({"required":true})", std::nullopt},
      {R"("db")", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [json, name] : cases) {
    // Held in a variable so that the JSON outlives the result taken from it.
    const hv::core::Json value = parse_json(json);
    const auto got = secret_ref_name(value);
    // Rebuilt as an optional string so that an empty name and no name compare as different.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, name) << json;
  }
}

// ---- Resolution

ParamValues values(const std::string& json) {
  const hv::core::Json parsed = parse_json(json);
  // Values keep their JSON kind, which resolution depends on: in `{"n":3}` the parameter n stays a
  // number and so cannot fill a string option.
  return parsed.get<ParamValues>();
}

// Takes a callback because browser and desktop resolution return different types, and only the
// failure text matters here. An exception of a type other than ParamResolutionError is not caught.
std::string resolution_error(const std::function<void()>& resolve) {
  try {
    resolve();
  } catch (const ParamResolutionError& e) {
    return e.message();
  }
  return "<ok>";
}

TEST(TestOptionResolution, StringOrParam) {
  const ParamValues params = values(R"({"host":"example.com","n":3})");
  const std::vector<std::pair<StringOrParam, std::optional<std::string>>> cases = {
      {StringOrParam::literal("plain {}"), "plain {}"},
      {StringOrParam::param("host"), "example.com"},
      {StringOrParam::param("host", "https://{}/{}"), "https://example.com/{}"},
      {StringOrParam::param("host", "no marker"), "no marker"},
      {StringOrParam::param("n"), std::nullopt},  // not a string: no value
      {StringOrParam::param("missing", "{}"), std::nullopt},
  };
  // A missing value comes back as an empty optional at this level. Resolving whole browser or
  // desktop options turns the same situation into an exception that carries a path.
  for (const auto& [value, expected] : cases) EXPECT_EQ(resolve_string_or_param(value, params), expected);
}

TestBrowser browser(const std::string& json) { return deserialize_tracked<TestBrowser>(parse_json(json)); }

TEST(TestOptionResolution, BrowserOptions) {
  const TestBrowser b = browser(
      R"({"startUrl":{"param":"base","format":"https://{}/login"},)"
      R"("allowHosts":["cdn.example.com","*.example.net","https://user:pw@Api.Example.com:8443/v1?q#f",)"
      R"("http://[2001:db8::1]:80/",{"param":"extra"}],)"
      R"("locale":"de-DE","timezone":{"param":"tz"},"colorScheme":"dark","permissions":["geolocation"],)"
      R"("viewport":{"width":1280,"height":800},"geolocation":{"latitude":1,"longitude":2},)"
      R"("cookies":[{"name":"sid","value":{"param":"sid"}},)"
      R"({"name":"pref","value":"x","domain":"example.com","path":"/app","secure":false,"httpOnly":true,"sameSite":"Strict"}],)"
      R"("httpAuth":{"user":{"param":"user"},"password":"basic"}})");
  // The call supplies each parameter the body names. Leaving one out would throw instead of
  // producing a partly filled result.
  const ResolvedBrowser r = resolve_browser_options(
      b, values(R"({"base":"www.example.com","extra":"https://other.example/x","tz":"UTC","sid":"s1","user":"alice"})"));
  EXPECT_EQ(r.start_url, "https://www.example.com/login");
  // Entries in URL form are cut down to the host: scheme, credentials, port, path, query and
  // fragment go, and so do the brackets of an IPv6 address, while letter case stays. Bare hosts
  // and wildcards pass unchanged. The parameter entry is resolved first and then cut down the same
  // way. The host of the start URL is not added to the list.
  EXPECT_EQ(r.allow_hosts, (std::vector<std::string>{"cdn.example.com", "*.example.net", "Api.Example.com",
                                                     "2001:db8::1", "other.example"}));
  EXPECT_EQ(r.locale, "de-DE");
  EXPECT_EQ(r.timezone, "UTC");
  EXPECT_EQ(r.color_scheme, "dark");
  EXPECT_EQ(r.permissions, std::vector<std::string>{"geolocation"});
  EXPECT_EQ(r.viewport, (Viewport{1280, 800, std::nullopt, false}));
  EXPECT_EQ(r.geolocation, (Geolocation{1.0, 2.0, std::nullopt}));
  // Stops the test case here on a wrong count, because the next lines index both cookies.
  ASSERT_EQ(r.cookies.size(), 2u);
  // Shows the defaults for a cookie that sets only name and value: path "/", SameSite "Lax", no
  // domain, not HTTP-only, and secure because the start URL is https.
  EXPECT_EQ(r.cookies[0], (ResolvedCookie{.name = "sid", .value = "s1", .domain = std::nullopt, .path = "/",
                                          .secure = true, .http_only = false, .same_site = "Lax"}));
  // An explicit secure of false wins over the https start URL.
  EXPECT_EQ(r.cookies[1], (ResolvedCookie{.name = "pref", .value = "x", .domain = "example.com", .path = "/app",
                                          .secure = false, .http_only = true, .same_site = "Strict"}));
  // Without hosts, the credentials go to the start URL's host; the password stays a name.
  EXPECT_EQ(r.http_auth, (ResolvedHttpAuth{"alice", "basic", {"www.example.com"}}));
}

TEST(TestOptionResolution, CookieSecureFollowsTheSchemeInAnyCase) {
  // The scheme is compared without regard to case but has to be complete: "https:/x" lacks the
  // second slash, so its cookie is not secure.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://x", true}, {"HTTPS://X", true}, {"HttpS://x", true}, {"http://x", false}, {"https:/x", false},
  };
  for (const auto& [url, secure] : cases) {
    // The URL is pasted into the JSON unescaped, so a row must not contain quotes or backslashes.
    const TestBrowser b = browser(R"({"startUrl":")" + url + R"(","cookies":[{"name":"a","value":"b"}]})");
    EXPECT_EQ(resolve_browser_options(b, {}).cookies.at(0).secure, secure) << url;
  }
}

TEST(TestOptionResolution, MissingValuesFailWithTheFirstPath) {
  const ParamValues none;
  // These paths write list positions with dots, as in "allowHosts.1", unlike the brackets of
  // reading errors, and a cookie is named by its name rather than its position.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // startUrl is resolved before the cookies.
      {R"({"startUrl":{"param":"url"},"cookies":[{"name":"a","value":{"param":"v"}}]})",
       "startUrl: parameter url has no value"},
      // An allowed host without a value fails rather than widening what the session may reach.
      {R"({"startUrl":"https://x","allowHosts":["x",{"param":"host"}]})", "allowHosts.1: parameter host has no value"},
      {R"({"startUrl":"https://x","locale":{"param":"lang"}})", "locale: parameter lang has no value"},
      {R"({"startUrl":"https://x","timezone":{"param":"tz","format":"Europe/{}"}})",
       "timezone: parameter tz has no value"},
      {R"({"startUrl":"https://x","cookies":[{"name":"sid","value":{"param":"v"}}]})",
       "cookie sid: parameter v has no value"},
      {R"({"startUrl":"https://x","httpAuth":{"user":{"param":"u"},"password":"p"}})",
       "httpAuth.user: parameter u has no value"},
  };
  for (const auto& [json, message] : cases) {
    // The init-capture gives the lambda a normal reference to the structured binding, which C++17
    // does not let a lambda capture by name.
    EXPECT_EQ(resolution_error([&, &json = json] { resolve_browser_options(browser(json), none); }), message) << json;
  }
}

TEST(TestOptionResolution, DesktopOptions) {
  const auto desktop = [](const std::string& json) { return deserialize_tracked<TestDesktop>(parse_json(json)); };
  const ResolvedDesktopOptions r = resolve_desktop_options(
      desktop(R"({"app":{"param":"app"},"args":["-v",{"param":"user","format":"--user={}"}],)"
              R"("allowHosts":["https://api.example.com:443/x","*.example.org"]})"),
      values(R"({"app":"notepad","user":"bob"})"));
  // Arguments keep their order, and each is resolved on its own. The allowed hosts are cut down to
  // host names as for a browser, so the scheme, port and path of the first entry disappear.
  EXPECT_EQ(r, (ResolvedDesktopOptions{"notepad", {"-v", "--user=bob"}, {"api.example.com", "*.example.org"}}));

  // Paths start with "desktop." here, whereas browser paths have no prefix. In the first row both
  // app and an argument lack a value, and app is reported because it is resolved first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"app":{"param":"app"},"args":[{"param":"a"}]})", "desktop.app: parameter app has no value"},
      {R"({"app":"a","args":["x","y",{"param":"third"}]})", "desktop.args.2: parameter third has no value"},
      {R"({"app":"a","allowHosts":[{"param":"h"}]})", "desktop.allowHosts.0: parameter h has no value"},
  };
  for (const auto& [json, message] : cases) {
    EXPECT_EQ(resolution_error([&, &json = json] { resolve_desktop_options(desktop(json), {}); }), message) << json;
  }
}

TEST(TestOptionResolution, ParamDefaultsAndEnvironments) {
  const SpecTest test = deserialize_tracked<SpecTest>(parse_json(
      R"({"timeout":"1m","script":"s","environments":["prod-*","staging"],)"
      R"("params":{"url":{"type":"string","default":"https://x"},"n":{"type":"integer","default":3},"u":{"type":"string"}}})"));
  // Only declared parameters with a default appear. `u` has none, so it is left out rather than
  // set to null, and the default 3 stays a number.
  EXPECT_EQ(to_compact_json(hv::core::Json(clone_test_map(test))), R"({"n":3,"url":"https://x"})");

  // `*` also matches nothing, so "prod-*" accepts "prod-". A pattern without a star must equal the
  // whole name, and letter case counts.
  const std::vector<std::pair<std::string, bool>> names = {
      {"prod-eu", true}, {"prod-", true}, {"staging", true}, {"staging-2", false}, {"Prod-eu", false}};
  for (const auto& [name, runs] : names) EXPECT_EQ(runs_in_environment(test, name), runs) << name;

  SpecTest any = test;
  // An empty list means no restriction, not that the test runs nowhere.
  any.environments.clear();
  EXPECT_TRUE(runs_in_environment(any, "anything"));
  any.environments = {"*"};
  EXPECT_TRUE(runs_in_environment(any, ""));
  // The environment list has no effect on the defaults: still two entries, from the two of three
  // parameters that declare one.
  EXPECT_TRUE(clone_test_map(any).size() == 2);
  any.params.clear();
  EXPECT_TRUE(clone_test_map(any).empty());
}

}  // namespace

/*
 * Checks the validation rules for a browser test's options, from the start URL and allowed hosts
 * to cookies and HTTP authentication. A test hands a JSON fragment to test_findings and compares
 * the complete list of findings, so an extra, missing or reordered finding fails it. Several rules
 * depend on another option: cookie rules look at the start URL, geolocation at the permissions,
 * and cookie domains and authentication hosts at the allowed hosts. The last test calls the cookie
 * value check directly, without a document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/spec/validate/browser_options.hpp"
#include "validate_test_doc.hpp"

namespace hv::spec {
namespace {

using core::parse_json;
using testdoc::Lines;
using testdoc::test_findings;

// One row of a test table: a JSON fragment and the findings it must give, in order. An empty list
// means the fragment is accepted.
struct Case {
  std::string fragment;
  // A finding is written as rule, message and path, joined by "|". List positions in the path
  // count from 0, so spec.browser.cookies.2.domain is the third cookie.
  Lines expected;
};

// Prints the fragment on a mismatch, since the rows of a table share one assertion. EXPECT_EQ lets
// the remaining rows run after a failure.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(test_findings(c.fragment), c.expected) << c.fragment;
}

const std::string kStartUrl = "test.start_url|startUrl must be an http(s) URL|spec.browser.startUrl";
// Ends with "|" so that a test can append the path of the entry it expects to be reported.
const std::string kAllowHostsFormat =
    "test.allow_hosts|an allowHosts entry is a host or { param = \"<name>\" }, without format|";

TEST(BrowserTestRules, StartUrl) {
  expect_cases({
      {R"({"browser":{"startUrl":"http://"}})", {}},
      {R"({"browser":{"startUrl":"http://intranet/"}})", {}},
      {R"({"browser":{"startUrl":"HTTPS://shop.example.com"}})", {kStartUrl}},
      {R"({"browser":{"startUrl":"ftp://files.example.com"}})", {kStartUrl}},
      {R"({"browser":{"startUrl":" https://x"}})", {kStartUrl}},
      {R"({"params":{"url":{"type":"string"}},"browser":{"startUrl":{"param":"url","format":"https://{}/"}}})", {}},
      {R"({"params":{"url":{"type":"string"}},"browser":{"startUrl":{"param":"url","format":"https://x/"}}})",
       {"test.start_url|startUrl's format places the value at {}|spec.browser.startUrl"}},
      {R"({"params":{"port":{"type":"integer"}},"browser":{"startUrl":{"param":"port"}}})",
       {"test.param_ref|port is not a string parameter|spec.browser.startUrl"}},
      {R"({"browser":{"startUrl":{"param":"site","format":"{ }"}}})",
       {"test.param_ref|site is not a parameter of the test|spec.browser.startUrl",
        "test.start_url|startUrl's format places the value at {}|spec.browser.startUrl"}},
  });
}

TEST(BrowserTestRules, AllowHosts) {
  // A full URL is accepted as an entry, and so is a plain parameter. Entry 3 is reported for its
  // format alone, although its parameter exists and the format holds {}. Entry 4 also names an
  // unknown parameter, and that finding comes first.
  expect_cases({
      {R"({"params":{"host":{"type":"string"}},"browser":{"allowHosts":[
           "cdn.example.com","https://x.example.com/a",{"param":"host"},
           {"param":"host","format":"{}.example.com"},{"param":"nope","format":"{}"}]}})",
       {kAllowHostsFormat + "spec.browser.allowHosts.3",
        "test.param_ref|nope is not a parameter of the test|spec.browser.allowHosts.4",
        kAllowHostsFormat + "spec.browser.allowHosts.4"}},
  });
}

TEST(BrowserOptionRules, ViewportLocaleTimezoneAndColorScheme) {
  // Both ends of the range are allowed: 1 and 4 pass, 0.5 and 4.5 do not. An absent factor is
  // accepted too.
  const std::string scale = "test.browser|viewport.deviceScaleFactor is 1 to 4|spec.browser.viewport.deviceScaleFactor";
  const std::string locale_problem = " is not a BCP 47 language tag such as en-US or de-DE|spec.browser.locale";
  const std::string zone_problem =
      " is not a time zone of the tz database such as UTC or Europe/Berlin|spec.browser.timezone";
  // Color scheme names are case-sensitive, so "Dark" is refused. Locale parts are joined by a
  // hyphen, which makes en_US invalid, and an unknown zone name is refused whether it looks like a
  // zone or like a file path. For values taken from a parameter, what gets checked is the
  // reference and the format, because the final text is not known yet.
  expect_cases({
      {R"({"browser":{"viewport":{"width":800,"height":600}}})", {}},
      {R"({"browser":{"viewport":{"width":800,"height":600,"deviceScaleFactor":1}}})", {}},
      {R"({"browser":{"viewport":{"width":800,"height":600,"deviceScaleFactor":4}}})", {}},
      {R"({"browser":{"viewport":{"width":800,"height":600,"deviceScaleFactor":0.5}}})", {scale}},
      {R"({"browser":{"viewport":{"width":800,"height":600,"deviceScaleFactor":4.5}}})", {scale}},
      {R"({"browser":{"locale":"zh-Hant-TW","timezone":"Europe/Berlin","colorScheme":"dark"}})", {}},
      {R"({"browser":{"locale":"en-US","timezone":"UTC","colorScheme":"light"}})", {}},
      {R"({"browser":{"locale":"en_US","timezone":"Mars/Olympus","colorScheme":"Dark"}})",
       {"test.browser|locale: \"en_US\"" + locale_problem,
        "test.browser|timezone: \"Mars/Olympus\"" + zone_problem,
        "test.browser|colorScheme \"Dark\" is not \"light\" or \"dark\"|spec.browser.colorScheme"}},
      {R"({"browser":{"locale":"engl","timezone":"../etc/passwd"}})",
       {"test.browser|locale: \"engl\"" + locale_problem,
        "test.browser|timezone: \"../etc/passwd\"" + zone_problem}},
      {R"({"params":{"lang":{"type":"string"},"n":{"type":"number"}},
           "browser":{"locale":{"param":"lang","format":"x"},"timezone":{"param":"n","format":"{}"}}})",
       {"test.browser|locale's format places the value at {}|spec.browser.locale",
        "test.param_ref|n is not a string parameter|spec.browser.timezone"}},
  });
}

TEST(BrowserOptionRules, Permissions) {
  // Ends just before the list position, which the rows below append.
  const std::string not_granted =
      "test.browser|permission \"clipboard-read\" is not granted: the runner's browser and its "
      "clipboard are shared by concurrent runs|spec.browser.permissions.";
  // The duplicate check covers grantable permissions: geolocation is reported again at positions 1
  // and 6, while the second clipboard-read repeats its own refusal instead of being called a
  // duplicate. Names are case-sensitive, so "Geolocation" is an unknown permission and not another
  // repeat.
  expect_cases({
      {R"({"browser":{"permissions":["geolocation","notifications","clipboard-write"]}})", {}},
      {R"({"browser":{"permissions":["geolocation","geolocation","camera","clipboard-read",
                                     "clipboard-read","Geolocation","geolocation"]}})",
       {"test.browser|permission \"geolocation\" is listed twice|spec.browser.permissions.1",
        "test.browser|permission \"camera\" is not one of geolocation, notifications, clipboard-write|spec.browser.permissions.2",
        not_granted + "3", not_granted + "4",
        "test.browser|permission \"Geolocation\" is not one of geolocation, notifications, clipboard-write|spec.browser.permissions.5",
        "test.browser|permission \"geolocation\" is listed twice|spec.browser.permissions.6"}},
  });
}

TEST(BrowserOptionRules, Geolocation) {
  // The message uses the real minus sign U+2212, not an ASCII hyphen; the comparison fails if
  // either side changes it.
  const std::string range =
      "test.browser|geolocation is latitude \u221290 to 90, longitude \u2212180 to 180, accuracy 0 to "
      "100000 metres|spec.browser.geolocation";
  const std::string permission =
      "test.browser|geolocation needs \"geolocation\" in permissions|spec.browser.geolocation";
  // The limits themselves are valid, as the first row shows with -90, 180 and 100000. Breaking
  // three bounds at once still gives a single range finding, because the message covers the whole
  // object. The permission check is independent of the range check, so the second row gets both,
  // range first.
  expect_cases({
      {R"({"browser":{"permissions":["geolocation"],
           "geolocation":{"latitude":-90,"longitude":180,"accuracy":100000}}})", {}},
      {R"({"browser":{"geolocation":{"latitude":91,"longitude":0}}})", {range, permission}},
      {R"({"browser":{"permissions":["geolocation"],"geolocation":{"latitude":0,"longitude":-180.5}}})", {range}},
      {R"({"browser":{"permissions":["geolocation"],
           "geolocation":{"latitude":95,"longitude":200,"accuracy":-1}}})", {range}},
      {R"({"browser":{"permissions":["geolocation"],
           "geolocation":{"latitude":0,"longitude":0,"accuracy":100001}}})", {range}},
  });
}

// The smallest cookie the rules accept when the name is valid; tests vary the name alone.
Json cookie(std::string name) { return Json{{"name", std::move(name)}, {"value", "v"}}; }

// Positions 0 to 49 fill the limit exactly. The added cookie exceeds it at position 50 and also
// has a space in its name, so the second finding proves that checking does not stop at the limit.
TEST(BrowserOptionRules, CookieCountAndEveryCookieIsStillChecked) {
  Json cookies = Json::array();
  for (int i = 0; i < 50; ++i) cookies.push_back(cookie("c" + std::to_string(i)));
  EXPECT_EQ(test_findings(Json{{"browser", {{"cookies", cookies}}}}), Lines{});
  cookies.push_back(cookie("bad name"));
  EXPECT_EQ(test_findings(Json{{"browser", {{"cookies", cookies}}}}),
            (Lines{"test.browser|at most 50 cookies|spec.browser.cookies",
                   "test.browser|cookie name \"bad name\" is not a token (letters, digits and "
                   "!#$%&'*+-.^_`|~)|spec.browser.cookies.50.name"}));
}

TEST(BrowserOptionRules, CookieNamesValuesAndPaths) {
  // Ends before the position and field name, which differ per row; the carry text below stops at
  // "|" for the same reason.
  const std::string token = " is not a token (letters, digits and !#$%&'*+-.^_`|~)|spec.browser.cookies.";
  const std::string carry =
      " has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)|";
  // An empty value is fine but an empty name is not. A name also refuses "=", which would end it
  // early in a cookie header, and non-ASCII letters. A path must begin with "/", so an empty path
  // fails like "app" does. Cookie b shows that a bad reference and a bad format are reported
  // together, reference first.
  expect_cases({
      {R"({"params":{"sid":{"type":"string"}},"browser":{"cookies":[
           {"name":"!#$%&'*+-.^_`|~Az09","value":""},
           {"name":"s","value":{"param":"sid","format":"v={}"},"path":"/app"}]}})", {}},
      {R"({"browser":{"cookies":[{"name":"","value":"v"},{"name":"a b","value":"v"},
                                 {"name":"a=b","value":"v"},{"name":"caf\u00e9","value":"v"}]}})",
       {"test.browser|cookie name \"\"" + token + "0.name",
        "test.browser|cookie name \"a b\"" + token + "1.name",
        "test.browser|cookie name \"a=b\"" + token + "2.name",
        "test.browser|cookie name \"caf\u00e9\"" + token + "3.name"}},
      {R"({"params":{"n":{"type":"integer"}},"browser":{"cookies":[
           {"name":"a","value":"x y"},{"name":"b","value":{"param":"n","format":"none"}},
           {"name":"c","value":"v","path":""},{"name":"d","value":"v","path":"app"}]}})",
       {"test.browser|cookies.0.value: \"x y\"" + carry + "spec.browser.cookies.0.value",
        "test.param_ref|n is not a string parameter|spec.browser.cookies.1.value",
        "test.browser|cookies.1.value's format places the value at {}|spec.browser.cookies.1.value",
        "test.browser|cookie c: path starts with /|spec.browser.cookies.2.path",
        "test.browser|cookie d: path starts with /|spec.browser.cookies.3.path"}},
  });
}

// When secure is left out, the start URL decides what to assume, and the two rules treat an
// unknown URL differently. With a parameter as start URL, sameSite "None" demands an explicit
// secure, while the name prefixes are let through. A plain http URL fails both rules unless secure
// is true.
TEST(BrowserOptionRules, CookieSameSiteAndPrefixesDependOnTheStartUrl) {
  // Leaves secure out on purpose, so the same cookie passes or fails according to the start URL
  // placed beside it.
  const std::string none = R"("cookies":[{"name":"s","value":"v","sameSite":"None"}])";
  const std::string needs = "test.browser|cookie s: sameSite \"None\" needs secure|spec.browser.cookies.0.sameSite";
  const std::string param_start = R"("startUrl":{"param":"url"})";
  const std::string params = R"("params":{"url":{"type":"string"}},)";
  // An explicit "secure":false fails even where leaving it out passes: compare the first row with
  // the fifth. sameSite is case-sensitive, so "lax" is refused. In the last row __Host-b passes
  // because it sets secure, and __Host-c has no path yet is reported for secure alone.
  expect_cases({
      {R"({"browser":{)" + none + "}}", {}},
      {R"({"browser":{"startUrl":"http://shop.example.com",)" + none + "}}", {needs}},
      {"{" + params + R"("browser":{)" + param_start + "," + none + "}}", {needs}},
      {"{" + params + R"("browser":{)" + param_start +
           R"(,"cookies":[{"name":"s","value":"v","sameSite":"None","secure":true}]}})",
       {}},
      {R"({"browser":{"cookies":[{"name":"s","value":"v","sameSite":"None","secure":false},
                                 {"name":"t","value":"v","sameSite":"Strict"},
                                 {"name":"u","value":"v","sameSite":"lax"}]}})",
       {needs,
        "test.browser|cookie u: sameSite \"lax\" is not \"Strict\", \"Lax\" or \"None\"|spec.browser.cookies.2.sameSite"}},
      // A parameter start URL may be https: the prefix rule gives it the benefit of the doubt.
      {"{" + params + R"("browser":{)" + param_start +
           R"(,"cookies":[{"name":"__Secure-a","value":"v"},{"name":"__Host-b","value":"v","path":"/"}]}})",
       {}},
      {R"({"browser":{"startUrl":"http://shop.example.com","cookies":[
           {"name":"__Secure-a","value":"v"},{"name":"__Host-b","value":"v","secure":true},
           {"name":"__Host-c","value":"v"}]}})",
       {"test.browser|cookie __Secure-a: its prefix needs secure|spec.browser.cookies.0.secure",
        "test.browser|cookie __Host-c: its prefix needs secure|spec.browser.cookies.2.secure"}},
  });
}

TEST(BrowserOptionRules, HostPrefixAndDomains) {
  // The finding points at the domain field even when the path is at fault, as with "/app" below.
  const std::string host_prefix = ": a __Host- cookie has no domain and path /|spec.browser.cookies.0.domain";
  // Domains are compared without regard to case and without a leading or trailing dot, so
  // ".SHOP.Example.com." matches shop.example.com. The pattern *.cdn.example.net covers
  // img.cdn.example.net but not cdn.example.net itself. The host-name check comes first and
  // replaces the allowHosts check: "::1" is refused as a name although an allowed URL has that
  // address as its host.
  expect_cases({
      {R"({"browser":{"cookies":[{"name":"__Host-id","value":"v","secure":true,"path":"/"}]}})", {}},
      {R"({"browser":{"cookies":[{"name":"__Host-id","value":"v","secure":true,"domain":"shop.example.com"}]}})",
       {"test.browser|cookie __Host-id" + host_prefix}},
      {R"({"browser":{"cookies":[{"name":"__Host-id","value":"v","path":"/app"}]}})",
       {"test.browser|cookie __Host-id" + host_prefix}},
      // One cookie failing three rules gives three findings.
      {R"({"browser":{"cookies":[{"name":"__Host-id","value":"v","secure":false,"domain":"evil.com"}]}})",
       {"test.browser|cookie __Host-id: its prefix needs secure|spec.browser.cookies.0.secure",
        "test.browser|cookie __Host-id" + host_prefix,
        "test.browser|cookie __Host-id: domain evil.com is outside allowHosts|spec.browser.cookies.0.domain"}},
      {R"({"browser":{"allowHosts":["shop.example.com","*.cdn.example.net","https://u:p@[::1]:8443/x"],
           "cookies":[{"name":"a","value":"v","domain":".SHOP.Example.com."},
                      {"name":"b","value":"v","domain":"img.cdn.example.net"},
                      {"name":"c","value":"v","domain":"::1"},
                      {"name":"d","value":"v","domain":"cdn.example.net"},
                      {"name":"e","value":"v","domain":"..."},
                      {"name":"f","value":"v","domain":"*.example.com"},
                      {"name":"g","value":"v","domain":"a b"}]}})",
       {"test.browser|cookie c: domain \"::1\" is not a host name|spec.browser.cookies.2.domain",
        "test.browser|cookie d: domain cdn.example.net is outside allowHosts|spec.browser.cookies.3.domain",
        "test.browser|cookie e: domain \"...\" is not a host name|spec.browser.cookies.4.domain",
        "test.browser|cookie f: domain \"*.example.com\" is not a host name|spec.browser.cookies.5.domain",
        "test.browser|cookie g: domain \"a b\" is not a host name|spec.browser.cookies.6.domain"}},
      // The start URL's own host is allowed.
      {R"({"browser":{"allowHosts":["other.org"],"cookies":[{"name":"a","value":"v","domain":"shop.example.com"}]}})", {}},
  });
}

TEST(BrowserOptionRules, HttpAuth) {
  // The password option holds the name of a secrets entry, not the password, so the accepted rows
  // need this declaration.
  const std::string secrets = R"("secrets":{"site_pw":{"required":true}},)";
  // A host pattern must lie entirely within the allowed ones: *.a.example.com fits under
  // *.example.com, but without allowHosts the pattern *.example.com reaches too far. Malformed
  // patterns get their own message in place of the allowHosts one. The user may not contain a
  // colon because Basic authentication separates user and password with it; U+0085 counts as a
  // control character. Leaving hosts out gives no finding.
  expect_cases({
      {"{" + secrets + R"("browser":{"allowHosts":["*.example.com"],
           "httpAuth":{"user":"robot","password":"site_pw",
                       "hosts":["shop.example.com","*.example.com","*.a.example.com"]}}})",
       {}},
      {"{" + secrets + R"("browser":{"httpAuth":{"user":"a:b","password":"nope",
           "hosts":["shop.example.com","*.example.com","x y","a/b","","evil.com"]}}})",
       {"test.browser|httpAuth.user is empty or has a colon or control character|spec.browser.httpAuth.user",
        "test.browser|httpAuth.password names an entry of secrets; \"nope\" is none|spec.browser.httpAuth.password",
        "test.browser|httpAuth.hosts: *.example.com is outside allowHosts|spec.browser.httpAuth.hosts.1",
        "test.browser|httpAuth.hosts: \"x y\" is not a host pattern|spec.browser.httpAuth.hosts.2",
        "test.browser|httpAuth.hosts: \"a/b\" is not a host pattern|spec.browser.httpAuth.hosts.3",
        "test.browser|httpAuth.hosts: \"\" is not a host pattern|spec.browser.httpAuth.hosts.4",
        "test.browser|httpAuth.hosts: evil.com is outside allowHosts|spec.browser.httpAuth.hosts.5"}},
      {"{" + secrets + R"("browser":{"httpAuth":{"user":"","password":"site_pw"}}})",
       {"test.browser|httpAuth.user is empty or has a colon or control character|spec.browser.httpAuth.user"}},
      {"{" + secrets + R"("browser":{"httpAuth":{"user":"a\u0085b","password":"site_pw"}}})",
       {"test.browser|httpAuth.user is empty or has a colon or control character|spec.browser.httpAuth.user"}},
      // A user from a parameter is checked only as a reference.
      {"{" + secrets + R"("params":{"u":{"type":"string"}},
           "browser":{"httpAuth":{"user":{"param":"u","format":"dom:{}"},"password":"site_pw"}}})",
       {}},
      {"{" + secrets + R"("browser":{"httpAuth":{"user":{"param":"u","format":":"},"password":"site_pw"}}})",
       {"test.param_ref|u is not a parameter of the test|spec.browser.httpAuth.user",
        "test.browser|httpAuth.user's format places the value at {}|spec.browser.httpAuth.user"}},
  });
}

// A parameter's value is unknown during validation, so a host taken from one could be any host,
// and the outside-allowHosts findings are dropped for cookies and authentication alike. It makes
// no difference whether the parameter is in allowHosts or in startUrl.
TEST(BrowserOptionRules, NothingIsOutsideAllowHostsOnceAHostComesFromAParameter) {
  // Closes the browser object opened by the start string; the "}" added in each call closes the
  // document. The text between the two must therefore end with a comma or be empty.
  const std::string body = R"("cookies":[{"name":"a","value":"v","domain":"evil.com"}],
      "httpAuth":{"user":"u","password":"pw","hosts":["evil.com"]}})";
  const std::string start = R"({"secrets":{"pw":{"required":true}},"params":{"h":{"type":"string"}},"browser":{)";
  EXPECT_EQ(test_findings(start + R"("allowHosts":["x.org",{"param":"h"}],)" + body + "}"), Lines{});
  EXPECT_EQ(test_findings(start + R"("startUrl":{"param":"h"},)" + body + "}"), Lines{});
  // The same body without a parameter host: both findings return, which shows that the parameter
  // alone silenced them.
  EXPECT_EQ(test_findings(start + body + "}"),
            (Lines{"test.browser|cookie a: domain evil.com is outside allowHosts|spec.browser.cookies.0.domain",
                   "test.browser|httpAuth.hosts: evil.com is outside allowHosts|spec.browser.httpAuth.hosts.0"}));
}

// Gives each option one fault, except allowHosts, whose single entry breaks two rules, and
// compares the whole list. Moving a check ahead of another changes the order of the findings and
// fails here, even if every message stays the same.
TEST(BrowserOptionRules, OptionsRunInOrder) {
  EXPECT_EQ(test_findings(parse_json(R"({"browser":{
      "startUrl":"ftp://x", "allowHosts":[{"param":"h","format":"{}"}],
      "viewport":{"width":1,"height":1,"deviceScaleFactor":9}, "locale":"x", "timezone":"y",
      "colorScheme":"z", "permissions":["p"], "geolocation":{"latitude":0,"longitude":0},
      "cookies":[{"name":"","value":"v"}], "httpAuth":{"user":"u","password":"q"}}})")),
            (Lines{
                kStartUrl,
                "test.param_ref|h is not a parameter of the test|spec.browser.allowHosts.0",
                kAllowHostsFormat + "spec.browser.allowHosts.0",
                "test.browser|viewport.deviceScaleFactor is 1 to 4|spec.browser.viewport.deviceScaleFactor",
                "test.browser|locale: \"x\" is not a BCP 47 language tag such as en-US or de-DE|spec.browser.locale",
                "test.browser|timezone: \"y\" is not a time zone of the tz database such as UTC or Europe/Berlin|spec.browser.timezone",
                "test.browser|colorScheme \"z\" is not \"light\" or \"dark\"|spec.browser.colorScheme",
                "test.browser|permission \"p\" is not one of geolocation, notifications, clipboard-write|spec.browser.permissions.0",
                "test.browser|geolocation needs \"geolocation\" in permissions|spec.browser.geolocation",
                "test.browser|cookie name \"\" is not a token (letters, digits and !#$%&'*+-.^_`|~)|spec.browser.cookies.0.name",
                "test.browser|httpAuth.password names an entry of secrets; \"q\" is none|spec.browser.httpAuth.password",
            }));
}

TEST(BrowserOptionRules, CookieValueOctets) {
  // 4096 bytes is the longest accepted value, and the empty string is accepted. The punctuation
  // lists what remains of printable ASCII once the space, quote, comma, semicolon and backslash
  // are taken out.
  for (const std::string& ok : std::vector<std::string>{"", "abc", "!#$%&'()*+-./:<=>?@[]^_`{|}~", std::string(4096, 'a')}) {
    EXPECT_TRUE(is_cookie_value(ok)) << ok;
  }
  // The length counts bytes, and 4097 is one too many. Bytes above ASCII are refused, so the
  // two-byte é fails. The last value is built with an explicit length of 3; without it the string
  // would end at the NUL and become the valid "a".
  for (const std::string& bad : std::vector<std::string>{"a b", "a\"b", "a,b", "a;b", "a\\b", "a\x7f", "a\tb", "caf\xc3\xa9",
                                std::string(4097, 'a'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_cookie_value(bad)) << bad;
  }
}

}  // namespace
}  // namespace hv::spec

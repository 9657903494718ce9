// Reading and writing the bodies of the test kinds (Test, TestModule, Monitor, Suite,
// Environment) and their nested records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/types/test_types.hpp"

namespace {

using hv::core::parse_json;
using hv::core::to_compact_json;
using namespace hv::spec;
// Inside a test case, plain `Test` names the test fixture base.
using SpecTest = hv::spec::Test;

// The rendered failure of reading `json` as T, or "<ok>".
template <class T>
std::string error_of(const std::string& json) {
  // Only PathError becomes text here. An exception of another type leaves the function and fails
  // the running test case instead of being compared with an expected message.
  try {
    // The value read is thrown away, since callers ask only whether reading fails and with which
    // words.
    deserialize_tracked<T>(parse_json(json));
  } catch (const PathError& e) {
    // message() joins the path and the error text with a colon, as in "timeout: invalid type:
    // ...". A failure at the root has no path, so `{}` read as a Test gives just "missing field
    // `timeout`". EntriesOfTheBodyKinds checks the two halves separately.
    return e.message();
  }
  // This marker equals none of the messages in the failure table, so a malformed body that is
  // accepted by mistake shows up there as a mismatch.
  return "<ok>";
}

// Lets PathError through, so a body that should be readable but is not fails the test case. The
// parsed JSON is a temporary that dies with the return statement, so T has to own what it read.
template <class T>
T read(const std::string& json) {
  return deserialize_tracked<T>(parse_json(json));
}

// Gives one exact string to compare, which also shows the fields the writer leaves out. The
// expected texts list keys alphabetically, not in declaration order: a Test comes out as evidence,
// script, timeout.
template <class T>
std::string written(const T& value) {
  return to_compact_json(serialize_value(value));
}

using Reader = std::function<std::string(const std::string&)>;

// One row of the failure table. `type` names the record under test and `reader` picks the body
// that is parsed, and the two may differ: a Viewport row goes through kTest, so its message starts
// with the path "browser.viewport".
struct ErrorCase {
  // Used only in the label printed when the row fails; it does not select the reader.
  const char* type;
  Reader reader;
  std::string json;
  // Compared as a whole, so the path, the backticks and the order of the listed field names are
  // all fixed by the row.
  std::string message;
};

// A Test body around the given browser table.
std::string test_with_browser(const std::string& browser) {
  // The argument is pasted in as raw JSON, so it must be valid JSON but need not be a table: "[]"
  // gives `"browser":[]`. Timeout and script are filled in so that a missing field of the outer
  // Test cannot hide the browser error a row is after.
  return R"({"timeout":"5m","script":"s","browser":)" + browser + "}";
}

// Instantiations of one template share a signature, so readers for different body types fit in the
// same ErrorCase field.
const Reader kTest = error_of<SpecTest>;
const Reader kTestModule = error_of<TestModule>;
const Reader kMonitor = error_of<Monitor>;
const Reader kSuite = error_of<Suite>;
const Reader kEnvironment = error_of<Environment>;

// Tail of the unknown-field message, shared by the `bogus` and `startURL` rows. It has to name the
// ten fields in declaration order, and the count agrees with "struct TestBrowser with 10 elements"
// in the array row.
constexpr const char* kBrowserKeys =
    "one of `startUrl`, `allowHosts`, `viewport`, `locale`, `timezone`, `colorScheme`, "
    "`permissions`, `geolocation`, `cookies`, `httpAuth`";

// For an array that is too short, the length in the message is the index of the first required
// element that is absent, not the number of elements given. `["5m",{}]` has two elements, but
// selector to imports at indices 1 to 8 can be left out, so the reader stops at script, index 9,
// and says "invalid length 9". For an array that is too long it is the real size: the Suite row
// has 18 elements for 17 fields and says 18.
TEST(TestTypes, ReadingFailuresCarryPathAndExactText) {
  const std::vector<ErrorCase> cases = {
      // Test: required fields in declaration order, wrong kinds, the array form.
      {"Test", kTest, "{}", "missing field `timeout`"},
      {"Test", kTest, R"({"timeout":"5m"})", "missing field `script`"},
      {"Test", kTest, R"({"timeout":5,"script":"s"})",
       "timeout: invalid type: integer `5`, expected a string"},
      {"Test", kTest, R"(["5m",{}])", "invalid length 9, expected struct Test with 11 elements"},
      {"Test", kTest, "[]", "invalid length 0, expected struct Test with 11 elements"},
      {"Test", kTest, R"("x")", "invalid type: string \"x\", expected struct Test"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","Timeout":"1m"})",
       "Timeout: unknown field `Timeout`, expected one of `timeout`, `selector`, `environments`, "
       "`browser`, `desktop`, `evidence`, `secrets`, `params`, `imports`, `script`, `files`"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","evidence":true})",
       "evidence: evidence is \"off\", \"failure\", \"trace\" or \"always\""},
      {"Test", kTest, R"({"timeout":"5m","script":"s","evidence":"Always"})",
       "evidence: evidence \"Always\" is not \"off\", \"failure\", \"trace\" or \"always\""},
      {"Test", kTest, R"({"timeout":"5m","script":"s","secrets":{"token":{"required":false}}})",
       "secrets.token: a secret is { secretRef = \"<Secret>\" } or { required = true }"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","files":{"report.txt":{"text":1}}})",
       "files.report.txt: a file is { text = \"\u2026\" } or { base64 = \"\u2026\" }"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","params":{"p":{"type":"text"}}})",
       "params.p.type: unknown variant `text`, expected one of `string`, `integer`, `number`, "
       "`boolean`, `duration`, `list`, `table`, `secret`"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","selector":"x"})",
       "selector: selector must be a table"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","desktop":{}})", "desktop: missing field `app`"},
      {"Test", kTest, R"({"timeout":"5m","script":"s","desktop":{"app":"a","args":["x",2]}})",
       "desktop.args[1]: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
      // TestBrowser and its records, inside a SpecTest body.
      {"TestBrowser", kTest, test_with_browser(R"({"startUrl":1,"bogus":2})"),
       std::string("browser.bogus: unknown field `bogus`, expected ") + kBrowserKeys},
      {"TestBrowser", kTest, test_with_browser(R"({"startURL":"https://x"})"),
       std::string("browser.startURL: unknown field `startURL`, expected ") + kBrowserKeys},
      {"TestBrowser", kTest, test_with_browser(R"({"colorScheme":"dark"})"),
       "browser: missing field `startUrl`"},
      {"TestBrowser", kTest, test_with_browser("[]"),
       "browser: invalid length 0, expected struct TestBrowser with 10 elements"},
      {"TestBrowser", kTest, test_with_browser(R"({"startUrl":{"format":"https://{}"}})"),
       "browser.startUrl: expected a string or { param = \"<name>\", format = \"\u2026{}\u2026\" }"},
      {"TestBrowser", kTest, test_with_browser(R"({"startUrl":"u","colorScheme":{"param":"p"}})"),
       "browser.colorScheme: invalid type: map, expected a string"},
      {"Viewport", kTest, test_with_browser(R"({"startUrl":"u","viewport":{"width":1280}})"),
       "browser.viewport: missing field `height`"},
      {"Viewport", kTest, test_with_browser(R"({"startUrl":"u","viewport":{"width":1280.5,"height":1}})"),
       "browser.viewport.width: invalid type: floating point `1280.5`, expected u32"},
      {"Viewport", kTest, test_with_browser(R"({"startUrl":"u","viewport":{"width":-1,"height":1}})"),
       "browser.viewport.width: invalid value: integer `-1`, expected u32"},
      {"Viewport", kTest, test_with_browser(R"({"startUrl":"u","viewport":"big"})"),
       "browser.viewport: invalid type: string \"big\", expected struct Viewport"},
      {"Geolocation", kTest, test_with_browser(R"({"startUrl":"u","geolocation":[1]})"),
       "browser.geolocation: invalid length 1, expected struct Geolocation with 3 elements"},
      {"Geolocation", kTest, test_with_browser(R"({"startUrl":"u","geolocation":[1,2,3,4]})"),
       "browser.geolocation: invalid length 4, expected fewer elements in array"},
      {"Geolocation", kTest, test_with_browser(R"({"startUrl":"u","geolocation":{"lat":1}})"),
       "browser.geolocation.lat: unknown field `lat`, expected one of `latitude`, `longitude`, `accuracy`"},
      {"TestCookie", kTest,
       test_with_browser(R"({"startUrl":"u","cookies":[{"name":"a","value":"1"},{"name":"b","value":"2"},{"value":"3"}]})"),
       "browser.cookies[2]: missing field `name`"},
      {"TestCookie", kTest, test_with_browser(R"({"startUrl":"u","cookies":[{"name":1,"value":"1"}]})"),
       "browser.cookies[0].name: invalid type: integer `1`, expected a string"},
      {"TestCookie", kTest, test_with_browser(R"({"startUrl":"u","cookies":[["a"]]})"),
       "browser.cookies[0]: invalid length 1, expected struct TestCookie with 7 elements"},
      {"TestCookie", kTest, test_with_browser(R"({"startUrl":"u","cookies":[["a","v","d","/",true,"x","Lax"]]})"),
       "browser.cookies[0][5]: invalid type: string \"x\", expected a boolean"},
      {"TestCookie", kTest, test_with_browser(R"({"startUrl":"u","cookies":{}})"),
       "browser.cookies: invalid type: map, expected a sequence"},
      {"TestHttpAuth", kTest,
       test_with_browser(R"({"startUrl":"u","httpAuth":{"user":"u","password":{"param":"p"}}})"),
       "browser.httpAuth.password: invalid type: map, expected a string"},
      {"TestHttpAuth", kTest, test_with_browser(R"({"startUrl":"u","httpAuth":{"user":"u","realm":"r"}})"),
       "browser.httpAuth.realm: unknown field `realm`, expected one of `user`, `password`, `hosts`"},
      {"TestHttpAuth", kTest, test_with_browser(R"({"startUrl":"u","httpAuth":{"user":{"param":"p"}}})"),
       "browser.httpAuth: missing field `password`"},
      // TestModule
      {"TestModule", kTestModule, "{}", "missing field `script`"},
      {"TestModule", kTestModule, R"({"script":"s","lang":"js"})",
       "lang: unknown field `lang`, expected `script`"},
      {"TestModule", kTestModule, "[]", "invalid length 0, expected struct TestModule with 1 element"},
      // Monitor
      {"Monitor", kMonitor, "{}", "missing field `test`"},
      {"Monitor", kMonitor, R"({"test":"t","interval":"5m"})", "missing field `selector`"},
      {"Monitor", kMonitor, R"(["t"])", "invalid length 1, expected struct Monitor with 6 elements"},
      {"Monitor", kMonitor, R"(["t","5m"])", "invalid length 2, expected struct Monitor with 6 elements"},
      {"Monitor", kMonitor, R"({"test":"t","interval":"5m","selector":{},"every":1})",
       "every: unknown field `every`, expected one of `test`, `interval`, `selector`, `timeout`, "
       "`environment`, `params`"},
      // Suite
      {"Suite", kSuite, R"({"retries":-1})", "retries: invalid value: integer `-1`, expected u32"},
      {"Suite", kSuite, R"({"retries":1.0})", "retries: invalid type: floating point `1.0`, expected u32"},
      {"Suite", kSuite, R"({"matrix":{"region":"eu"}})",
       "matrix.region: invalid type: string \"eu\", expected a sequence"},
      {"Suite", kSuite, R"({"matrixExclude":[["eu"]]})",
       "matrixExclude[0]: invalid type: sequence, expected a map"},
      {"Suite", kSuite, R"({"cases":[{"name":"a"},{"params":{}}]})", "cases[1]: missing field `name`"},
      {"Suite", kSuite, R"({"cases":[[]]})",
       "cases[0]: invalid length 0, expected struct SuiteCaseRow with 2 elements"},
      {"Suite", kSuite, R"({"notify":[{"kind":"Github","url":"u"}]})",
       "notify[0].kind: unknown variant `Github`, expected one of `webhook`, `github`, `gitlab`"},
      {"Suite", kSuite, R"({"notify":[{}]})", "notify[0]: missing field `kind`"},
      {"Suite", kSuite, R"({"notify":[{"kind":"webhook"}]})", "notify[0]: missing field `url`"},
      {"Suite", kSuite, R"({"notify":[["webhook"]]})",
       "notify[0]: invalid length 1, expected struct SuiteNotify with 6 elements"},
      {"Suite", kSuite, "[[],null,null,null,null,null,{},{},[],[],[],0,null,false,null,null,[],1]",
       "invalid length 18, expected fewer elements in array"},
      {"Suite", kSuite, "true", "invalid type: boolean `true`, expected struct Suite"},
      // Environment
      {"Environment", kEnvironment, R"({"value":{}})",
       "value: unknown field `value`, expected `selector` or `values`"},
      {"Environment", kEnvironment, R"({"selector":{"matchLabels":{"env":1}}})",
       "selector: matchLabels.env must be a string"},
  };
  // The check does not stop the loop, so one run shows each row that differs.
  for (const auto& c : cases) {
    // Many rows share a type, so the JSON is printed too and identifies the row.
    EXPECT_EQ(c.reader(c.json), c.message) << c.type << " " << c.json;
  }
}

// Covers what a Test holds when only its required fields, timeout and script, are given, in table
// form and in array form.
TEST(TestTypes, TestDefaultsAndMinimalForm) {
  const SpecTest test = read<SpecTest>(R"({"timeout":"5m","script":"run"})");
  EXPECT_EQ(test.evidence, Evidence::Failure);
  // These three are optional, so absence is a state of its own. The containers checked next have
  // no such state and are simply empty.
  EXPECT_FALSE(test.selector || test.browser || test.desktop);
  EXPECT_TRUE(test.environments.empty() && test.secrets.empty() && test.params.empty() &&
              test.imports.empty() && test.files.empty());
  // evidence is written also when it holds its default.
  EXPECT_EQ(written(test), R"({"evidence":"failure","script":"run","timeout":"5m"})");

  // The array form gives the same defaults to the fields it leaves out.
  const SpecTest from_array = read<SpecTest>(R"(["5m",null,[],null,null,"trace",{},{},[],"run"])");
  // The array has ten of the eleven elements: "trace" sits at index 5, script at index 9, and
  // files at index 10 is left out. The nulls at indices 1, 3 and 4 read as an absent selector,
  // browser and desktop.
  EXPECT_EQ(from_array.evidence, Evidence::Trace);
  // The array form is not remembered. Writing gives a table, and the nulls and empty containers
  // that were spelled out in the input are gone.
  EXPECT_EQ(written(from_array), R"({"evidence":"trace","script":"run","timeout":"5m"})");

  // Both browser and desktop are read; which one a test may have is the validator's rule.
  const SpecTest both = read<SpecTest>(R"({"timeout":"5m","script":"s","browser":{"startUrl":"u"},"desktop":{"app":"a"}})");
  EXPECT_TRUE(both.browser && both.desktop);
}

// Shows which nested values survive being written. It depends on the field: some are dropped at
// their default, some are kept whenever they were set, and allowHosts of a browser is always
// written.
TEST(TestTypes, NestedDefaultsAndOmissions) {
  // The first cookie sets secure and httpOnly to false and the second leaves both out, so the two
  // can be compared after reading and after writing.
  const SpecTest test = read<SpecTest>(test_with_browser(
      R"({"startUrl":"https://x","viewport":{"width":1280,"height":800,"deviceScaleFactor":2,"mobile":false},)"
      R"("cookies":[{"name":"a","value":"1","httpOnly":false,"secure":false},{"name":"b","value":"2"}]})"));
  const TestBrowser& browser = *test.browser;
  // The integer 2 is accepted for a floating-point field and is written back as 2.0, so the output
  // differs from the input text here.
  EXPECT_EQ(browser.viewport->device_scale_factor, 2.0);
  EXPECT_FALSE(browser.viewport->mobile);
  EXPECT_EQ(browser.cookies[0].secure, false);
  EXPECT_EQ(browser.cookies[1].secure, std::nullopt);  // absent, which differs from false
  EXPECT_FALSE(browser.cookies[1].http_only);
  // `mobile` and `httpOnly` were given as false, equal their defaults and are dropped. `secure`
  // was also given as false but is optional, so its set value is kept for the first cookie and
  // nothing is written for the second.
  EXPECT_EQ(written(browser),
            R"({"allowHosts":[],"cookies":[{"name":"a","secure":false,"value":"1"},{"name":"b","value":"2"}],)"
            R"("startUrl":"https://x","viewport":{"deviceScaleFactor":2.0,"height":800,"width":1280}})");

  // Only startUrl: allowHosts is written as an empty array, nothing else.
  EXPECT_EQ(written(*read<SpecTest>(test_with_browser(R"({"startUrl":"u"})")).browser),
            R"({"allowHosts":[],"startUrl":"u"})");

  const SpecTest desktop = read<SpecTest>(R"({"timeout":"1m","script":"s","desktop":{"app":{"param":"app"}}})");
  // The parameter reference is kept unresolved. Unlike a browser, a desktop does not write an
  // empty allowHosts, nor empty args.
  EXPECT_EQ(written(*desktop.desktop), R"({"app":{"param":"app"}})");
  // Script is the only field of a module, so an array of one element is a complete body.
  EXPECT_EQ(read<TestModule>(R"(["export {}"])").script, "export {}");

  // Geolocation from two numbers: accuracy stays absent.
  const Geolocation geo = read<Geolocation>("[52.5,13]");
  // An integer is accepted for a coordinate. Two elements are enough because only accuracy, the
  // third, is optional; the failure table shows that `[1]` is refused.
  EXPECT_EQ(geo.longitude, 13.0);
  EXPECT_FALSE(geo.accuracy);

  // Any text is read for the words only validation restricts.
  EXPECT_EQ(error_of<TestBrowser>(R"({"startUrl":"u","colorScheme":"drak","cookies":[{"name":"n","value":"v","sameSite":"lax"}]})"),
            "<ok>");
}

TEST(TestTypes, MapsKeepKeyOrderAndRawValues) {
  const SpecTest test = read<SpecTest>(
      R"({"timeout":"5m","script":"s","secrets":{"token":{"required":true},"api":{"secretRef":"api-key"}},)"
      R"("files":{"b.bin":{"base64":"QU JD\n"}}})");
  ASSERT_EQ(test.secrets.size(), 2u);
  // The document lists token before api, but the map iterates in key order, so api comes first.
  EXPECT_EQ(test.secrets.begin()->first, "api");
  EXPECT_EQ(test.secrets.at("api"), TestSecret::reference("api-key"));
  EXPECT_TRUE(test.secrets.at("token").is_required());
  EXPECT_EQ(test.files.at("b.bin"), TestFile::base64("QU JD\n"));  // kept as written

  const Monitor monitor = read<Monitor>(R"({"test":"t","interval":"5m","selector":{},"params":{"n":3,"s":"3","f":3.0}})");
  // Parameters stay raw JSON, so 3, "3" and 3.0 remain three different kinds. Turning them into
  // strings or doubles while reading would lose the difference.
  EXPECT_TRUE(monitor.params.at("n").is_number_unsigned());
  EXPECT_TRUE(monitor.params.at("s").is_string());
  EXPECT_TRUE(monitor.params.at("f").is_number_float());
  // The selector of a monitor is required, so an empty one is still written as `{}`, while the
  // empty params are left out.
  EXPECT_EQ(written(read<Monitor>(R"({"test":"t","interval":"5m","selector":{}})")),
            R"({"interval":"5m","selector":{},"test":"t"})");

  const Environment env = read<Environment>(R"({"values":{"token":{"secretRef":"tok"},"n":[1,"a"]}})");
  // A secret reference among environment values is not turned into a type of its own; it stays the
  // table that was written.
  EXPECT_EQ(to_compact_json(env.values.at("token")), R"({"secretRef":"tok"})");
  // An empty table, an empty array and an array with null for the selector all mean the same: no
  // selector and no values. All three are therefore written as `{}`.
  for (const char* empty : {"{}", "[]", "[null]"}) {
    const Environment e = read<Environment>(empty);
    EXPECT_FALSE(e.selector);
    EXPECT_TRUE(e.values.empty());
    EXPECT_EQ(written(e), "{}") << empty;
  }
}

TEST(TestTypes, SuiteDefaults) {
  // Suite has no required field, so `{}` and `[]` are both complete bodies, whereas the same two
  // inputs fail for Test.
  const Suite empty = read<Suite>("{}");
  EXPECT_TRUE(empty.tests.empty());
  EXPECT_EQ(empty.retries, 0u);
  // failFast always has a value, as retries does, so an explicit false or 0 cannot be told from an
  // absent field when writing. maxParallel and schedule are optional, which is why a maxParallel
  // of 0 is kept.
  EXPECT_FALSE(empty.fail_fast || empty.max_parallel || empty.schedule);
  EXPECT_EQ(written(empty), "{}");
  EXPECT_EQ(written(read<Suite>("[]")), "{}");

  // Defaults are not written; values that differ from them are, maxParallel 0 included.
  EXPECT_EQ(written(read<Suite>(R"({"retries":0,"failFast":false,"maxParallel":0})")), R"({"maxParallel":0})");
  EXPECT_EQ(written(read<Suite>(R"({"retries":3,"failFast":true})")), R"({"failFast":true,"retries":3})");

  // Uses array form for both nested records. The notification gives kind and url, the two required
  // elements of six, and the case row gives only its name.
  const Suite notify = read<Suite>(R"({"notify":[["webhook","https://hooks.example/x"]],"cases":[["smoke"]]})");
  // The word must match exactly: "webhook" is read here, while the failure table refuses "Github"
  // with a capital.
  EXPECT_EQ(notify.notify[0].kind, SuiteNotifyKind::Webhook);
  EXPECT_EQ(notify.notify[0].url, "https://hooks.example/x");
  EXPECT_TRUE(notify.notify[0].on.empty() && !notify.notify[0].secret_ref);
  EXPECT_TRUE(notify.cases[0].params.empty());
  // Records read from arrays are written as tables with named keys, and their empty or absent
  // fields are left out.
  EXPECT_EQ(written(notify),
            R"({"cases":[{"name":"smoke"}],"notify":[{"kind":"webhook","url":"https://hooks.example/x"}]})");
  // An "on" word that names no result is read; the validator refuses it.
  EXPECT_EQ(error_of<Suite>(R"({"notify":[{"kind":"github","url":"u","on":["sometimes"]}]})"), "<ok>");
}

// Written forms that are already canonical: reading and writing gives the same text, and
// reading that text again gives an equal value.
template <class T>
void expect_round_trip(const std::string& json) {
  const T value = read<T>(json);
  const std::string text = written(value);
  // The input passes through the same parser and compact printer, so spacing in the literal does
  // not matter. A field the writer drops, or a default it adds, makes the texts differ; a Test
  // body used here must therefore spell out evidence, and its browser must spell out allowHosts.
  EXPECT_EQ(text, to_compact_json(parse_json(json)));
  // The second read starts from the written text, and spec_equal compares the values rather than
  // their text.
  EXPECT_TRUE(spec_equal(read<T>(text), value)) << text;
}

TEST(TestTypes, EveryWriterRoundTrips) {
  // Sets all eleven fields of Test, all ten of TestBrowser and all seven of TestCookie, with
  // browser and desktop in the same body. A field added to one of these types is not covered until
  // it is added here with a value the writer does not omit.
  expect_round_trip<SpecTest>(
      R"({"browser":{"allowHosts":["example.com",{"param":"host"},{"format":"https://{}/","param":"base"}],)"
      R"("colorScheme":"dark","cookies":[{"domain":"example.com","httpOnly":true,"name":"sid","path":"/app",)"
      R"("sameSite":"Strict","secure":false,"value":{"param":"sid"}},{"name":"lang","value":"de"}],)"
      R"("geolocation":{"accuracy":12.5,"latitude":52.52,"longitude":13.405},)"
      R"("httpAuth":{"hosts":["example.com"],"password":"basic","user":{"param":"user"}},)"
      R"("locale":"de-DE","permissions":["geolocation","clipboard-read"],"startUrl":{"param":"url"},)"
      R"("timezone":{"param":"tz"},"viewport":{"deviceScaleFactor":1.5,"height":800,"mobile":true,"width":1280}},)"
      R"("desktop":{"allowHosts":["api.example.com"],"app":"notepad","args":["-n",{"format":"--user={}","param":"user"}]},)"
      R"("environments":["prod-*","staging"],"evidence":"always",)"
      R"("files":{"logo.png":{"base64":"QUJD"},"orders.csv":{"text":"id\n1\n"}},"imports":["lib/login"],)"
      R"("params":{"url":{"default":"https://example.com","type":"string"},"user":{"required":true,"type":"string"}},)"
      R"("script":"export default async () => {}",)"
      R"("secrets":{"basic":{"secretRef":"basic-auth"},"token":{"required":true}},)"
      R"("selector":{"matchLabels":{"zone":"eu"}},"timeout":"5m"})");
  expect_round_trip<TestModule>(R"({"script":"export const x = 1;"})");
  // Fills all six Monitor fields. The params mix a boolean, numbers, a string and a nested table
  // with a negative number, so raw values are checked at depth too.
  expect_round_trip<Monitor>(
      R"({"environment":"prod","interval":"5m","params":{"flag":true,"n":3,"r":0.5,"s":"x","t":{"a":[1,-2]}},)"
      R"("selector":{"matchLabels":{"site":"fra"}},"test":"login","timeout":"1m"})");
  // Fills all 17 Suite fields and all six of its notification. Retries, failFast and maxParallel
  // have values other than 0 and false, because a default retries or failFast would be left out of
  // the text.
  expect_round_trip<Suite>(
      R"({"cases":[{"name":"eu","params":{"region":"eu"}},{"name":"us"}],"environment":"prod","failFast":true,)"
      R"("matrix":{"browser":["chromium","webkit"],"n":[1,2.5]},"matrixExclude":[{"browser":"webkit","n":1}],)"
      R"("maxParallel":4,"notify":[{"context":"ci/halvorn","kind":"github","on":["failed","error"],)"
      R"("repo":"acme/web","secretRef":"gh-token","url":"https://api.github.com"}],)"
      R"("params":{"base":"https://x"},"quarantine":["flaky"],"retries":2,"schedule":"*/15 * * * *",)"
      R"("selector":{"matchLabels":{"pool":"a"}},"setup":"login","teardown":"logout",)"
      R"("testSelector":{"matchLabels":{"team":"web"}},"tests":["checkout-*","search"],"timezone":"Europe/Berlin"})");
  expect_round_trip<Environment>(
      R"({"selector":{"matchLabels":{"env":"prod"}},"values":{"base":"https://x","n":[1,"a"],"token":{"secretRef":"t"}}})");
}

// Calls the named entry for each body kind instead of the template that the other cases use. The
// bodies are minimal, since what is read is covered above.
TEST(TestTypes, EntriesOfTheBodyKinds) {
  EXPECT_EQ(deserialize_tracked_test(parse_json(R"({"timeout":"1m","script":"s"})")).timeout, "1m");
  EXPECT_EQ(deserialize_tracked_test_module(parse_json(R"({"script":"s"})")).script, "s");
  // The first three monitor fields are the required ones, so an array of three elements is enough.
  EXPECT_EQ(deserialize_tracked_monitor(parse_json(R"(["t","1m",{}])")).test, "t");
  EXPECT_EQ(deserialize_tracked_suite(parse_json(R"({"tests":["a"]})")).tests.size(), 1u);
  EXPECT_FALSE(deserialize_tracked_environment(parse_json("{}")).selector);
  try {
    // Both cookies lack a name, so the path shows that reading stops at the first failure, index
    // 0.
    deserialize_tracked_test(parse_json(test_with_browser(R"({"startUrl":"u","cookies":[{},{}]})")));
    // Without this line, a read that succeeds would leave the test case passing with nothing
    // checked.
    FAIL() << "read";
  } catch (const PathError& e) {
    // path() is structured data; format_error_path turns it into text, with list positions in
    // brackets.
    EXPECT_EQ(format_error_path(e.path()), "browser.cookies[0]");
    // error() is the text without the path, which message() would put in front.
    EXPECT_EQ(e.error(), "missing field `name`");
  }
}

}  // namespace

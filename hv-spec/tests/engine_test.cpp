/*
 * Exercises the typed JSON engine in both directions: reading JSON into structs with a path to the
 * first failure, and writing structs back with omission rules. Small templates reduce each case to
 * a string, either the rendered error or compact JSON, so most tests are tables of input and
 * expected text. Later tests cover nesting limits, write-then-read round trips and exact equality.
 * The error wording, the order in which problems are found and the byte order of written keys are
 * all part of what is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_types.hpp"
#include "hv/core/json.hpp"
#include "hv/spec/engine.hpp"

namespace {

using namespace hvtest;
using hv::core::parse_json;
using hv::core::to_compact_json;
using hv::spec::deserialize_tracked;
using hv::spec::ErrorPath;
using hv::spec::PathError;
using hv::spec::PathSegment;
using hv::spec::serialize_value;
using hv::spec::spec_equal;

// The rendered failure of reading `json` as T, or "<ok>".
template <class T>
std::string error_of(const std::string& json) {
  try {
    // The value read is discarded, since just the failure matters here. Exceptions other than
    // PathError pass through and fail the calling test.
    deserialize_tracked<T>(parse_json(json));
  } catch (const PathError& e) {
    return e.message();
  }
  return "<ok>";
}

template <class T>
T read(const std::string& json) {
  return deserialize_tracked<T>(parse_json(json));
}

template <class T>
std::string written(const T& value) {
  return to_compact_json(serialize_value(value));
}

TEST(ErrorPath, TextForm) {
  using S = PathSegment;
  // An empty path prints as a single dot. Keys are joined with dots and are not quoted, so the one
  // key a.b prints just like two nested keys, while sequence indexes attach in brackets without a
  // dot.
  const std::pair<ErrorPath, const char*> cases[] = {
      {{}, "."},
      {{S::key("browser"), S::key("cookies"), S::seq(2), S::key("name")}, "browser.cookies[2].name"},
      {{S::seq(0), S::key("name")}, "[0].name"},
      {{S::seq(1)}, "[1]"},
      {{S::key("m"), S::seq(1), S::seq(0)}, "m[1][0]"},
      {{S::key("labels"), S::unknown()}, "labels.?"},
      {{S::key("tags"), S::key("a.b")}, "tags.a.b"},
      {{S::key("level"), S::variant("high")}, "level.high"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(hv::spec::format_error_path(path), text);
  }
  // The path prefix is left out when the path renders as a lone dot. That covers the empty path
  // and also a real key named ".", which therefore cannot be told apart from the root in the
  // message.
  EXPECT_EQ(hv::spec::render_path_error({}, "missing field `x`"), "missing field `x`");
  EXPECT_EQ(hv::spec::render_path_error({S::key(".")}, "boom"), "boom");
  EXPECT_EQ(hv::spec::render_path_error({S::key("a")}, "boom"), "a: boom");
}

TEST(ErrorPath, FirstRecordingIsKept) {
  using hv::spec::PathLink;
  hv::spec::PathTracker tracker;
  const PathLink root = PathLink::root();
  const PathLink outer = root.map("outer");
  // The step into an optional adds nothing to the text: the path below prints as outer[3].high,
  // with no trace of this link.
  const PathLink some = outer.some();
  const PathLink inner = some.seq(3);
  const PathLink variant = inner.variant("high");
  // The innermost link is recorded first, as happens when a failure travels outwards. The second,
  // shorter recording must not replace it, or the message would lose its detail and read just
  // "outer".
  hv::spec::record_error_path(tracker, variant);
  hv::spec::record_error_path(tracker, outer);
  EXPECT_EQ(hv::spec::format_error_path(tracker.take()), "outer[3].high");
}

struct ErrorCase {
  std::string json;
  std::string error;
};

// Taking a plain function pointer lets one loop serve every target type: callers pass an
// instantiation such as error_of<Body>.
void expect_errors(const std::vector<ErrorCase>& cases,
                   std::string (*reader)(const std::string&)) {
  for (const auto& c : cases) {
    EXPECT_EQ(reader(c.json), c.error) << c.json;
  }
}

TEST(StructReading, PathsAndOrder) {
  // Members that are present are visited in byte order, so with a bad timeout and an undeclared
  // bogus, bogus is reported because b sorts before t. Absent fields are looked for afterwards and
  // in declaration order: an empty object names timeout, although script would sort first. In the
  // array form a bad element is reported before a short length, so the three-element array fails
  // at [2] and not on its size.
  expect_errors(
      {
          // a failure at the root stands alone
          {"{}", "missing field `timeout`"},
          {R"({"timeout":"1m"})", "missing field `script`"},
          {"5", "invalid type: integer `5`, expected struct Body"},
          {"null", "invalid type: null, expected struct Body"},
          {R"({"timeout":5,"script":"s"})", "timeout: invalid type: integer `5`, expected a string"},
          // members in byte order: the first bad one is reported, undeclared keys included
          {R"({"timeout":5,"bogus":1})",
           "bogus: unknown field `bogus`, expected one of `timeout`, `browser`, `level`, `key`, "
           "`tag`, `kinds`, `selector`, `params`, `fallback`, `m`, `named`, `profile`, `script`"},
          {R"({"timeout":"x","browser":{"startUrl":1,"bogus":2}})",
           "browser.bogus: unknown field `bogus`, expected one of `startUrl`, `allowHosts`, "
           "`viewport`, `cookies`, `labels`"},
          // present-value failures come before missing fields
          {R"({"script":1})", "script: invalid type: integer `1`, expected a string"},
          {R"({"timeout":"x","script":"s","browser":{"cookies":[{"name":"a","value":"b"},)"
           R"({"name":"c","value":"d"},{"value":"e"}],"startUrl":"u"}})",
           "browser.cookies[2]: missing field `name`"},
          {R"({"timeout":"x","script":"s","browser":{"startUrl":"u","cookies":[{"foo":1}]}})",
           "browser.cookies[0].foo: unknown field `foo`, expected one of `name`, `value`, "
           "`domain`, `secure`, `httpOnly`"},
          {R"({"timeout":"x","script":"s","browser":{"startUrl":"u","viewport":{"width":1}}})",
           "browser.viewport: missing field `height`"},
          {R"({"timeout":"x","script":"s","browser":{"startUrl":"u","viewport":[1280,"x"]}})",
           "browser.viewport[1]: invalid type: string \"x\", expected u32"},
          {R"({"timeout":"x","script":"s","browser":{"startUrl":"u","allowHosts":null}})",
           "browser.allowHosts: invalid type: null, expected a sequence"},
          {R"({"timeout":"x","script":"s","m":[[1],["x"]]})",
           "m[1][0]: invalid type: string \"x\", expected u32"},
          {R"({"timeout":"x","script":"s","named":{"a.b":{"value":"v"}}})",
           "named.a.b: missing field `name`"},
          {R"({"timeout":"x","script":"s","params":"x"})",
           "params: invalid type: string \"x\", expected a map"},
          {R"({"timeout":"x","script":"s","selector":"app=web"})",
           "selector: selector must be a table"},
          // a top-level key "." renders like the root
          {R"({".":1})",
           "unknown field `.`, expected one of `timeout`, `browser`, `level`, `key`, `tag`, "
           "`kinds`, `selector`, `params`, `fallback`, `m`, `named`, `profile`, `script`"},
          // the array form: fields in declaration order
          {R"(["1m",null,"low","name",null,[],null,{},null,[],{},"prometheus-remote-write"])",
           "invalid length 12, expected struct Body with 13 elements"},
          {R"(["1m",null,"Low"])",
           "[2]: unknown variant `Low`, expected `low` or `high`"},
      },
      &error_of<Body>);

  // Both sides of the array length are covered: too few elements names the struct and its size,
  // too many has a different wording. For u32, 4294967296 is one past the maximum and gives
  // "invalid value", while a float or boolean is "invalid type". A null is refused for mobile, so
  // leaving a field out and setting it to null are not the same there.
  expect_errors(
      {
          {"[1280]", "invalid length 1, expected struct Viewport with 4 elements"},
          {"[]", "invalid length 0, expected struct Viewport with 4 elements"},
          {"[1,2,3,true,5]", "invalid length 5, expected fewer elements in array"},
          {"[1,2,3,4]", "[3]: invalid type: integer `4`, expected a boolean"},
          {"\"chrome\"", "invalid type: string \"chrome\", expected struct Viewport"},
          {R"({"width":1280.5,"height":1})",
           "width: invalid type: floating point `1280.5`, expected u32"},
          {R"({"width":-1,"height":1})", "width: invalid value: integer `-1`, expected u32"},
          {R"({"width":4294967296,"height":1})",
           "width: invalid value: integer `4294967296`, expected u32"},
          {R"({"width":true,"height":1})", "width: invalid type: boolean `true`, expected u32"},
          {R"({"Width":1})",
           "Width: unknown field `Width`, expected one of `width`, `height`, "
           "`deviceScaleFactor`, `mobile`"},
          {R"({"width":1,"height":2,"mobile":null})",
           "mobile: invalid type: null, expected a boolean"},
          {R"({"width":1,"height":2,"deviceScaleFactor":"x"})",
           "deviceScaleFactor: invalid type: string \"x\", expected f64"},
      },
      &error_of<Viewport>);

  // With a sequence as the root, the path starts directly with the index and has no leading dot.
  expect_errors(
      {
          {R"([{"value":"x"}])", "[0]: missing field `name`"},
          {R"([{"name":1,"value":"x"}])", "[0].name: invalid type: integer `1`, expected a string"},
          {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      },
      &error_of<std::vector<Cookie>>);

  // One element is given, yet the length reported is 2. Position 1 can be filled without input,
  // and position 2 is the first that cannot, so the number is the index of that position and not
  // the size of the input.
  EXPECT_EQ(error_of<Alert>(R"(["up"])"), "invalid length 2, expected struct Alert with 3 elements");
  EXPECT_EQ(error_of<AppliesTo>("[]"), "invalid length 0, expected struct AppliesTo with 1 element");
  // The list of expected names changes its wording with its size: two are joined by "or", three or
  // more follow "one of", a single one stands alone, and a struct without fields says so.
  EXPECT_EQ(error_of<Pair>(R"({"x":1})"), "x: unknown field `x`, expected `tags` or `appliesTo`");
  EXPECT_EQ(error_of<Pair>(R"({"tags":{"a":"x","b":1}})"),
            "tags.b: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of<Nothing>(R"({"a":1})"), "a: unknown field `a`, there are no fields");
  EXPECT_EQ(error_of<AppliesTo>(R"({"agentKind":[]})"),
            "agentKind: unknown field `agentKind`, expected `agentKinds`");
}

TEST(ValueReading, Numbers) {
  // Integers out of range give "invalid value", and anything that is not an integer gives "invalid
  // type". A float is refused for an integer field even when it is whole, so 8080.0 fails, and 1e3
  // is a float too and prints as 1000.0. The accepted cases sit on the limits, such as 65535 for
  // u16 with 65536 failing next to it.
  expect_errors(
      {
          {R"({"port":65535})", "<ok>"},
          {R"({"port":65536})", "port: invalid value: integer `65536`, expected u16"},
          {R"({"port":-1})", "port: invalid value: integer `-1`, expected u16"},
          {R"({"port":8080.0})", "port: invalid type: floating point `8080.0`, expected u16"},
          {R"({"port":"8080"})", "port: invalid type: string \"8080\", expected u16"},
          {R"({"count":4294967295})", "<ok>"},
          {R"({"count":4294967296})", "count: invalid value: integer `4294967296`, expected u32"},
          {R"({"big":18446744073709551615})", "<ok>"},
          {R"({"big":-1})", "big: invalid value: integer `-1`, expected u64"},
          {R"({"big":1e3})", "big: invalid type: floating point `1000.0`, expected u64"},
          {R"({"delta":-9223372036854775808})", "<ok>"},
          {R"({"delta":9223372036854775808})",
           "delta: invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"delta":[]})", "delta: invalid type: sequence, expected i64"},
          {R"({"ratio":{}})", "ratio: invalid type: map, expected f64"},
          {R"({"ratio":true})", "ratio: invalid type: boolean `true`, expected f64"},
      },
      &error_of<Numbers>);

  // The conversion works in the other direction: a float field accepts the integer 48 and stores
  // 48.0.
  const auto n = read<Numbers>(R"({"ratio":48,"delta":-3,"big":18446744073709551615})");
  EXPECT_EQ(n.ratio, 48.0);
  EXPECT_EQ(n.delta, -3);
  EXPECT_EQ(n.big, UINT64_MAX);
  EXPECT_EQ(n.count, 7u);  // the member's initialiser is the default
  // a positive integer held as signed counts like an unsigned one
  Json signed_port = Json::object();
  // Parsed text gives positive numbers the unsigned kind, so the signed one has to be assigned by
  // hand to reach this case.
  signed_port["port"] = std::int64_t{443};
  EXPECT_EQ(deserialize_tracked<Numbers>(signed_port).port, 443);
}

TEST(ValueReading, Enumerations) {
  // The text stops after a comma, and each case adds its last members and the closing brace.
  const std::string base = R"({"timeout":"x","script":"s",)";
  // An enumeration is read from a string or from a map with a single key whose value is null. In
  // the map form the name is checked before the value: "hi" fails at level as unknown, whereas
  // "high" with true gets as far as level.high. Names match exactly, so a capital letter or a
  // trailing space is an error.
  expect_errors(
      {
          {base + R"("level":"high"})", "<ok>"},
          {base + R"("level":"Low"})", "level: unknown variant `Low`, expected `low` or `high`"},
          {base + R"("level":{}})", "level: invalid value: map, expected map with a single key"},
          {base + R"("level":{"low":null,"high":null}})",
           "level: invalid value: map, expected map with a single key"},
          {base + R"("level":{"high":true}})", "level.high: invalid type: boolean `true`, expected unit"},
          {base + R"("level":{"hi":1}})", "level: unknown variant `hi`, expected `low` or `high`"},
          {base + R"("level":3})", "level: invalid type: integer `3`, expected string or map"},
          {base + R"("level":[]})", "level: invalid type: sequence, expected string or map"},
          {base + R"("tag":"x"})",
           "tag: unknown variant `x`, expected one of `lowercase`, `inventory`, `agent`"},
          {base + R"("profile":"prometheus-remote-write "})",
           "profile: unknown variant `prometheus-remote-write `, expected `prometheus-remote-write`"},
          {base + R"("kinds":["alloy","Telegraf"]})",
           "kinds[1]: unknown variant `Telegraf`, expected one of `telegraf`, `elastic-agent`, "
           "`halvorn-agent`, `vector`, `logstash`, `alloy`"},
      },
      &error_of<Body>);

  // Here level uses the map form and tag the string form. The order of kinds is kept as given and
  // not sorted.
  auto body = read<Body>(base + R"("level":{"low":null},"tag":"agent","kinds":["alloy","telegraf"]})");
  EXPECT_EQ(body.level, Level::Low);
  EXPECT_EQ(body.tag, Tag::Agent);
  EXPECT_EQ(body.kinds, (std::vector<AgentKind>{AgentKind::Alloy, AgentKind::Telegraf}));
  EXPECT_EQ(read<Body>(R"({"timeout":"x","script":"s"})").level, Level::High);
}

TEST(ValueReading, DefaultsOptionalsAndRawValues) {
  // A null leaves these optional members empty. Raw values keep their number kind, so 2.0 stays a
  // float, and the key a.b is one key, not a path.
  const auto body = read<Body>(
      R"({"timeout":"1m","script":"s","browser":null,"fallback":null,)"
      R"("params":{"u":1,"i":-2,"f":2.0,"l":[[1],[]],"t":{"b":true},"a.b":"dot"}})");
  EXPECT_FALSE(body.browser);
  EXPECT_FALSE(body.fallback);
  // Key was not in the input, so this is its default.
  EXPECT_EQ(body.key, Key::Address);
  EXPECT_TRUE(body.params.at("u").is_number_unsigned());
  EXPECT_TRUE(body.params.at("i").is_number_integer());
  EXPECT_TRUE(body.params.at("f").is_number_float());
  EXPECT_EQ(to_compact_json(body.params.at("l")), "[[1],[]]");
  EXPECT_EQ(to_compact_json(body.params.at("t")), R"({"b":true})");
  EXPECT_EQ(body.params.at("a.b"), "dot");

  // Two of four positions are given. The missing trailing ones take their defaults instead of
  // failing, because width and height are the required fields.
  const auto viewport = read<Viewport>("[1280, 720]");
  EXPECT_EQ(viewport.width, 1280u);
  EXPECT_EQ(viewport.height, 720u);
  EXPECT_FALSE(viewport.device_scale_factor);
  EXPECT_FALSE(viewport.mobile);

  const auto pair = read<Pair>("[]");  // every field defaulted: the empty array reads
  EXPECT_TRUE(pair.tags.empty());

  // a non-finite float in a raw value becomes null
  Json nan_body = parse_json(R"({"timeout":"1m","script":"s"})");
  // JSON text cannot express NaN, so it is placed in the tree directly. The result is a fallback
  // that holds a null, unlike a null in the input, which leaves the optional empty.
  nan_body["fallback"] = std::nan("");
  EXPECT_TRUE(deserialize_tracked<Body>(nan_body).fallback->is_null());
}

TEST(ValueReading, TypedReaderCopiesAndRendersTheFailure) {
  const Json value = parse_json(R"(["a", 5])");
  try {
    hv::spec::read_typed<std::vector<std::string>>(value);
    FAIL();
  } catch (const PathError& e) {
    // The message is the rendered path, a colon and the bare error, and the two parts are also
    // available separately.
    EXPECT_EQ(e.message(), "[1]: invalid type: integer `5`, expected a string");
    EXPECT_EQ(e.error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(e.path(), ErrorPath{PathSegment::seq(1)});
  }
  EXPECT_EQ(to_compact_json(value), R"(["a",5])");  // the caller's value is untouched
}

// Builds from the inside out with a loop and moves, so deep values need neither recursion nor
// copies. The result has one more array than the argument says: 0 gives [] and 2 gives [[[]]].
Json nested_arrays(int levels) {
  Json value = Json::array();
  for (int i = 0; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(ValueReading, DeepInputFailsWithoutExhaustingTheStack) {
  Json params = Json::object();
  params["p"] = nested_arrays(100000);
  EXPECT_THROW(hv::spec::read_typed<JsonMap>(params), PathError);

  Json body = parse_json(R"({"timeout":"1m","script":"s"})");
  // Moved because the tree is 100000 levels deep, and copying it would recurse just as deeply.
  body["params"] = std::move(params);
  try {
    hv::spec::read_typed<Body>(body);
    FAIL();
  } catch (const PathError& e) {
    EXPECT_EQ(e.error(), "recursion limit exceeded");
    // The path stops growing once the limit is hit, so its length follows from kMaxNesting and not
    // from the depth of the input.
    EXPECT_EQ(e.path().size(), hv::spec::kMaxNesting + 1);
    // Sixteen characters are enough to see the path start at params.p and go down through index 0.
    // The whole message would repeat that index for each level.
    EXPECT_EQ(e.message().substr(0, 16), "params.p[0][0][0");
  }
  // Cloning a raw value has to refuse the same input with an error too, since it also walks the
  // whole tree.
  EXPECT_THROW(hv::spec::clone_json_value(body), hv::Error);

  // the limit leaves room for everything the strict JSON reader accepts
  Json shallow = parse_json(R"({"timeout":"1m","script":"s"})");
  shallow["fallback"] = nested_arrays(127);  // 128 arrays
  EXPECT_NO_THROW(hv::spec::read_typed<Body>(shallow));
  // One level more makes 129 arrays, which pins the limit from the other side.
  shallow["fallback"] = nested_arrays(128);
  EXPECT_THROW(hv::spec::read_typed<Body>(shallow), PathError);
}

TEST(Writing, OmissionRulesAndKeyOrder) {
  Browser browser;
  browser.start_url = "u";
  // An empty allowHosts is still written, while empty cookies and labels and an unset viewport are
  // left out. Keys come out in byte order, so allowHosts precedes startUrl.
  EXPECT_EQ(written(browser), R"({"allowHosts":[],"startUrl":"u"})");

  browser.viewport = Viewport{1280, 720, 2.0, false};
  // The two false values behave differently: secure is written because it is an optional that has
  // been set, whereas httpOnly is a plain flag and is left out when false. The unset domain is
  // left out as well.
  browser.cookies.push_back(Cookie{"n", "v", std::nullopt, false, false});
  // Given out of order on purpose. Byte order puts the capital B first, and a-b before ab because
  // the hyphen sorts below letters.
  browser.labels = {{"b", "1"}, {"B", "2"}, {"a-b", "3"}, {"ab", "4"}, {"a", "5"}};
  EXPECT_EQ(written(browser),
            R"({"allowHosts":[],"cookies":[{"name":"n","secure":false,"value":"v"}],)"
            R"("labels":{"B":"2","a":"5","a-b":"3","ab":"4","b":"1"},"startUrl":"u",)"
            R"("viewport":{"deviceScaleFactor":2.0,"height":720,"width":1280}})");

  // JSON has no infinity, so it is written as null. The zero width still appears because it is a
  // required field.
  const Viewport odd{0, 1, std::numeric_limits<double>::infinity(), true};
  EXPECT_EQ(written(odd), R"({"deviceScaleFactor":null,"height":1,"mobile":true,"width":0})");

  Body body;
  body.timeout = "1m";
  body.script = "s";
  // Level, key and kinds are absent because they hold their defaults, but profile is written
  // without having been set.
  EXPECT_EQ(written(body), R"({"profile":"prometheus-remote-write","script":"s","timeout":"1m"})");
  body.level = Level::Low;
  body.key = Key::Name;
  body.kinds = {AgentKind::Alloy, AgentKind::Telegraf};
  EXPECT_EQ(written(body),
            R"({"key":"name","kinds":["alloy","telegraf"],"level":"low",)"
            R"("profile":"prometheus-remote-write","script":"s","timeout":"1m"})");

  Pair pair;
  EXPECT_EQ(written(pair), R"({"tags":{}})");
  // One agent kind is enough to make appliesTo appear. With an empty list the whole member is left
  // out, unlike tags, which is written even when empty.
  pair.applies_to.agent_kinds = {AgentKind::Vector};
  EXPECT_EQ(written(pair), R"({"appliesTo":{"agentKinds":["vector"]},"tags":{}})");

  Json object = Json::object();
  hv::spec::serialize_spec_field(object, "k", std::string("a"));
  // Writing the same key again replaces the earlier value.
  hv::spec::serialize_spec_field(object, "k", std::string("b"));
  EXPECT_EQ(to_compact_json(object), R"({"k":"b"})");
}

// Write, read back, compare (exactly) and write again.
template <class T>
void expect_round_trip(const T& value) {
  const Json first = serialize_value(value);
  const T back = deserialize_tracked<T>(first);
  EXPECT_TRUE(spec_equal(back, value)) << to_compact_json(first);
  // The text is compared as well as the values, so a second write must give the same bytes as the
  // first.
  EXPECT_EQ(to_compact_json(serialize_value(back)), to_compact_json(first));
}

TEST(Writing, RoundTripsEveryTestType) {
  Body full;
  full.timeout = "5m";
  full.script = "main.js";
  // The viewport is given in array form but is written as an object, so the round trip crosses
  // both forms. The repeated "a" must survive, as must the non-ASCII label key.
  full.browser = read<Browser>(
      R"({"startUrl":"https://x","allowHosts":["a","b","a"],"viewport":[1,2,1.5,true],)"
      R"("cookies":[{"name":"n","value":"v","domain":"d","secure":true,"httpOnly":true}],)"
      R"("labels":{"é":"1","z":"2"}})");
  full.level = Level::Low;
  full.key = Key::Name;
  full.tag = Tag::Inventory;
  full.kinds = {AgentKind::Logstash, AgentKind::ElasticAgent};
  full.selector = hv::core::parse_selector_text("env=prod,os in (linux)");
  // The three ones differ in kind and sign and must come back as they were, with 1.0 not turning
  // into 1.
  full.params = read<JsonMap>(R"({"u":1,"i":-1,"f":1.0,"x":[1.5,{"k":null}],"s":"t"})");
  full.fallback = parse_json("2.0");
  // The empty inner list has to keep its place: dropping it would shift {3} from index 2 to 1.
  full.m = {{1, 2}, {}, {3}};
  full.named = {{"c1", Cookie{"a", "b", std::nullopt, std::nullopt, false}}};

  Body minimal;
  minimal.timeout = "1s";
  // An empty script must still be written, because reading fails with a missing field when the key
  // is absent.
  minimal.script = "";

  expect_round_trip(full);
  expect_round_trip(minimal);
  // 65535 and UINT64_MAX are the largest values their fields can hold, so a detour through a
  // narrower or signed type would show up here.
  expect_round_trip(Numbers{65535, 0, UINT64_MAX, -9, 2.0});
  expect_round_trip(Alert{std::nullopt, "absent", "5m"});
  expect_round_trip(AppliesTo{{AgentKind::HalvornAgent}});
  expect_round_trip(Pair{{{"a", "b"}}, AppliesTo{{AgentKind::Alloy}}});
  expect_round_trip(Nothing{});
  expect_round_trip(Viewport{});
  // A secure that is set to false must come back as set, not as empty. The cookie in the full body
  // covers the unset state.
  expect_round_trip(Cookie{"n", "v", std::nullopt, false, false});
}

TEST(Writing, EqualityTellsIntegerFromFloat) {
  Body a;
  a.fallback = Json(std::uint64_t{1});
  Body b = a;
  EXPECT_TRUE(spec_equal(a, b));
  // The JSON library's own comparison treats 1 and 1.0 as equal, so spec_equal has to look at the
  // number kind too.
  b.fallback = Json(1.0);
  EXPECT_FALSE(spec_equal(a, b));
  EXPECT_FALSE(spec_equal(Numbers{.ratio = 1.0}, Numbers{.ratio = 2.0}));
}

}  // namespace

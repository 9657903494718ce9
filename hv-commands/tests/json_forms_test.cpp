/*
 * Fixes the exact compact JSON produced for registry entries, MIB records, browser settings and
 * basic collections, and covers a few text helpers as well. Comparing serialized text rather than
 * JSON values also checks which keys are left out and whether a number keeps its fraction. Object
 * keys come out sorted, so expected strings list them alphabetically whatever the order of the
 * fields. Unset optional fields are generally omitted, while required numbers that JSON cannot
 * express become null.
 */
#include "hv/cmd/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace hv::cmd {
namespace {

using hv::core::Json;
using hv::core::to_compact_json;

TEST(JsonForms, RegistryArg) {
  RegistryArg bare;
  bare.name = "target";
  bare.positional = true;
  bare.help = "What";
  // The unset long, short, default and values fields leave no key behind, but false flags are
  // written out, so a reader can rely on their presence.
  EXPECT_EQ(to_compact_json(registry_arg_to_json(bare)),
            R"({"help":"What","multiple":false,"name":"target","positional":true,"required":false,"takes_value":false})");

  RegistryArg full;
  full.name = "output";
  full.long_ = "output";
  full.short_ = 'o';
  full.takes_value = true;
  full.values = {"table", "json"};
  full.default_ = "table";
  EXPECT_EQ(to_compact_json(registry_arg_to_json(full)),
            R"({"default":"table","help":"","long":"output","multiple":false,"name":"output","positional":false,)"
            R"("required":false,"short":"o","takes_value":true,"values":["table","json"]})");
}

TEST(JsonForms, RegistryEntry) {
  RegistryEntry entry{"changeset submit", CommandEffect::RemoteStage, "Submit", "halvornctl changeset submit", {}, true};
  // Just the name and help are given, so the nested argument shows the same default flags as a
  // standalone one.
  entry.args.push_back(RegistryArg{.name = "id", .help = "h"});
  const Json out = registry_entries_to_json(std::vector<RegistryEntry>{entry});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(to_compact_json(out[0]),
            R"({"about":"Submit","args":[{"help":"h","multiple":false,"name":"id","positional":false,"required":false,)"
            R"("takes_value":false}],"assistant":true,"effect":"remote-stage","name":"changeset submit",)"
            R"("usage":"halvornctl changeset submit"})");
}

TEST(JsonForms, MibRecords) {
  hv::mib::MibObject bare{.name = "sysDescr", .module = "SNMPv2-MIB", .oid = "1.3.6.1.2.1.1.1",
                          .kind = hv::mib::MibKind::Scalar};
  // Syntax, access, units, index and description are unset here, and none of them appears, not
  // even as null or an empty list.
  EXPECT_EQ(to_compact_json(mib_object_to_json(bare)),
            R"({"kind":"scalar","module":"SNMPv2-MIB","name":"sysDescr","oid":"1.3.6.1.2.1.1.1"})");
  hv::mib::MibObject full = bare;
  full.kind = hv::mib::MibKind::Conformance;
  full.syntax = "DisplayString";
  full.access = "read-only";
  full.units = "s";
  // The array is a named local so that its contents stay alive while full refers to them.
  const std::string_view index[] = {"ifIndex", "b"};
  full.index = index;
  full.description = "d";
  EXPECT_EQ(to_compact_json(mib_object_to_json(full)),
            R"({"access":"read-only","description":"d","index":["ifIndex","b"],"kind":"conformance",)"
            R"("module":"SNMPv2-MIB","name":"sysDescr","oid":"1.3.6.1.2.1.1.1","syntax":"DisplayString","units":"s"})");
  EXPECT_EQ(to_compact_json(mib_unresolved_to_json({"a", "M", "p"})), R"({"module":"M","name":"a","parent":"p"})");
}

TEST(JsonForms, Collections) {
  // A vector keeps its own order, b before a, because position may carry meaning.
  EXPECT_EQ(to_compact_json(texts_to_json(std::vector<std::string>{"b", "a"})), R"(["b","a"])");
  EXPECT_EQ(to_compact_json(texts_to_json(std::vector<std::string>{})), "[]");
  EXPECT_EQ(to_compact_json(texts_to_json(std::vector<std::string_view>{"y", "x"})), R"(["y","x"])");
  // A set is written in byte order, which puts the capital B before the lower-case a.
  EXPECT_EQ(to_compact_json(text_set_to_json({"b", "B", "a"})), R"(["B","a","b"])");
  // A key whose set is empty is kept with an empty list.
  EXPECT_EQ(to_compact_json(text_set_map_to_json({{"f", {"string", "float"}}, {"e", {}}})),
            R"({"e":[],"f":["float","string"]})");
  EXPECT_EQ(to_compact_json(text_map_to_json({{"k", "v"}})), R"({"k":"v"})");
  // 2.0 keeps its fraction, so floating-point numbers remain distinguishable from integers in the
  // output.
  EXPECT_EQ(to_compact_json(json_map_to_json({{"k", Json::array({1, 2.0})}})), R"({"k":[1,2.0]})");
  EXPECT_EQ(to_compact_json(json_values_to_json(std::vector<Json>{Json(1), Json("x")})), R"([1,"x"])");
  EXPECT_EQ(text_or_null(std::nullopt), Json());
  EXPECT_EQ(text_or_null(std::optional<std::string>("a")), Json("a"));
  EXPECT_EQ(json_or_null(std::nullopt), Json());
}

TEST(JsonForms, NumbersThatAreNotFiniteAreNull) {
  // JSON has no notation for NaN or infinity, so these values become null, just as an absent
  // number does.
  EXPECT_TRUE(number_or_null(std::nan("")).is_null());
  EXPECT_TRUE(number_or_null(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(number_or_null(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(number_or_null(std::optional<double>()).is_null());
  EXPECT_EQ(to_compact_json(number_or_null(2.0)), "2.0");
}

TEST(JsonForms, Paths) {
  const std::vector<std::filesystem::path> good = {"a/b.toml", "caf\xC3\xA9"};
  EXPECT_EQ(to_compact_json(paths_to_json(good)), "[\"a/b.toml\",\"caf\xC3\xA9\"]");
  // One invalid path among three fails the whole call, so no partial list is returned. The message
  // does not say which path was at fault.
  const std::vector<std::filesystem::path> bad = {"a", "b\xFF", "c"};
  try {
    paths_to_json(bad);
    // Reached when no exception was thrown; without it, a call that accepted the bad path would
    // pass unnoticed.
    FAIL() << "no error";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "path contains invalid UTF-8 characters");
  }
}

TEST(JsonForms, ChangeSetRef) {
  // A missing state drops its key, and the number is signed, as the -3 below shows.
  EXPECT_EQ(to_compact_json(serialize_change_set_ref({"cs1", 7, std::nullopt})), R"({"id":"cs1","number":7})");
  EXPECT_EQ(to_compact_json(serialize_change_set_ref({"cs1", -3, "open"})),
            R"({"id":"cs1","number":-3,"state":"open"})");
}

TEST(JsonForms, ViewportAndGeolocation) {
  // An absent scale factor has no key, whereas one that is present but NaN keeps its key with the
  // value null. The mobile flag is written just when it is true. 4294967295 is the largest
  // unsigned 32-bit value and must not turn negative.
  const std::vector<std::pair<hv::spec::Viewport, std::string>> viewports = {
      {{1280, 800, std::nullopt, false}, R"({"height":800,"width":1280})"},
      {{1280, 800, std::nullopt, true}, R"({"height":800,"mobile":true,"width":1280})"},
      {{1280, 800, 2.0, false}, R"({"deviceScaleFactor":2.0,"height":800,"width":1280})"},
      {{0, 4294967295u, std::nan(""), false}, R"({"deviceScaleFactor":null,"height":4294967295,"width":0})"},
  };
  for (const auto& [v, text] : viewports) EXPECT_EQ(to_compact_json(serialize_viewport(v)), text);

  EXPECT_EQ(to_compact_json(serialize_geolocation({52.5, 13.25, std::nullopt})), R"({"latitude":52.5,"longitude":13.25})");
  // Latitude is required, so NaN leaves a null in its place; the accuracy is given this time and
  // therefore appears.
  EXPECT_EQ(to_compact_json(serialize_geolocation({std::nan(""), 1.0, 10.0})),
            R"({"accuracy":10.0,"latitude":null,"longitude":1.0})");
}

TEST(JsonForms, ResolvedBrowser) {
  hv::spec::ResolvedBrowser minimal;
  minimal.start_url = "https://x";
  // The list of allowed hosts is written even when empty, unlike cookies and permissions, which
  // are absent here.
  EXPECT_EQ(to_compact_json(serialize_resolved_browser(minimal)), R"({"allowHosts":[],"startUrl":"https://x"})");

  hv::spec::ResolvedBrowser full = minimal;
  full.allow_hosts = {"x"};
  full.viewport = hv::spec::Viewport{10, 20, std::nullopt, false};
  full.locale = "de-DE";
  full.timezone = "Europe/Berlin";
  full.color_scheme = "dark";
  full.permissions = {"geolocation"};
  full.geolocation = hv::spec::Geolocation{1.5, 2.5, std::nullopt};
  // Only a name and a value are set, yet the expected text also has the path "/", sameSite "Lax"
  // and two false flags. The domain has no such default and is left out.
  full.cookies = {hv::spec::ResolvedCookie{.name = "n", .value = "v"}};
  // The password field's text is written unchanged under the password key, and the empty host list
  // is kept as [].
  full.http_auth = hv::spec::ResolvedHttpAuth{"u", "secret-name", {}};
  EXPECT_EQ(to_compact_json(serialize_resolved_browser(full)),
            R"({"allowHosts":["x"],"colorScheme":"dark",)"
            R"("cookies":[{"httpOnly":false,"name":"n","path":"/","sameSite":"Lax","secure":false,"value":"v"}],)"
            R"("geolocation":{"latitude":1.5,"longitude":2.5},"httpAuth":{"hosts":[],"password":"secret-name","user":"u"},)"
            R"("locale":"de-DE","permissions":["geolocation"],"startUrl":"https://x","timezone":"Europe/Berlin",)"
            R"("viewport":{"height":20,"width":10}})");

  // Sets every field to something other than its default, so that a swapped or dropped field shows
  // up in the text.
  hv::spec::ResolvedCookie cookie{.name = "n", .value = "v", .domain = "d", .path = "/p", .secure = true,
                                  .http_only = true, .same_site = "Strict"};
  EXPECT_EQ(to_compact_json(serialize_resolved_cookie(cookie)),
            R"({"domain":"d","httpOnly":true,"name":"n","path":"/p","sameSite":"Strict","secure":true,"value":"v"})");
}

TEST(JsonForms, TypedValues) {
  EXPECT_EQ(to_compact_json(typed_values_to_json(std::vector<hv::runner::TypedValue>{})), "[]");
  // The length is the largest unsigned 64-bit value. Passing through a double would round it up to
  // 18446744073709551616, so the exact digits prove that it stays an integer.
  const std::vector<hv::runner::TypedValue> one = {{12, "#email", 18446744073709551615ull}};
  EXPECT_EQ(to_compact_json(typed_values_to_json(one)),
            R"([{"length":18446744073709551615,"line":12,"selector":"#email"}])");
}

TEST(JsonForms, DiagnosticFromJson) {
  const auto object = diagnostic_from_json(Json::parse(R"({"level":"schema","severity":"warning","code":"c","message":"m"})"));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->level, hv::core::Level::Schema);
  EXPECT_EQ(object->severity, hv::core::Severity::Warning);
  // A diagnostic may also be an array, with its values in the order level, severity, code,
  // message.
  EXPECT_TRUE(diagnostic_from_json(Json::parse(R"(["syntax","error","c","m"])")).has_value());
  // Input that is incomplete or of the wrong type gives nullopt, not an exception.
  for (const char* bad : {R"({"level":"schema"})", R"("text")", "42", "null", R"(["syntax"])"}) {
    EXPECT_FALSE(diagnostic_from_json(Json::parse(bad)).has_value()) << bad;
  }
}

TEST(JsonForms, TruncateChars) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string out;
  };
  // The count is in characters, not bytes: two of the three two-byte letters make four bytes, and
  // the four-byte emoji counts as one. Cutting by bytes would split a character.
  const std::vector<Case> cases = {
      {"0123456789ab", 12, "0123456789ab"},
      {"0123456789abcdef", 12, "0123456789ab"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"abc", 0, ""},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.count), c.out) << c.text;
}

TEST(JsonForms, StripVectorConfigLines) {
  // A line is dropped when it starts with VECTOR_CONFIG= after leading whitespace, and the
  // no-break space C2 A0 counts as whitespace. The match is case-sensitive, and a longer name such
  // as X_VECTOR_CONFIG stays. Kept lines retain their indentation but end in a plain newline: the
  // carriage return after A=1 goes, and B=2 gains the newline it lacked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"A=1\r\nVECTOR_CONFIG=/x\n  VECTOR_CONFIG=y\nvector_config=z\nB=2", "A=1\nvector_config=z\nB=2\n"},
      {"\tKEEP=1\n\n", "\tKEEP=1\n\n"},
      {"\xC2\xA0VECTOR_CONFIG=u\n", ""},
      {"X_VECTOR_CONFIG=1\n", "X_VECTOR_CONFIG=1\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_vector_config_lines(in), out) << in;
}

TEST(JsonForms, ExcludedTestsText) {
  // The second test has no reason, so a dash stands in its place.
  EXPECT_EQ(excluded_tests_text(Json::parse(R"({"excluded":[{"test":"a","reason":"r"},{"test":"b"}]})")),
            "excluded: a (r)\nexcluded: b (-)\n");
  // Anything other than an array under excluded gives empty text, as does a missing key or a root
  // that is not an object.
  EXPECT_EQ(excluded_tests_text(Json::parse(R"({"excluded":{"test":"a"}})")), "");
  EXPECT_EQ(excluded_tests_text(Json::parse(R"({})")), "");
  EXPECT_EQ(excluded_tests_text(Json::parse(R"([1])")), "");
}

}  // namespace
}  // namespace hv::cmd

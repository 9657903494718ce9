#include <gtest/gtest.h>

#include "hv/spec/checks/value_rules.hpp"

namespace hv::spec {
namespace {

TEST(ValueRules, HostAllowed) {
  EXPECT_TRUE(host_allowed({"*.EXAMPLE.com."}, "x.example.com."));
  EXPECT_TRUE(host_allowed({"*.example.com"}, "x.y.example.com"));
  EXPECT_FALSE(host_allowed({"*.example.com"}, "example.com"));
  EXPECT_FALSE(host_allowed({"*.example.com"}, "xexample.com"));
  EXPECT_TRUE(host_allowed({"  ", "Api.Example.com"}, "api.EXAMPLE.com"));
  EXPECT_FALSE(host_allowed({"..."}, "..."));
  EXPECT_FALSE(host_allowed({"a.com"}, "b.com"));
}

TEST(ValueRules, LanguageTags) {
  for (const char* ok : {"en", "de-DE", "zh-Hant-TW", "es-419", "abcde-1"}) EXPECT_TRUE(is_bcp47_tag(ok)) << ok;
  for (const char* bad : {"e", "1234-x", "abcd", "en-", "en--US", "-en", "en-abcdefghi", "x-private", "xx_YY", ""}) {
    EXPECT_FALSE(is_bcp47_tag(bad)) << bad;
  }
  std::string long_tag = "en";
  while (long_tag.size() < 36) long_tag += "-abcdefg";
  long_tag.resize(36);
  if (long_tag.back() == '-') long_tag.back() = 'a';
  EXPECT_FALSE(is_bcp47_tag(long_tag));
  EXPECT_TRUE(is_bcp47_tag(long_tag.substr(0, 35).back() == '-' ? long_tag.substr(0, 34) : long_tag.substr(0, 35)));
}

TEST(ValueRules, TimeZones) {
  for (const char* ok : {"UTC", "Europe/Berlin", "America/New_York", "Etc/GMT+5"}) EXPECT_TRUE(is_known_time_zone(ok)) << ok;
  // Files under the database's folder that are no zone name are refused as well.
  for (const char* bad : {"", "/etc/passwd", "Europe/../UTC", "Mars/Olympus", "Europe", "zone.tab",
                          "Europe/./Berlin", "Europe//Berlin", "UTC/", "Europe/Berlin\n", "localtime",
                          "posixrules", "posix/Europe/Berlin", "right/UTC", "tzdata.zi", "europe/berlin"}) {
    EXPECT_FALSE(is_known_time_zone(bad)) << bad;
  }
}

TEST(ValueRules, LenientVersions) {
  auto text = [](std::string_view t) {
    auto v = parse_version_lenient(t);
    if (!v) return std::string("none");
    std::string out = std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
    if (!v->pre.empty()) out += "-" + v->pre;
    return out;
  };
  EXPECT_EQ(text(" v1.28 "), "1.28.0");
  EXPECT_EQ(text("vv2"), "2.0.0");
  EXPECT_EQ(text("7"), "7.0.0");
  EXPECT_EQ(text("1.2-beta.1"), "1.2.0-beta.1");
  EXPECT_EQ(text("1.2.3"), "1.2.3");
  for (const char* bad : {"1.2.3.4", "01.2", "V1.2", "", "1.x"}) EXPECT_EQ(text(bad), "none") << bad;
}

TEST(ValueRules, FileNames) {
  EXPECT_EQ(check_file_name("report.final.csv"), std::nullopt);
  EXPECT_EQ(check_file_name(std::string(125, 'a') + ".csv").value(),
            "file name \"" + std::string(125, 'a') + ".csv\" is not 1 to 128 characters");
  EXPECT_EQ(check_file_name("").value(), "file name \"\" is not 1 to 128 characters");
  EXPECT_EQ(check_file_name("a:b.txt").value(), "file name \"a:b.txt\" has ':', which a file name cannot have");
  EXPECT_EQ(check_file_name(".env").value(), "file name \".env\" starts or ends with a dot or space");
  EXPECT_EQ(check_file_name("notes.").value(), "file name \"notes.\" starts or ends with a dot or space");
  EXPECT_EQ(check_file_name(" a.txt").value(), "file name \" a.txt\" starts or ends with a dot or space");
  EXPECT_EQ(check_file_name("README").value(), "file name \"README\" has no extension (orders.csv, logo.png)");
  EXPECT_EQ(check_file_name("\xc3\xa9t\xc3\xa9.txt"), std::nullopt);
}

TEST(ValueRules, DottedKeys) {
  EXPECT_EQ(split_on_dots("a..b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(all_parts_lower_ident({"inputs", "cpu"}));
  EXPECT_FALSE(all_parts_lower_ident({"inputs", "CPU"}));
  EXPECT_FALSE(all_parts_lower_ident({"inputs", ""}));
  EXPECT_TRUE(all_parts_lower_ident({}));
  EXPECT_FALSE(parts_are_lower_idents({"prometheus"}));
  EXPECT_FALSE(has_key_besides_options_and_plugin({"plugin", "options"}));
  EXPECT_TRUE(has_key_besides_options_and_plugin({"plugin", "type"}));
  EXPECT_FALSE(has_key_besides_options_and_plugin({}));
}

TEST(ValueRules, BrowserFieldsAndTap) {
  hv::spec::Test test;
  Param s;
  s.type = ParamType::String;
  Param i;
  i.type = ParamType::Integer;
  test.params = {{"loc", s}, {"n", i}};
  TestCheckContext tc{test, "t.toml"};
  BrowserCheckContext bc{"t.toml", [&](std::string_view name, std::string_view path, auto& out) {
                           check_test_param_ref(tc, name, path, out);
                         }};
  std::vector<core::Diagnostic> out;
  const char* msg = "is not a BCP 47 language tag such as en-US or de-DE";
  check_browser_string_or_param(bc, "locale", StringOrParam::literal("xx_YY"), is_bcp47_tag, msg, out);
  check_browser_string_or_param(bc, "locale", StringOrParam::param("loc", "{}x"), is_bcp47_tag, msg, out);
  check_browser_string_or_param(bc, "locale", StringOrParam::param("loc", "x"), is_bcp47_tag, msg, out);
  check_browser_string_or_param(bc, "locale", StringOrParam::param("n"), is_bcp47_tag, msg, out);
  check_browser_string_or_param(bc, "locale", StringOrParam::param("gone"), is_bcp47_tag, msg, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].message, "locale: \"xx_YY\" is not a BCP 47 language tag such as en-US or de-DE");
  EXPECT_EQ(out[1].message, "locale's format places the value at {}");
  EXPECT_EQ(out[2].message, "n is not a string parameter");
  EXPECT_EQ(out[3].message, "gone is not a parameter of the test");
  for (const auto& d : out) {
    EXPECT_EQ(d.path, "spec.browser.locale");
    EXPECT_EQ(d.file, "t.toml");
  }

  out.clear();
  check_tap_limits(out, "telegraf", Tap{true, 0, 501, {"", ""}}, "s.toml");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].code, "telegraf.tap_seconds");
  EXPECT_EQ(out[1].code, "telegraf.tap_events");
  EXPECT_EQ(out[2].code, "telegraf.tap_redact");
  EXPECT_EQ(out[2].path, "spec.tap.redact");
  out.clear();
  check_tap_limits(out, "vector", Tap{true, 300, 1, {}}, "s.toml");
  check_tap_limits(out, "vector", std::nullopt, "s.toml");
  EXPECT_TRUE(out.empty());
}

TEST(ValueRules, SpecValues) {
  EXPECT_EQ(format_case_label("login", std::nullopt), "login");
  EXPECT_EQ(format_case_label("login", "eu"), "login [eu]");
  EXPECT_EQ(json_value_text(Json("a\"b")), "a\"b");
  EXPECT_EQ(json_value_text(Json(true)), "true");
  EXPECT_EQ(json_value_text(Json::array({1, "a"})), "[1,\"a\"]");
  EXPECT_EQ(json_value_text(Json::object()), "{}");
  EXPECT_EQ(json_value_text(Json(nullptr)), "null");
  EXPECT_EQ(selector_to_value(core::Selector{}), Json::object());

  hv::spec::Test test;
  Param i;
  i.type = ParamType::Integer;
  test.params = {{"n", i}, {"both", i}};
  test.secrets["both"] = TestSecret{};
  auto v = resolve_cli_param(test, "n", Json("42"));
  ASSERT_TRUE(std::holds_alternative<cli_param::Value>(v));
  EXPECT_EQ(std::get<cli_param::Value>(v).value, Json(42));
  auto bad = resolve_cli_param(test, "n", Json("x"));
  ASSERT_TRUE(std::holds_alternative<cli_param::Invalid>(bad));
  EXPECT_EQ(std::get<cli_param::Invalid>(bad).message.rfind("parameter n: ", 0), 0u);
  EXPECT_TRUE(std::holds_alternative<cli_param::Invalid>(resolve_cli_param(test, "n", Json(1.5))));
  EXPECT_TRUE(std::holds_alternative<cli_param::Undeclared>(resolve_cli_param(test, "m", Json("1"))));
  EXPECT_TRUE(std::holds_alternative<cli_param::Secret>(resolve_cli_param(test, "both", Json(1))));
}

// Reads `value` as the Selector field spec.grant (optional or not) and shows the outcome: the
// selector's JSON form, "none", or the failure with its path.
std::string read_grant(Json value, bool optional) {
  PathTracker tracker;
  const PathLink root = PathLink::root();
  const PathLink spec = root.field("spec");
  const PathLink grant = spec.field("grant");
  try {
    if (!optional) return core::to_compact_json(selector_to_value(deserialize_selector_value(value, grant, tracker)));
    auto selector = deserialize_some_selector_value(value, grant, tracker);
    return selector ? core::to_compact_json(selector_to_value(*selector)) : "none";
  } catch (const ReadError& e) {
    return render_path_error(tracker.take(), e.message());
  }
}

TEST(ValueRules, SelectorFields) {
  const Json full = Json::parse(
      R"({"matchExpressions":[{"key":"os","operator":"In","values":["linux"]}],"matchLabels":{"env":"prod"}})");
  for (bool optional : {false, true}) {
    EXPECT_EQ(read_grant(Json::object(), optional), "{}");
    EXPECT_EQ(read_grant(full, optional), core::to_compact_json(full));
    EXPECT_EQ(read_grant(Json("env=prod"), optional), "spec.grant: selector must be a table");
    EXPECT_EQ(read_grant(Json::parse(R"({"matchLabels":{"env":1}})"), optional),
              "spec.grant: matchLabels.env must be a string");
  }
  EXPECT_EQ(read_grant(Json(nullptr), true), "none");
  EXPECT_EQ(read_grant(Json(nullptr), false), "spec.grant: selector must be a table");
}

}  // namespace
}  // namespace hv::spec

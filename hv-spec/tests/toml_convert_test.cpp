/*
 * Pins how JSON documents become TOML tables and how those tables are written as text. One helper
 * turns a refusal into a comparable string, the other carries on to the text writer. The tests go
 * from refused values and the datetime marker to layout, a round trip through the TOML parser and
 * very deep input.
 */
#include <gtest/gtest.h>

#include "hv/core/json.hpp"
#include "hv/spec/toml_convert.hpp"

namespace {

using hv::core::Json;
using hv::core::parse_json;
using namespace hv::spec;

// Success yields "<ok>", so accepted and refused inputs share one table. Only hv::Error is caught;
// another exception type would escape to the test.
std::string conversion_error(const Json& value) {
  try {
    json_object_to_toml_table(value);
  } catch (const hv::Error& e) {
    return e.message();
  }
  return "<ok>";
}

std::string toml_text(const std::string& json) {
  return toml_table_to_text(json_object_to_toml_table(parse_json(json)));
}

TEST(JsonToToml, Refusals) {
  // Key order decides the marker cases: "z" sorts after "$", so the marker comes first and the
  // extra entry is an error, while "!" sorts before "$" and leaves a plain table. The integers sit
  // on the signed 64-bit edge: 2^63 - 1 passes, 2^63 does not.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":null})", "invalid type: null, expected any valid TOML value"},
      {R"({"a":[1,null]})", "invalid type: null, expected any valid TOML value"},
      {R"({"a":9223372036854775808})", "u64 value was too large"},
      {R"({"a":9223372036854775807})", "<ok>"},
      {R"({"a":{"$__toml_private_datetime":5}})",
       "invalid type: integer `5`, expected string containing a datetime"},
      {R"({"a":{"$__toml_private_datetime":"2024-02-30"}})", "\"2024-02-30\" is not a TOML date-time"},
      {R"({"a":{"$__toml_private_datetime":"2024-01-02T03:04:05Z","z":1}})",
       "invalid length 2, expected fewer elements in map"},
      {R"({"a":{"!":1,"$__toml_private_datetime":"x"}})", "<ok>"},
      {R"({"a":{}})", "<ok>"},
      {"[]", "invalid type: sequence, expected a map"},
  };
  for (const auto& [json, error] : cases) EXPECT_EQ(conversion_error(parse_json(json)), error) << json;
}

TEST(JsonToToml, DatetimeMarker) {
  // Output is normalised: a lowercase t or a space becomes T, and missing seconds become :00.
  const std::pair<const char*, const char*> cases[] = {
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"1979-05-27t07:32:00.999-07:30", "1979-05-27T07:32:00.999-07:30"},
      {"1979-05-27 07:32", "1979-05-27T07:32:00"},
      {"2024-02-29", "2024-02-29"},
      {"07:32:00.5", "07:32:00.5"},
  };
  for (const auto& [input, written] : cases) {
    Json doc = Json::object();
    doc["at"] = Json::object({{std::string(kTomlDatetimeKey), input}});
    EXPECT_EQ(toml_table_to_text(json_object_to_toml_table(doc)), std::string("at = ") + written + "\n")
        << input;
  }
  // In turn: no leap day in 2023, hour 24, a one-digit offset hour, an offset without a date,
  // trailing text, empty input.
  for (const char* bad : {"2023-02-29", "1979-05-27T24:00:00", "1979-05-27T07:32:00+7:00",
                          "07:32:00Z", "1979-05-27x", ""}) {
    EXPECT_THROW(parse_toml_datetime(bad), hv::Error) << bad;
  }
  // the marker counts only as the smallest key: otherwise it is a plain key
  EXPECT_EQ(toml_text(R"({"t":{"!":1,"$__toml_private_datetime":"x"}})"),
            "[t]\n\"!\" = 1\n\"$__toml_private_datetime\" = \"x\"\n");
}

TEST(JsonToToml, TextLayout) {
  // Plain values must precede subtables, or they would belong to the last header. spec.instances
  // holds nothing but tables and gets no header, while the empty table needs one to survive.
  EXPECT_EQ(toml_text(R"({"kind":"Layer","apiVersion":"v1","spec":{"instances":{"inputs.cpu":)"
                      R"({"options":{"percpu":true}}},"agentKind":"telegraf","n":[1,-2,2.0],)"
                      R"("rows":[{"a":1},{"b":{"c":"x"}}],"empty":{}},"metadata":{"name":"x"}})"),
            "apiVersion = \"v1\"\n"
            "kind = \"Layer\"\n"
            "\n[metadata]\n"
            "name = \"x\"\n"
            "\n[spec]\n"
            "agentKind = \"telegraf\"\n"
            "n = [1, -2, 2.0]\n"
            "\n[spec.empty]\n"
            "\n[spec.instances.\"inputs.cpu\".options]\n"
            "percpu = true\n"
            "\n[[spec.rows]]\n"
            "a = 1\n"
            "\n[[spec.rows]]\n"
            "\n[spec.rows.b]\n"
            "c = \"x\"\n");
  // An array that mixes arrays and tables cannot use [[a]] headers, so it is written inline.
  EXPECT_EQ(toml_text(R"({"a":[[{"x":1}],{"y":[]}],"q":"say \"hi\"\n"})"),
            "a = [[{ x = 1 }], { y = [] }]\nq = \'\'\'\nsay \"hi\"\n\'\'\'\n");
}

TEST(JsonToToml, TextReadsBackAsTheSameTable) {
  const auto table = json_object_to_toml_table(parse_json(
      R"({"a":{"b":[{"c":{"d":[1,2.5,"x"]}},{"e":{"$__toml_private_datetime":"2024-01-02T03:04:05.25+01:00"}}]},)"
      R"("k e y":{"é":true,"":""},"m":[[],[{}]],"s":"line\nnext","f":-1e300})"));
  EXPECT_EQ(toml::parse(toml_table_to_text(table)), table) << toml_table_to_text(table);
}

TEST(JsonToToml, DeepValuesFail) {
  // Built from the inside out by moving, so the setup itself does not recurse.
  Json value = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  Json doc = Json::object();
  doc["deep"] = std::move(value);
  EXPECT_EQ(conversion_error(doc), "recursion limit exceeded");
}

}  // namespace

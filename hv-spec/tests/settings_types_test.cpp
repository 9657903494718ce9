/*
 * Checks how a Settings body is read from JSON by its object name and written back. read_settings
 * picks the body type from the name, and settings_name and serialize_settings go the other way. A
 * body may be an object, or an array whose entries fill the fields by position. Writing leaves out
 * unset fields, so output can differ from input, and those cases are checked on their own.
 */
#include "hv/spec/types/settings_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::spec {
namespace {

using core::parse_json;

// The message of reading `json` as the Settings body `name`, or "<ok>".
std::string error_of(std::string_view name, std::string_view json) {
  // Another exception type than Error passes through and fails the calling test.
  try {
    read_settings(name, parse_json(json));
  } catch (const Error& e) {
    return e.message();
  }
  return "<ok>";
}

TEST(SettingsTypes, EmptyTableGivesDefaultsAndWritesBackEmpty) {
  // Looping over kSettingsNames takes in a newly added name without a new row. An empty object
  // must be enough for each, so a required field in a Settings type would break this test.
  for (std::string_view name : kSettingsNames) {
    const Settings settings = read_settings(name, parse_json("{}"));
    EXPECT_EQ(settings_name(settings), name);
    EXPECT_EQ(serialize_settings(settings), Json::object()) << name;
    // The array form never fails for being short.
    EXPECT_EQ(read_settings(name, parse_json("[]")).index(), settings.index()) << name;
  }
}

TEST(SettingsTypes, NestedDefaults) {
  const auto telegraf = read_telegraf_settings(parse_json(R"({"telemetry":{},"tap":{}})"));
  // An empty nested table counts as present. ASSERT stops the test before the dereferences below
  // if either is unset.
  ASSERT_TRUE(telegraf.telemetry && telegraf.tap);
  // Once their table is given, the two flags have opposite defaults: telemetry is on and tap is
  // off.
  EXPECT_TRUE(telegraf.telemetry->enabled);
  EXPECT_FALSE(telegraf.tap->enabled);
  EXPECT_FALSE(telegraf.heartbeat);
  // Both flags are written although the input did not give them, so an empty telemetry table comes
  // back with enabled set to true.
  EXPECT_EQ(serialize_value(telegraf),
            parse_json(R"({"telemetry":{"enabled":true},"tap":{"enabled":false}})"));

  // The two entries fill interval and then log level; the log limit has no entry and stays unset.
  const auto vector = read_vector_settings(parse_json(R"({"heartbeat":["30s","debug"]})"));
  ASSERT_TRUE(vector.heartbeat);
  EXPECT_EQ(vector.heartbeat->interval, "30s");
  EXPECT_EQ(vector.heartbeat->log_level, "debug");
  EXPECT_FALSE(vector.heartbeat->log_limit);

  const auto telemetry = read_typed<AgentTelemetry>(parse_json(R"([false,"30s"])"));
  EXPECT_FALSE(telemetry.enabled);
  EXPECT_EQ(telemetry.interval, "30s");

  // The outer array is the body and its first entry is the labels list. The repeated label is
  // kept, since labels is a list and not a set.
  const auto alerting = read_alerting_settings(parse_json(R"([["a","a"]])"));
  EXPECT_EQ(alerting.labels, (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(alerting.required_tags.empty());

  // A run count of 0 is kept and written; none is not written.
  const auto tests = read_test_settings(parse_json(R"({"failedRunsKept":0,"suiteRunsKept":4294967295})"));
  EXPECT_EQ(tests.failed_runs_kept, 0u);
  EXPECT_FALSE(tests.passed_runs_kept);
  // 4294967295 is 2^32 - 1, the largest u32, and must survive reading and writing.
  EXPECT_EQ(serialize_value(tests), parse_json(R"({"failedRunsKept":0,"suiteRunsKept":4294967295})"));
}

TEST(SettingsTypes, FullBodiesRoundTrip) {
  // Durations and URIs are plain text at this stage: "not a duration" and "no uri" are read and
  // written unchanged, so a body that reads without error may still hold a malformed one.
  const std::pair<const char*, const char*> cases[] = {
      {"telegraf",
       R"({"watchInterval":"10s","heartbeat":{"interval":"30s","logLevel":"info","logLimit":5},
           "status":{"fail":"x"},"telemetry":{"enabled":false,"interval":"1m",
           "selector":{"matchLabels":{"env":"prod"}}},"projectedLabels":["env"],
           "hostTag":"inventory","tap":{"enabled":true,"maxSeconds":60,"maxEvents":10,
           "redact":["password"]}})"},
      {"elastic-agent", R"({"pollTimeout":"5m","projectedLabels":["a"],"upgradeSourceUri":"no uri"})"},
      {"logstash", R"({"pollInterval":"1m","heartbeat":{"interval":"1m","caFile":"/ca.pem"}})"},
      {"alloy", R"({"stabilityLevel":"public-preview","communityComponents":true})"},
      {"retention", R"({"silentAgents":"not a duration","diagnostics":"7d"})"},
      {"assistant", R"({"defaultModel":"m","promptAddendum":"p","mcp":true})"},
  };
  for (const auto& [name, json] : cases) {
    EXPECT_EQ(serialize_settings(read_settings(name, parse_json(json))), parse_json(json)) << name;
  }
  // false flags are not written.
  EXPECT_EQ(serialize_settings(read_settings("assistant", parse_json(R"({"mcp":false})"))),
            Json::object());
}

TEST(SettingsTypes, ReadingErrors) {
  // The path before a message joins fields with dots and counts list entries from 0, so the third
  // entry of redact is tap.redact[2]. An error about the body itself has no path, as with 5 for
  // assistant. Null for a list is an error, unlike leaving the field out, and the object name is
  // case-sensitive.
  const struct {
    const char* name;
    const char* json;
    const char* message;
  } cases[] = {
      {"telegraf", R"({"hostTag":"host"})",
       "hostTag: unknown variant `host`, expected one of `lowercase`, `inventory`, `agent`"},
      {"telegraf", R"({"pollInterval":"1m"})",
       "pollInterval: unknown field `pollInterval`, expected one of `watchInterval`, "
       "`heartbeat`, `status`, `telemetry`, `projectedLabels`, `hostTag`, `tap`"},
      {"telegraf", R"({"tap":"on"})", "tap: invalid type: string \"on\", expected struct Tap"},
      {"telegraf", R"({"tap":{"maxSeconds":-1}})",
       "tap.maxSeconds: invalid value: integer `-1`, expected u32"},
      {"vector", R"({"tap":{"redact":["a","b",3]}})",
       "tap.redact[2]: invalid type: integer `3`, expected a string"},
      {"vector", R"({"heartbeat":["30s","debug",1,2]})",
       "heartbeat: invalid length 4, expected fewer elements in array"},
      {"elastic-agent", R"({"heartbeat":{}})",
       "heartbeat: unknown field `heartbeat`, expected one of `pollTimeout`, "
       "`projectedLabels`, `upgradeSourceUri`"},
      {"alloy", R"({"stabilityLevel":"beta"})",
       "stabilityLevel: unknown variant `beta`, expected one of `experimental`, "
       "`public-preview`, `generally-available`"},
      {"logstash", R"({"heartbeat":{"logLevel":"info"}})",
       "heartbeat.logLevel: unknown field `logLevel`, expected `interval` or `caFile`"},
      {"logstash", R"({"projectedLabels":null})",
       "projectedLabels: invalid type: null, expected a sequence"},
      {"tests", R"({"failedRunsKept":2.5})",
       "failedRunsKept: invalid type: floating point `2.5`, expected u32"},
      {"tests", R"({"metricLabels":["a",1]})",
       "metricLabels[1]: invalid type: integer `1`, expected a string"},
      {"usage", R"({"metricLabels":[],"x":1})", "x: unknown field `x`, expected `metricLabels`"},
      {"alerting", R"({"labels":{"a":"b"}})", "labels: invalid type: map, expected a sequence"},
      {"retention", R"([null,null,null,null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {"assistant", "5", "invalid type: integer `5`, expected struct AssistantSettings"},
      {"Telegraf", "{}",
       "unknown Settings object Telegraf; expected one of telegraf, elastic-agent, vector, "
       "logstash, alloy, tests, usage, retention, assistant, alerting"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.name, c.json), c.message) << c.json;
}

}  // namespace
}  // namespace hv::spec

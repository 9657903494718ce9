/*
 * Checks the text form of the spec enums in both directions. The helper parses JSON, decodes it as
 * the wanted type and reduces the outcome to one string, so that refusals and successes are
 * compared alike. Ordinary enums share one message wording, while Evidence has its own and is
 * tested apart.
 */
#include <gtest/gtest.h>

#include "hv/core/json.hpp"
#include "hv/spec/enums.hpp"

namespace {

using hv::core::parse_json;
using namespace hv::spec;

// The decoded value is dropped, so "<ok>" says that decoding worked, not what it gave; exceptions
// other than PathError escape and fail the test.
template <class T>
std::string enum_error_of(const std::string& json) {
  try {
    deserialize_tracked<T>(parse_json(json));
  } catch (const PathError& e) {
    return e.message();
  }
  return "<ok>";
}

TEST(Enumerations, NamesInOrderAndTheirMessages) {
  // The ending depends on the number of names: one stands alone, two are joined by "or", three or
  // more follow "one of". The order of names is checked too.
  const std::string prefix = "unknown variant `x`, expected ";
  EXPECT_EQ(enum_error_of<AgentKind>(R"("x")"),
            prefix + "one of `telegraf`, `elastic-agent`, `halvorn-agent`, `vector`, `logstash`, `alloy`");
  EXPECT_EQ(enum_error_of<Assurance>(R"("x")"), prefix + "`low` or `high`");
  EXPECT_EQ(enum_error_of<Charset>(R"("x")"), prefix + "`any` or `printable`");
  EXPECT_EQ(enum_error_of<HostTag>(R"("x")"), prefix + "one of `lowercase`, `inventory`, `agent`");
  EXPECT_EQ(enum_error_of<InputProfile>(R"("x")"), prefix + "`prometheus-remote-write`");
  EXPECT_EQ(enum_error_of<ParamType>(R"("x")"),
            prefix + "one of `string`, `integer`, `number`, `boolean`, `duration`, `list`, `table`, `secret`");
  EXPECT_EQ(enum_error_of<StabilityLevel>(R"("x")"),
            prefix + "one of `experimental`, `public-preview`, `generally-available`");
  EXPECT_EQ(enum_error_of<SuiteNotifyKind>(R"("x")"), prefix + "one of `webhook`, `github`, `gitlab`");
  EXPECT_EQ(enum_error_of<TargetKey>(R"("x")"), prefix + "`address` or `name`");
  EXPECT_EQ(enum_error_of<WapiObject>(R"("x")"), prefix + "`ipv4address` or `record:host`");

  EXPECT_EQ(deserialize_tracked<WapiObject>(parse_json(R"("record:host")")), WapiObject::RecordHost);
  // A variant may also be an object with the name as its key and null as its content; the 1 in the
  // next case is refused, with the key as path.
  EXPECT_EQ(deserialize_tracked<ParamType>(parse_json(R"({"secret":null})")), ParamType::Secret);
  EXPECT_EQ(enum_error_of<Assurance>(R"({"high":1})"), "high: invalid type: integer `1`, expected unit");
  EXPECT_EQ(serialize_value(StabilityLevel::PublicPreview), "public-preview");
  EXPECT_EQ(serialize_value(AgentKind::ElasticAgent), "elastic-agent");
}

TEST(Enumerations, Evidence) {
  // Matching respects case, a refused string is quoted with its quotes escaped, and a value of
  // another type is not echoed.
  const std::pair<const char*, const char*> cases[] = {
      {R"("trace")", "<ok>"},
      {R"("Always")", "evidence \"Always\" is not \"off\", \"failure\", \"trace\" or \"always\""},
      {R"("a\"b")", "evidence \"a\\\"b\" is not \"off\", \"failure\", \"trace\" or \"always\""},
      {"true", "evidence is \"off\", \"failure\", \"trace\" or \"always\""},
      {"1", "evidence is \"off\", \"failure\", \"trace\" or \"always\""},
  };
  for (const auto& [json, error] : cases) EXPECT_EQ(enum_error_of<Evidence>(json), error) << json;
  EXPECT_EQ(enum_error_of<std::vector<Evidence>>(R"(["off","Failure"])"),
            "[1]: evidence \"Failure\" is not \"off\", \"failure\", \"trace\" or \"always\"");
  EXPECT_EQ(serialize_value(Evidence::Failure), "failure");
  EXPECT_EQ(parse_evidence("always"), Evidence::Always);
}

}  // namespace

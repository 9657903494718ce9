#include <gtest/gtest.h>

#include "hv/core/diagnostic.hpp"

namespace {

using hv::core::Diagnostic;
using hv::core::Json;
using hv::core::Level;
using hv::core::Severity;

// The message of the read error, or "" when the value reads.
std::string read_error(const Json& value) {
  try {
    hv::core::deserialize_diagnostic(value);
    return "";
  } catch (const hv::core::DiagnosticReadError& e) {
    return e.message();
  }
}

Json minimal() {
  return Json{{"level", "spec"}, {"severity", "warning"}, {"code", "spec.x"}, {"message", "m"}};
}

TEST(Diagnostic, ObjectWithRequiredFieldsOnly) {
  Diagnostic d = hv::core::deserialize_diagnostic(minimal());
  Diagnostic want;
  want.level = Level::Spec;
  want.severity = Severity::Warning;
  want.code = "spec.x";
  want.message = "m";
  EXPECT_EQ(d, want);
}

TEST(Diagnostic, ObjectWithEveryFieldAndAnUnknownMember) {
  Json v = minimal();
  v["file"] = "layers/a.toml";
  v["path"] = "spec.tap";
  v["line"] = 7;
  v["host"] = "h1";
  v["agent_kind"] = "telegraf";
  v["agent_version"] = "1.30";
  v["artifact_hash"] = nullptr;
  v["secret"] = "s";
  v["extra"] = Json::array({1, 2});
  Diagnostic d = hv::core::deserialize_diagnostic(v);
  EXPECT_EQ(d.file, "layers/a.toml");
  EXPECT_EQ(d.path, "spec.tap");
  EXPECT_EQ(d.line, 7u);
  EXPECT_EQ(d.host, "h1");
  EXPECT_EQ(d.agent_kind, "telegraf");
  EXPECT_EQ(d.agent_version, "1.30");
  EXPECT_EQ(d.artifact_hash, std::nullopt);
  EXPECT_EQ(d.secret, "s");
}

TEST(Diagnostic, ObjectErrors) {
  struct Case {
    const char* name;
    Json value;
    const char* error;
  };
  auto with = [](const char* key, Json value) {
    Json v = minimal();
    v[key] = std::move(value);
    return v;
  };
  auto without = [](const char* key) {
    Json v = minimal();
    v.erase(key);
    return v;
  };
  const Case cases[] = {
      {"missing code", without("code"), "missing field `code`"},
      {"required fields checked in declaration order", Json{{"message", "m"}},
       "missing field `level`"},
      {"unknown severity", with("severity", "fatal"),
       "unknown variant `fatal`, expected one of `error`, `warning`, `info`"},
      {"unknown level", with("level", "Spec"),
       "unknown variant `Spec`, expected one of `syntax`, `spec`, `schema`, `sandbox`"},
      {"severity map with two keys", with("severity", Json{{"error", nullptr}, {"info", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {"severity empty map", with("severity", Json::object()),
       "invalid value: map, expected map with a single key"},
      {"severity map value not null", with("severity", Json{{"error", 1}}),
       "invalid type: integer `1`, expected unit"},
      {"severity number", with("severity", 2), "invalid type: integer `2`, expected string or map"},
      {"line negative", with("line", -1), "invalid value: integer `-1`, expected u32"},
      {"line too large", with("line", 4294967296ULL),
       "invalid value: integer `4294967296`, expected u32"},
      {"line float", with("line", 7.0), "invalid type: floating point `7.0`, expected u32"},
      {"file number", with("file", 42), "invalid type: integer `42`, expected a string"},
      {"code null", with("code", nullptr), "invalid type: null, expected a string"},
      // Members are read in ascending name order, so `code` fails before `severity`.
      {"first bad member in name order",
       Json{{"code", true}, {"severity", "x"}, {"level", "spec"}, {"message", "m"}},
       "invalid type: boolean `true`, expected a string"},
      {"string", Json("x"), "invalid type: string \"x\", expected struct Diagnostic"},
      {"null", Json(nullptr), "invalid type: null, expected struct Diagnostic"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.value), c.error) << c.name;
}

TEST(Diagnostic, EnumerationsInMapForm) {
  EXPECT_EQ(hv::core::deserialize_severity(Json{{"warning", nullptr}}), Severity::Warning);
  EXPECT_EQ(hv::core::deserialize_level(Json{{"sandbox", nullptr}}), Level::Sandbox);
  EXPECT_EQ(hv::core::deserialize_level(Json("schema")), Level::Schema);
}

TEST(Diagnostic, LineBounds) {
  Json v = minimal();
  v["line"] = 4294967295ULL;
  EXPECT_EQ(hv::core::deserialize_diagnostic(v).line, 4294967295u);
  v["line"] = nullptr;
  EXPECT_EQ(hv::core::deserialize_diagnostic(v).line, std::nullopt);
}

TEST(Diagnostic, ArrayForm) {
  Diagnostic d = hv::core::deserialize_diagnostic(Json::array({"syntax", "error", "c", "m"}));
  EXPECT_EQ(d.level, Level::Syntax);
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_EQ(d.code, "c");
  EXPECT_EQ(d.message, "m");
  EXPECT_EQ(d.file, std::nullopt);

  Diagnostic full = hv::core::deserialize_diagnostic(
      Json::array({"schema", "info", "c", "m", "f", "p", 3, "h", "k", "v", "a", "s"}));
  EXPECT_EQ(full.line, 3u);
  EXPECT_EQ(full.secret, "s");

  EXPECT_EQ(read_error(Json::array({"syntax", "error", "c"})),
            "invalid length 3, expected struct Diagnostic with 12 elements");
  EXPECT_EQ(read_error(Json::array()), "invalid length 0, expected struct Diagnostic with 12 elements");
  Json thirteen = Json::array({"syntax", "error", "c", "m"});
  for (int i = 0; i < 9; ++i) thirteen.push_back(nullptr);
  EXPECT_EQ(read_error(thirteen), "invalid length 13, expected fewer elements in array");
  // An element error comes before the length check.
  EXPECT_EQ(read_error(Json::array({"nope"})),
            "unknown variant `nope`, expected one of `syntax`, `spec`, `schema`, `sandbox`");
}

TEST(Diagnostic, ProblemListFailsAsAWhole) {
  Json second = minimal();
  second.erase("message");
  Json list = Json::array({minimal(), second});
  try {
    hv::core::deserialize_problem_diagnostics_seq(list);
    FAIL() << "expected an error";
  } catch (const hv::core::DiagnosticReadError& e) {
    EXPECT_EQ(e.message(), "missing field `message`");
  }
  EXPECT_EQ(hv::core::deserialize_problem_diagnostics_seq(Json::array({minimal(), minimal()})).size(),
            2u);
}

TEST(Diagnostic, Names) {
  EXPECT_EQ(hv::core::severity_name(Severity::Info), "info");
  EXPECT_EQ(hv::core::diagnostic_level_to_json(Level::Sandbox), Json("sandbox"));
}

}  // namespace

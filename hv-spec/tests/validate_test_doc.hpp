// Test documents for the Test rules: a valid browser test body with a JSON fragment merged
// over it (a null member removes a key), read by the ordinary body reader, and the findings
// written one per line as "code|message|path".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/spec_body.hpp"
#include "hv/spec/validate/test_rules.hpp"

namespace hv::spec::testdoc {

using Lines = std::vector<std::string>;

inline constexpr std::string_view kFile = "tests/shop/checkout.toml";

inline Json base_test() {
  return core::parse_json(
      R"json({"timeout":"30s","script":"await app.open()",)json"
      R"json("browser":{"startUrl":"https://shop.example.com/cart"}})json");
}

// `base` with `fragment` merged over it.
inline Json merged(Json base, const Json& fragment) {
  base.merge_patch(fragment);
  return base;
}

inline hv::spec::Test read_test(const Json& body) {
  const SpecObject object = read_spec_body(core::SpecKind::Test, "checkout", body);
  return *object.get_if<hv::spec::Test>();
}

inline Lines lines_of(const std::vector<core::Diagnostic>& list) {
  Lines out;
  for (const auto& d : list) {
    EXPECT_EQ(d.level, core::Level::Syntax) << d.code;
    EXPECT_EQ(d.severity, core::Severity::Error) << d.code;
    EXPECT_EQ(d.file, std::string(kFile)) << d.code;
    EXPECT_FALSE(d.line || d.host || d.agent_kind || d.agent_version || d.artifact_hash ||
                 d.secret)
        << d.code;
    out.push_back(d.code + "|" + d.message + "|" + d.path.value_or("-"));
  }
  return out;
}

// The Test rules' findings for the base test with `fragment` (JSON) merged over it.
inline Lines test_findings(const Json& fragment) {
  std::vector<core::Diagnostic> out;
  validate_test(kFile, read_test(merged(base_test(), fragment)), out);
  return lines_of(out);
}
inline Lines test_findings(const std::string& fragment) {
  return test_findings(core::parse_json(fragment));
}
inline Lines test_findings(const char* fragment) { return test_findings(std::string(fragment)); }

}  // namespace hv::spec::testdoc

#include "hv/core/diagnostic_builders.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hv::core {
namespace {

TEST(DiagnosticBuilders, NewDiagnosticIsAnErrorWithOnlyItsThreeFields) {
  Diagnostic expected;
  expected.level = Level::Schema;
  expected.severity = Severity::Error;
  expected.code = "test.files";
  expected.message = "too many files";
  EXPECT_EQ(new_diagnostic(Level::Schema, "test.files", "too many files"), expected);
  EXPECT_EQ(new_diagnostic_owned(Level::Schema, "test.files", std::string("too many files")), expected);
}

TEST(DiagnosticBuilders, SettersReplaceTheEarlierValueAndLeaveTheRest) {
  Diagnostic d = new_diagnostic(Level::Syntax, "c", "m");
  d = with_path(with_path(d, "spec.schedule"), "spec.timezone");
  d = with_file(with_file(d, "a.toml"), "tests/b.toml");
  EXPECT_EQ(d.path, "spec.timezone");
  EXPECT_EQ(d.file, "tests/b.toml");
  EXPECT_EQ(d.code, "c");
  EXPECT_EQ(d.message, "m");
  EXPECT_FALSE(d.line.has_value());
  EXPECT_FALSE(d.host.has_value());
}

TEST(DiagnosticBuilders, LabelListValues) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"a, b ,,c  ", {"a", "b", "c"}},
      {"    ", {}},
      {"", {}},
      {"  one  ", {"one"}},
      {",", {}},
      // Unicode white space (no-break space, ideographic space) is trimmed; inner space stays.
      {"\xC2\xA0x y\xE3\x80\x80,z", {"x y", "z"}},
      // Invalid UTF-8 is kept as it is.
      {" \xFF ", {"\xFF"}},
  };
  for (const auto& c : cases) {
    Json expected = Json::array();
    for (const auto& v : c.values) expected.push_back(v);
    EXPECT_EQ(label_list_values(c.text), expected) << c.text;
  }
}

}  // namespace
}  // namespace hv::core

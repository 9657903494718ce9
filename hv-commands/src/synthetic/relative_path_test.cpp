/*
 * Runs a table of texts through plain_relative_path and compares both whether a path comes back
 * and how it reads in generic form.
 */
#include "synthetic/relative_path.hpp"

#include <gtest/gtest.h>

namespace hv::cmd::test {
namespace {

TEST(PlainRelativePath, OnlyPlainNamesPass) {
  struct Case {
    std::string text;
    std::optional<std::string> path;  // generic form; none: refused
  };
  // "..a" passes because only a whole ".." component is refused, and "ab:c" because its colon is
  // not the second character.
  const std::vector<Case> cases = {
      {"tests/login.toml", "tests/login.toml"},
      {"a\\b", "a/b"},
      {"..a/b..", "..a/b.."},
      {"ab:c", "ab:c"},
      {"x:y", std::nullopt},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:", std::nullopt},
      {"c:evil", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"a/../../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a//b", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto path = plain_relative_path(c.text);
    // Ending the test on a mismatch here keeps the next line from dereferencing an empty c.path.
    ASSERT_EQ(path.has_value(), c.path.has_value()) << c.text;
    if (path) EXPECT_EQ(path->generic_string(), *c.path) << c.text;
  }
}

}  // namespace
}  // namespace hv::cmd::test

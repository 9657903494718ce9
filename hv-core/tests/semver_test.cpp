/*
 * Checks how version strings and version requirements are parsed, ordered and rejected. Two
 * helpers turn a thrown SemverError into its message, so each error test is a table of inputs and
 * exact texts run through one loop. The texts are compared in full, so rewording a message in the
 * parser means changing its row here.
 */
#include "hv/core/semver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::core {
namespace {

std::string version_error(std::string_view text) {
  try {
    // The result is dropped because just the outcome matters. Input that is wrongly accepted
    // yields "(parsed)", which matches no error text, so the row fails and shows its input.
    parse_version(text);
  } catch (const SemverError& e) {
    return e.message();
  }
  return "(parsed)";
}

std::string req_error(std::string_view text) {
  try {
    parse_version_req(text);
  } catch (const SemverError& e) {
    return e.message();
  }
  return "(parsed)";
}

TEST(SemverTest, ParsesVersions) {
  // The first hyphen starts the pre-release and later ones belong to it, so "rc.1-x.0" stays
  // whole. Build metadata keeps its zeros, as "007" shows.
  const Version v = parse_version("1.22.333-rc.1-x.0+build.007");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre, "rc.1-x.0");
  EXPECT_EQ(v.build, "build.007");
  EXPECT_EQ(v.to_string(), "1.22.333-rc.1-x.0+build.007");
  // This is 2^64 - 1, the largest value that fits; the error table below has the next number up.
  EXPECT_EQ(parse_version("18446744073709551615.0.0").major, UINT64_MAX);
}

TEST(SemverTest, VersionErrors) {
  // The message names the part being read when input ran out: "1" stops in major, "9.5" in minor.
  // Spaces are not trimmed here, unlike in requirements.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"9.5", "unexpected end of input while parsing minor version number"},
      {"1", "unexpected end of input while parsing major version number"},
      {"a.b.c", "unexpected character 'a' while parsing major version number"},
      {"1.2x.3", "unexpected character 'x' after minor version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-a b", "unexpected character ' ' after pre-release identifier"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"07.1.1", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3++", "empty identifier segment in build metadata"},
      {"8\t", "unexpected character '\\t' after major version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_error(c.text), c.message) << c.text;
  // Build metadata may have leading zeros; a numeric pre-release identifier may be a lone 0.
  EXPECT_EQ(version_error("1.2.3-0+01"), "(parsed)");
}

TEST(SemverTest, OrdersVersions) {
  // Numeric identifiers compare by value, so beta.2 comes before beta.11, and they sort below
  // words, so alpha.1 precedes alpha.beta. Build metadata counts too, although SemVer precedence
  // ignores it: no build sorts first, and "0" comes before "00".
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                             "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+a", "1.0.1", "1.10.0",
                             "2.0.0"};
  // Compares neighbours only, so a new entry must go in at its sorted place.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(parse_version(ascending[i]), parse_version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(parse_version("1.2.3-rc") <=> parse_version("1.2.3-rc"), std::strong_ordering::equal);
}

TEST(SemverTest, ParsesRequirements) {
  // Spaces around operators and commas are accepted, and the build part "+b" leaves no trace in
  // the comparator.
  const VersionReq req = parse_version_req(" >= 1.2.3-rc.1+b , <2, ~1.4 ,1.*,=3");
  // Stops the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(req.comparators.size(), 5u);
  EXPECT_EQ(req.comparators[0],
            (Comparator{VersionOp::GreaterEq, 1, 2, 3, "rc.1"}));
  // Parts left out stay nullopt and do not become 0, so "<2" remains distinct from "<2.0.0".
  EXPECT_EQ(req.comparators[1], (Comparator{VersionOp::Less, 2, std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(req.comparators[2], (Comparator{VersionOp::Tilde, 1, 4, std::nullopt, ""}));
  EXPECT_EQ(req.comparators[3],
            (Comparator{VersionOp::Wildcard, 1, std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(req.comparators[4], (Comparator{VersionOp::Exact, 3, std::nullopt, std::nullopt, ""}));
  // A lone wildcard gives an empty list, whereas "1.*" above gives a Wildcard comparator.
  EXPECT_TRUE(parse_version_req("*").comparators.empty());
  EXPECT_TRUE(parse_version_req("X ").comparators.empty());
  EXPECT_EQ(parse_version_req("1.2").comparators.at(0).op, VersionOp::Caret);
}

TEST(SemverTest, RequirementErrors) {
  // An operator or comma with nothing after it reports a missing major number. In the last row the
  // character found is quoted as both of its UTF-8 bytes.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {">=1.2.3 <2", "expected comma after patch version number, found '<'"},
      {"1.2 3", "expected comma after minor version number, found '3'"},
      {"*, 1.2", "wildcard req (*) must be the only comparator in the version req"},
      {"1.2, x", "wildcard req (x) must be the only comparator in the version req"},
      {"*1", "unexpected character after wildcard in version req"},
      {"1.*.3", "unexpected character after wildcard in version req"},
      {"", "unexpected end of input while parsing major version number"},
      {">=", "unexpected end of input while parsing major version number"},
      {"1.2,", "unexpected end of input while parsing major version number"},
      {">= >= 0.0.2", "unexpected character '>' while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"01", "invalid leading zero in major version number"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"99999999999999999999", "value of major version number exceeds u64::MAX"},
      {"1.2.3-\xC3\xA9", "empty identifier segment in pre-release identifier"},
      {"1.2.3 \xC3\xA9", "expected comma after patch version number, found '\xC3\xA9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(req_error(c.text), c.message) << c.text;
}

TEST(SemverTest, LimitsComparators) {
  std::string text = "1";
  // Starts at 1 because the text already holds one comparator, making 32 in total, the most
  // accepted; one more is refused.
  for (int i = 1; i < 32; ++i) text += ", 1";
  EXPECT_EQ(parse_version_req(text).comparators.size(), 32u);
  EXPECT_EQ(req_error(text + ", 1"), "excessive number of version comparators");
}

}  // namespace
}  // namespace hv::core

/*
 * Checks how the newest catalogue version is chosen and how versions are picked out of a bundle
 * list. The inputs are literals, so no platform is needed.
 */
#include "catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using hv::cmd::catalog::bundle_versions;
using hv::cmd::catalog::newest_version;
using hv::core::Json;

TEST(CatalogVersions, NewestBySemverElseByBytes) {
  struct Case {
    std::vector<std::string> versions;
    std::optional<std::string> newest;
  };
  // Covers an empty list, numeric against textual order, and a release ranking above its own
  // pre-releases. The word and the version appear in both orders, because the answer must not
  // depend on which comes first.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"1.9.0", "1.10.0", "1.10.0-rc.1"}, "1.10.0"},
      {{"1.10.0-rc.1", "1.9.0"}, "1.10.0-rc.1"},
      {{"1.30.0", "nightly"}, "nightly"},  // a word against a version: byte order
      {{"nightly", "1.30.0"}, "nightly"},
      {{"2.0.0", "2.0.0-alpha", "2.0.0-alpha.1"}, "2.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(newest_version(c.versions), c.newest) << ::testing::PrintToString(c.versions);
}

// The two rules together are not transitive (1.9.0 < 1.10.0 by version, 1.10.0 < 1.5 and
// 1.5 < 1.9.0 by bytes); picking the newest of such a set must stay defined and deterministic.
TEST(CatalogVersions, CyclicMixStaysDefined) {
  std::vector<std::string> versions = {"1.9.0", "1.10.0", "1.5", "1.10.0-rc.1", "x", "0.1.0", "1.10"};
  // A fixed seed repeats the same shuffles from run to run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    std::shuffle(versions.begin(), versions.end(), rng);
    const auto newest = newest_version(versions);
    ASSERT_TRUE(newest.has_value());
    // Asks twice for the same order and expects the same answer; no particular winner is asserted.
    EXPECT_EQ(newest_version(versions), newest);
  }
}

TEST(CatalogVersions, BundleVersionsOfOneKind) {
  const Json answer = Json::parse(R"({"items": [
    {"agent_kind": "telegraf", "version": "1.30.0"},
    {"agent_kind": "vector", "version": "0.40.0"},
    {"agent_kind": "telegraf", "version": 7},
    {"agent_kind": "telegraf"},
    {"version": "9.9.9"},
    "junk",
    {"agent_kind": "telegraf", "version": "1.29.1"}]})");
  // Only two telegraf items have a string version, and they keep the order of the answer instead
  // of being sorted.
  EXPECT_EQ(bundle_versions(answer, "telegraf"), (std::vector<std::string>{"1.30.0", "1.29.1"}));
  EXPECT_EQ(bundle_versions(answer, "alloy"), std::vector<std::string>{});
  // An "items" that is no array, and an empty top-level array, both read as no versions and do not
  // throw.
  EXPECT_EQ(bundle_versions(Json::parse(R"({"items": {}})"), "telegraf"), std::vector<std::string>{});
  EXPECT_EQ(bundle_versions(Json::array(), "telegraf"), std::vector<std::string>{});
}

}  // namespace

#include <gtest/gtest.h>

#include "hv/spec/checks/suite_matrix.hpp"

namespace hv::spec {
namespace {

TEST(SuiteMatrix, OrderAndExclusions) {
  SuiteMatrix m = {{"os", {"linux", "windows"}}, {"arch", {"x86", "arm"}}};
  auto all = expand_suite_matrix(m, {});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (JsonMap{{"arch", "x86"}, {"os", "linux"}}));
  EXPECT_EQ(all[1], (JsonMap{{"arch", "x86"}, {"os", "windows"}}));
  EXPECT_EQ(all[2], (JsonMap{{"arch", "arm"}, {"os", "linux"}}));
  EXPECT_EQ(all[3], (JsonMap{{"arch", "arm"}, {"os", "windows"}}));

  EXPECT_EQ(expand_suite_matrix(m, {{{"os", "linux"}}}).size(), 2u);
  EXPECT_EQ(expand_suite_matrix(m, {{{"os", "linux"}, {"arch", "arm"}}}).size(), 3u);
  EXPECT_EQ(expand_suite_matrix(m, {{{"region", "eu"}}, JsonMap{}}).size(), 4u);
  EXPECT_TRUE(expand_suite_matrix(m, {{{"os", "linux"}}, {{"os", "windows"}}}).empty());
  EXPECT_TRUE(expand_suite_matrix({}, {}).empty());
  EXPECT_TRUE(expand_suite_matrix({{"a", {1}}, {"b", {}}}, {}).empty());
}

TEST(SuiteMatrix, IntegerAndFloatDiffer) {
  SuiteMatrix m = {{"n", {Json(1), Json(1.0)}}};
  auto kept = expand_suite_matrix(m, {{{"n", Json(1)}}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0]["n"].is_number_float());
}

TEST(SuiteMatrix, CombinationCount) {
  std::vector<Json> three(3, Json(1)), eleven(11, Json(1)), two(2, Json(1));
  EXPECT_EQ(suite_matrix_combination_count({{"a", three}, {"b", eleven}}), 33u);
  EXPECT_GT(suite_matrix_combination_count({{"a", three}, {"b", eleven}}), kMaxSuiteMatrixCombinations);
  EXPECT_EQ(suite_matrix_combination_count({{"a", {}}, {"b", two}}), 2u);
  SuiteMatrix huge;
  for (int i = 0; i < 70; ++i) huge["k" + std::to_string(i)] = two;
  EXPECT_EQ(suite_matrix_combination_count(huge), UINT64_MAX);
}

}  // namespace
}  // namespace hv::spec

#include "hv/core/numbered_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hv::core::NumberedNames;

TEST(NumberedNames, FirstFreeOfTheCandidateThenItsSeries) {
  NumberedNames names;
  names.take("cpu.3");  // taken another way: the series passes over it
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(names.take_free("cpu", "cpu."));
  got.push_back(names.take_free("cpu.db", "cpu.db-"));
  got.push_back(names.take_free("cpu.db", "cpu.db-"));
  // A candidate that one series already gave out starts a series of its own.
  got.push_back(names.take_free("cpu.2", "cpu.2-"));
  got.push_back(names.take_free("cpu", "cpu."));
  EXPECT_EQ(got, (std::vector<std::string>{"cpu", "cpu.2", "cpu.4", "cpu.5", "cpu.db", "cpu.db-2", "cpu.2-2",
                                           "cpu.6"}));
  EXPECT_TRUE(names.taken("cpu.6"));
  EXPECT_FALSE(names.taken("cpu.7"));
}

}  // namespace

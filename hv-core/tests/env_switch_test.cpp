/*
 * Checks how the text of a switch is read as on or off, and that large pages, on by default, take
 * the same kind of values. A null pointer stands for an unset variable.
 */
#include "hv/core/env_switch.hpp"

#include <gtest/gtest.h>

#include "hv/core/large_pages.hpp"

namespace {

// The whole text has to match: "f", "n", "00" and " 0" with its blank all count as on.
TEST(EnvSwitch, TheUsualFalseSpellingsTurnASwitchOffAnyOtherTextOn) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {"0", false},    {"false", false}, {"FALSE", false}, {"False", false}, {"off", false}, {"OFF", false},
      {"no", false},   {"No", false},    {"1", true},      {"true", true},   {"on", true},   {"yes", true},
      {"00", true},    {" 0", true},     {"0 ", true},     {"nope", true},   {"f", true},    {"n", true},
  };
  for (const auto& c : cases) {
    // Run with both defaults, since a text that is set must win over either.
    EXPECT_EQ(hv::core::env_switch_on(c.value, true), c.on) << c.value;
    EXPECT_EQ(hv::core::env_switch_on(c.value, false), c.on) << c.value;
  }
  // Unset and empty: the switch's own default.
  for (const bool unset : {true, false}) {
    EXPECT_EQ(hv::core::env_switch_on(nullptr, unset), unset);
    EXPECT_EQ(hv::core::env_switch_on("", unset), unset);
  }
}

TEST(EnvSwitch, LargePagesAreOnUnlessTheSwitchSaysOff) {
  for (const char* off : {"0", "false", "Off", "NO"}) EXPECT_FALSE(hv::core::large_pages_wanted(off)) << off;
  // The empty text is on here only because it falls back to the default.
  for (const char* on : {"1", "yes", "", "2"}) EXPECT_TRUE(hv::core::large_pages_wanted(on)) << on;
  EXPECT_TRUE(hv::core::large_pages_wanted(nullptr));
}

}  // namespace

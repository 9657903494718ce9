/*
 * Checks two helpers of the usage commands against tables of JSON text, printing the input of a
 * row that fails.
 */
#include <gtest/gtest.h>

#include "hv/test/capture.hpp"
#include "usage/usage.hpp"

namespace {

using hv::cmd::testing::json;
using hv::core::Json;

TEST(UsageSettings, FromTheRenderedConfiguration) {
  struct Case {
    const char* config;
    const char* settings;
  };
  // Content is JSON inside a JSON string, so it is decoded twice: the first row's inner text
  // becomes an object whose usage member, {"port": 9}, is expected back.
  const Case cases[] = {
      {R"({"content": "{\"usage\": {\"port\": 9}}"})", R"({"port": 9})"},
      {R"({"content": " \n{\"usage\": [1]}\n "})", "[1]"},
      {R"({"content": "{\"usage\": null}"})", "null"},
      {R"({"content": "{\"other\": 1}"})", "null"},
      {R"({"content": "[agent]\ninterval = 1"})", "null"},
      {R"({"content": "{} {}"})", "null"},
      {R"({"content": ""})", "null"},
      {R"({"content": 7})", "null"},
      {"{}", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::fleet::usage_settings(json(c.config)), json(c.settings)) << c.config;
}

TEST(UsageList, ExitCodeFromCollectionErrors) {
  struct Case {
    const char* agents;
    int code;
  };
  // A single non-null error gives 3 wherever it sits and whatever its JSON type, here a string in
  // the second agent or an object.
  const Case cases[] = {
      {"[]", 0},
      {R"([{"runner": {"usage": {"error": null}}}, {"runner": {"usage": {}}}])", 0},
      {R"([{"runner": {"usage": {}}}, {"runner": {"usage": {"error": "denied"}}}])", 3},
      {R"([{"runner": {"usage": {"error": {"code": 5}}}}])", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::fleet::usage_list_exit_code(json(c.agents)), c.code) << c.agents;
}

}  // namespace

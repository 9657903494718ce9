/*
 * Checks the text the `environment` command prints, against whole expected strings, so that a
 * changed space or line break fails a test. The detail and availability cases call functions that
 * return their text, so they need no output capture. The list printer writes through its context,
 * so that test hands it a Capture and reads back what was written, once in text mode and once in
 * JSON mode.
 */
#include "environment/environment.hpp"

#include <gtest/gtest.h>

#include "hv/test/capture.hpp"

namespace hv::cmd::environment {
namespace {

using hv::core::Json;
using testing::Capture;

TEST(ProductAvailability, NameAndAvailability) {
  struct Case {
    Json browser;
    std::string text;
  };
  // A member counts only with the right type: the numeric version 120 is dropped and leaves
  // "firefox", and "available": "yes" is not true, so the suffix appears. An empty product is
  // still a string and keeps its separating space, giving " 120". A null or a bare string in place
  // of the object reads like an empty object, "-".
  const std::vector<Case> cases = {
      {{{"product", "chromium"}, {"version", "120"}, {"available", false}}, "chromium 120 (not available)"},
      {{{"product", "chromium"}, {"version", "120"}, {"available", true}}, "chromium 120"},
      {{{"product", "firefox"}, {"version", 120}, {"available", true}}, "firefox"},
      {{{"version", "120"}}, "120 (not available)"},
      {{{"available", true}}, "available"},
      {Json::object(), "-"},
      {nullptr, "-"},
      {"chromium", "-"},
      {{{"product", ""}, {"version", "120"}, {"available", true}}, " 120"},
      {{{"product", "x"}, {"available", "yes"}}, "x (not available)"},
  };
  for (const Case& c : cases) EXPECT_EQ(product_availability_text(c.browser), c.text) << c.browser;
}

TEST(EnvironmentDetail, ValuesAlignedSecretsByNameThenRunners) {
  const Json env{{"name", "prod"},
                 {"owner", "web"},
                 {"path", "environments/prod.toml"},
                 {"revision", 12},
                 {"selector", {{"env", "prod"}}},
                 {"suites", {"smoke"}},
                 {"monitors", Json::array()},
                 {"tests", {"login", "search"}},
                 {"values", {{"api_token", {{"secretRef", "api-token"}}}, {"region", "prod"}, {"n", 3}}},
                 {"runners",
                  {{{"host", "r1"},
                    {"agent_id", "ag-1"},
                    {"browser", {{"product", "chromium"}, {"version", "120"}, {"available", false}}},
                    {"labels", {{"zone", "a"}}}}}}};
  // The longest label, "revision:", sets the value column for every line. The values come out
  // sorted by key although the input has region before n, and plain ones are written as JSON, so
  // the string "prod" keeps its quotes while 3 has none.
  EXPECT_EQ(render_environment_detail(env),
            "name:     prod\n"
            "owner:    web\n"
            "path:     environments/prod.toml\n"
            "revision: 12\n"
            "selector: env=prod\n"
            "suites:   smoke\n"
            "monitors: -\n"
            "tests:    login,search\n"
            "\n"
            "values:\n"
            "  api_token Secret api-token\n"
            "  n         3\n"
            "  region    \"prod\"\n"
            "\n"
            "RUNNER  AGENT  BROWSER                       LABELS\n"
            "r1      ag-1   chromium 120 (not available)  zone=a\n");

  // No values member, no runners: no values section, the line instead of the table.
  EXPECT_EQ(render_environment_detail(Json{{"name", "dev"}, {"values", Json::object()}, {"runners", Json::array()}}),
            "name:     dev\n"
            "owner:    -\n"
            "path:     -\n"
            "revision: -\n"
            "selector: -\n"
            "suites:   -\n"
            "monitors: -\n"
            "tests:    -\n"
            "\n"
            "no online runner matches its selector\n");
}

// The escaped key ab\ncd is 6 characters wide and été is 3, so été gets 3 spaces of padding and
// one separator. Counted in UTF-8 bytes été would be 5 wide, and the column would shift by two.
TEST(EnvironmentDetail, KeysAlignByCharactersAndControlsAreShownAsEscapes) {
  const std::string text =
      render_environment_detail(Json{{"values", {{"\xc3\xa9t\xc3\xa9", 1}, {"ab\ncd", {{"secretRef", "s\x1b"}}}}}});
  EXPECT_NE(text.find("\nvalues:\n  ab\\ncd Secret s\\u{1b}\n  \xc3\xa9t\xc3\xa9    1\n"), std::string::npos) << text;
}

TEST(EnvironmentList, TableOrTheAnswer) {
  const Json answer{{"items",
                     {{{"name", "prod"},
                       {"owner", "web"},
                       {"selector", "env=prod"},
                       {"value_names", {"a", "b"}},
                       {"suites", {"smoke"}},
                       {"monitors", Json::array()}}}},
                    {"next_cursor", nullptr}};
  // In text mode arrays are joined with commas and an empty one shows "-"; next_cursor has no
  // column and does not appear.
  Capture text;
  print_environment_list(text.ctx, answer);
  EXPECT_EQ(text.text(),
            "NAME  OWNER  SELECTOR  VALUES  SUITES  MONITORS\n"
            "prod  web    env=prod  a,b     smoke   -\n");
  // The JSON output is parsed before it is compared, so its layout is free but each member, the
  // null next_cursor included, must survive.
  Capture json(true);
  print_environment_list(json.ctx, answer);
  EXPECT_EQ(hv::core::parse_json(json.text()), answer);
}

}  // namespace
}  // namespace hv::cmd::environment

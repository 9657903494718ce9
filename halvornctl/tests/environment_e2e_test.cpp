// `environment` as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Feeds scripted platform answers to the list and show subcommands and compares exit codes, tables
// and JSON. The steps share one platform_: an answer set earlier stays for later runs, so the JSON
// list reads the same pages as the table.
class EnvironmentE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
};

TEST_F(EnvironmentE2e, ListAndShow) {
  // The items come on two pages, so both rows show only if the program goes on past the first
  // page. The JSON form joins them and ends with a null next_cursor.
  platform_.pages("/api/v1/environments", {Json::array({{{"name", "prod"}, {"owner", "web"}}}),
                                           Json::array({{{"name", "dev"}, {"suites", {"smoke"}}}})});
  RunResult r = run({"environment", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  OWNER  SELECTOR  VALUES  SUITES  MONITORS\n"
            "prod  web    -         -       -       -\n"
            "dev   -      -         -       smoke   -\n");
  r = run({"-o", "json", "environment", "list"});
  EXPECT_EQ(Json::parse(r.out), (Json{{"items", {{{"name", "prod"}, {"owner", "web"}}, {{"name", "dev"}, {"suites", {"smoke"}}}}},
                                      {"next_cursor", nullptr}}));

  // The slash in the name must travel as %2F, or it would split the path into two segments.
  const Json env{{"name", "a b/c"}, {"values", {{"token", {{"secretRef", "api-token"}}}}}};
  platform_.on("GET", "/api/v1/environments/a%20b%2Fc", Answer::json(env));
  r = run({"environment", "show", "a b/c"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nvalues:\n  token Secret api-token\n\nno online runner matches its selector\n"),
            std::string::npos)
      << r.out;
  r = run({"-o", "json", "environment", "show", "a b/c"});
  EXPECT_EQ(Json::parse(r.out), env);

  platform_.on("GET", "/api/v1/environments/nope", Answer::problem(404, "Not Found", "no environment nope"));
  r = run({"environment", "show", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  r = run({"environment", "show"});
  EXPECT_EQ(r.code, 2);
  // Emptying the log makes the last check speak of the empty name alone, since the earlier shows
  // did send requests.
  platform_.clear_log();
  r = run({"environment", "show", ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: environment show needs a name\n");
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace

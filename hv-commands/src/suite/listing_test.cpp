/*
 * Checks how suites resolve to tests and how the list and show texts come out, mostly on in-memory
 * JSON shaped like the spec-files answers. The helpers build TOML manifests and wrap them in
 * items; parse_suite_file turns an item into a Suite, resolve_suite_tests matches it against the
 * shared kTests, and the renderers are compared with exact text. Only the last test goes through a
 * fake API, because suite_show_cmd fetches its own files.
 */
#include "suite/listing.hpp"

#include <gtest/gtest.h>

#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/test/capture.hpp"
#include "suite/render.hpp"

namespace hv::cmd::suite {
namespace {

using testing::Answer;
using testing::ApiFixture;
using testing::Capture;
using testing::error_text;

// The manifest name is "s" for each suite, while the item around it carries the name under test.
// The expected "nightly" in ShowView therefore proves that the shown name comes from the item, not
// from the TOML.
std::string suite_toml(const std::string& spec) {
  return "apiVersion = \"v1\"\nkind = \"Suite\"\n[metadata]\nname = \"s\"\nowner = \"web\"\n[spec]\n" + spec;
}

// `labels` goes in as raw TOML while [metadata] is still the open table, so it must be empty or
// whole lines ending in a newline; otherwise the [spec] header would land on the same line.
std::string test_toml(const std::string& name, const std::string& labels) {
  return "apiVersion = \"v1\"\nkind = \"Test\"\n[metadata]\nname = \"" + name + "\"\nowner = \"web\"\n" + labels +
         "[spec]\ntimeout = \"30s\"\nscript = 'app.step(\"x\");'\n[spec.browser]\nstartUrl = \"https://a.example/\"\n";
}

// The path must have the form tests/{name}.toml: 6 characters are cut in front and 5 behind.
// "tests/login.toml" has 16 characters, so substr(6, 5) gives "login".
Json test_item(const std::string& path, const std::string& labels = "") {
  const std::string name = path.substr(6, path.size() - 11);
  return {{"path", path}, {"name", name}, {"owner", "web"}, {"content", test_toml(name, labels)}};
}

Json suite_item(const std::string& name, const std::string& spec) {
  return {{"path", "suites/" + name + ".toml"}, {"name", name}, {"owner", "web"}, {"content", suite_toml(spec)}};
}

// The order is deliberate: checkout-b stands before checkout-a, so a result in name order can't
// come from keeping the input order. Only login has a label, and broken has a name but content
// that does not load, which makes it reachable by pattern yet without labels.
const Json kTests{{"revision", 17},
                  {"items",
                   {test_item("tests/login.toml", "labels = { tier = \"1\" }\n"), test_item("tests/checkout-b.toml"),
                    test_item("tests/checkout-a.toml"),
                    {{"path", "tests/broken.toml"}, {"name", "broken"}, {"content", "not toml ["}}}}};

// Flattens each match to "path entry", so that one string comparison covers the chosen file, the
// entry credited for it and the order.
std::vector<std::string> matched_entries(const SuiteTestResolution& r) {
  std::vector<std::string> out;
  for (const auto& [item, entry] : r.matched) out.push_back(item.at("path").get<std::string>() + " " + entry);
  return out;
}

// In the first case "*-a" matches checkout-a, which "checkout-*" already took. It adds no second
// row, but it is not reported as unmatched either. In the second case login fits both the pattern
// and the selector and keeps the pattern as its entry.
TEST(SuiteResolution, PatternsOnNamesThenTheSelector) {
  struct Case {
    std::string spec;
    std::vector<std::string> matched;
    std::vector<std::string> unmatched;
  };
  const std::vector<Case> cases = {
      // Names, not paths; the first pattern that names a test is its entry.
      {"tests = [\"checkout-*\", \"login.toml\", \"*-a\", \"none*\"]\n",
       {"tests/checkout-a.toml checkout-*", "tests/checkout-b.toml checkout-*"},
       {"login.toml", "none*"}},
      {"tests = [\"login\"]\ntestSelector = { matchLabels = { tier = \"1\" } }\n",
       {"tests/login.toml login"},
       {}},
      // A file that does not load has no labels, so DoesNotExist takes it.
      {"testSelector = { matchExpressions = [{ key = \"tier\", operator = \"DoesNotExist\" }] }\n",
       {"tests/broken.toml testSelector(matchExpressions=key=tier,operator=DoesNotExist)",
        "tests/checkout-a.toml testSelector(matchExpressions=key=tier,operator=DoesNotExist)",
        "tests/checkout-b.toml testSelector(matchExpressions=key=tier,operator=DoesNotExist)"},
       {}},
  };
  for (const Case& c : cases) {
    // The suite must load before it is dereferenced, so the ASSERT stops the test here, while the
    // EXPECTs below let the remaining cases run.
    const std::optional<hv::spec::Suite> suite = parse_suite_file(suite_item("s", c.spec));
    ASSERT_TRUE(suite) << c.spec;
    const SuiteTestResolution r = resolve_suite_tests(*suite, kTests);
    EXPECT_EQ(matched_entries(r), c.matched) << c.spec;
    EXPECT_EQ(r.unmatched, c.unmatched) << c.spec;
  }
}

// A suite that can't be loaded keeps its row: name and owner come from the item, and the cells
// that need the parsed Suite show "-". The checkout suite's testSelector asks for a label no test
// has, so its 2 matches come from the pattern alone.
TEST(SuiteListing, TableWithUnreadableSuites) {
  const Json suites{{"revision", 17},
                    {"items",
                     {suite_item("checkout", "tests = [\"checkout-*\"]\nselector = { matchLabels = { tier "
                                             "= \"1\" } }\ntestSelector = { matchLabels = { x = \"y\" } }\n"),
                      {{"name", "bad"}, {"owner", "web"}, {"path", "suites/bad.toml"}, {"content", "x = ["}},
                      {{"name", "nocontent"}, {"path", "suites/n.toml"}}}}};
  EXPECT_EQ(suites_table(suites, kTests),
            render_table({"NAME", "OWNER", "TESTS", "MATCHED", "SELECTOR"},
                         {{"checkout", "web", "checkout-*,selector(matchLabels=x=y)", "2", "matchLabels=tier=1"},
                          {"bad", "web", "-", "-", "-"},
                          {"nocontent", "-", "-", "-", "-"}}));
}

// Fills many optional fields at once to pin the line order and the alignment. The pattern "none"
// matches nothing and so ends up as the warning under the table.
TEST(SuiteListing, ShowView) {
  const Json item = suite_item("nightly",
                               "tests = [\"login\", \"none\"]\nschedule = \"0 3 * * *\"\nsetup = "
                               "\"setup\"\nquarantine = [\"flaky\"]\n"
                               "matrix = { browser = [\"chrome\", \"firefox\"], n = [1, true] }\n"
                               "cases = [{ name = \"eu\" }, { name = \"us\" }]\n"
                               "notify = [{ kind = \"webhook\", url = \"https://hooks.example/x\" }]\n");
  const std::optional<hv::spec::Suite> suite = parse_suite_file(item);
  ASSERT_TRUE(suite);
  const SuiteTestResolution r = resolve_suite_tests(*suite, kTests);
  // The expected runs part is made with suite_runs_table itself, so this test pins where that
  // table goes and not its columns.
  const Json runs{{"items", {{{"id", "r1"}, {"suite", "nightly"}, {"result", "passed"}}}}};
  const std::string head =
      "name:       nightly\n"
      "owner:      web\n"
      "path:       suites/nightly.toml\n"
      "revision:   17\n"
      "tests:      login, none\n"
      "selector:   each test's own\n"
      "setup:      setup\n"
      "schedule:   0 3 * * * (UTC)\n"
      "matrix:     browser=[chrome,firefox], n=[1,true]\n"
      "cases:      eu, us\n"
      "quarantine: flaky\n"
      "notify:     webhook:https://hooks.example/x\n"
      "\n"
      "TEST   ENTRY  OWNER  PATH\n"
      "login  login  web    tests/login.toml\n"
      "warning: none matches no test\n";
  EXPECT_EQ(suite_show_text(item, *suite, Json{{"revision", 17}}, r, runs), head + "\n" + suite_runs_table(runs));
  // No runs yet: no runs table and no empty line after the tests.
  EXPECT_EQ(suite_show_text(item, *suite, Json{{"revision", 17}}, r, Json{{"items", Json::array()}}), head);
}

// Both "twice" items lack content, yet the error names the duplicate: the name has to be unique
// before the content is parsed. The "bad" item is found by name and fails only at the parse.
TEST(SuiteListing, ShowOfAnUnknownOrUnreadableSuite) {
  ApiFixture api;
  Capture cap;
  cap.ctx.client = api.client();
  api.platform.on("GET", "/api/v1/spec/revisions/latest/files?kind=Suite&include_content=true",
                  Answer::json({{"revision", 17},
                                {"items", {{{"name", "bad"}, {"path", "suites/bad.toml"}, {"content", "x"}},
                                           {{"name", "twice"}, {"path", "suites/a.toml"}},
                                           {{"name", "twice"}, {"path", "suites/b.toml"}}}}}));
  // Each of the three calls fetches the Suite files anew, which accounts for the 3 requests
  // counted at the end.
  EXPECT_EQ(error_text([&] { suite_show_cmd(cap.ctx, "nightly"); }), "suite nightly does not exist in r17");
  EXPECT_EQ(error_text([&] { suite_show_cmd(cap.ctx, "bad"); }), "suites/bad.toml: not a Suite");
  EXPECT_EQ(error_text([&] { suite_show_cmd(cap.ctx, "twice"); }),
            "suite twice is named by several files in r17: suites/a.toml, suites/b.toml");
  // Neither the Test files nor the runs were asked for.
  EXPECT_EQ(api.platform.requests().size(), 3u);
}

}  // namespace
}  // namespace hv::cmd::suite

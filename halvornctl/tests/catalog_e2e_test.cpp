// `catalog search` and `catalog show` run as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

class CatalogE2e : public hv::test::PlatformE2e {
 protected:
  void bundles(const Json& items) { platform_.on("GET", "/api/v1/catalog/bundles", Answer::json({{"items", items}})); }
};

TEST_F(CatalogE2e, SearchPicksTheNewestTelegrafBundle) {
  bundles({{{"agent_kind", "telegraf"}, {"version", "1.9.0"}},
           {{"agent_kind", "telegraf"}, {"version", "1.10.0-rc.1"}},
           {{"agent_kind", "vector"}, {"version", "9.0.0"}},
           {{"agent_kind", "telegraf"}, {"version", "1.10.0"}}});
  platform_.on("GET", "/api/v1/catalog/telegraf/1.10.0/plugins",
               Answer::json({{"items",
                              {{{"section", "inputs"},
                                {"plugin", "cpu"},
                                {"since", "1.0.0"},
                                {"deprecated", nullptr},
                                {"description", "CPU \x1b[31musage"}}}}}));
  RunResult r = run({"catalog", "search", "cpu usage"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "SECTION  PLUGIN  SINCE  DEPRECATED  DESCRIPTION\n"
            "inputs   cpu     1.0.0  -           CPU \\u{1b}[31musage\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/catalog/bundles",
                                                 "GET /api/v1/catalog/telegraf/1.10.0/plugins?q=cpu+usage"}));

  // A given version is used unchanged (encoded as one segment), without the bundle list.
  platform_.clear_log();
  platform_.on("GET", "/api/v1/catalog/vector/1.0%2Fa%20b/plugins", Answer::json({{"items", Json::array()}, {"b", 1}}));
  r = run({"-o", "json", "catalog", "search", "x", "--kind", "vector", "--version", "1.0/a b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"b\": 1,\n  \"items\": []\n}\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/catalog/vector/1.0%2Fa%20b/plugins?q=x"}));
}

TEST_F(CatalogE2e, NoBundleOfTheKind) {
  bundles({{{"agent_kind", "vector"}, {"version", "0.40.0"}}});
  const RunResult r = run({"catalog", "search", "cpu", "--kind", "alloy"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no catalog bundle for alloy\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/catalog/bundles"}));
}

TEST_F(CatalogE2e, ShowPrintsThePluginWithOptionsAndSample) {
  bundles({{{"agent_kind", "telegraf"}, {"version", "nightly"}}, {{"agent_kind", "telegraf"}, {"version", "1.30.0"}}});
  const Json plugin = {{"section", "inputs"},
                       {"plugin", "cpu.extra"},
                       {"description", "CPU"},
                       {"since", "1.0.0"},
                       {"schema",
                        {{"properties",
                          {{"percpu", {{"type", "boolean"}, {"default", true}, {"description", "Per CPU\nmore"}}},
                           {"totalcpu", {{"type", {"boolean", "null"}}}}}},
                         {"required", {"percpu"}}}},
                       {"sample", "[[inputs.cpu]]\n"}};
  platform_.on("GET", "/api/v1/catalog/telegraf/nightly/plugins/inputs/cpu.extra", Answer::json(plugin));
  RunResult r = run({"catalog", "show", "telegraf", "inputs.cpu.extra"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "plugin:      inputs.cpu.extra (telegraf nightly)\n"
            "description: CPU\n"
            "since:       1.0.0\n"
            "deprecated:  -\n"
            "\n"
            "options:\n"
            "  OPTION    TYPE          REQUIRED  DEFAULT  DESCRIPTION\n"
            "  percpu    boolean       yes       true     Per CPU\n"
            "  totalcpu  boolean,null  -         -\n"
            "\n"
            "sample:\n"
            "[[inputs.cpu]]\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/catalog/bundles",
                                                 "GET /api/v1/catalog/telegraf/nightly/plugins/inputs/cpu.extra"}));

  // The platform's error for a version it does not have.
  platform_.clear_log();
  platform_.on("GET", "/api/v1/catalog/vector/0.1.0/plugins/sinks/console",
               Answer::problem(404, "Not Found", "no such version"));
  r = run({"catalog", "show", "vector", "sinks.console", "--version", "0.1.0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no such version"), std::string::npos) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/catalog/vector/0.1.0/plugins/sinks/console"}));
}

TEST_F(CatalogE2e, CommandLineErrorsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"catalog", "show", "telegraf", "cpu"}, 2, "error: expected SECTION.PLUGIN, e.g. inputs.cpu\n"},
      {{"catalog", "show", "telegraf", "cpu", "--version", "1.0.0"}, 2, "error: expected SECTION.PLUGIN, e.g. inputs.cpu\n"},
      {{"catalog", "show", "fluentd", "inputs.cpu"}, 2, "error: "},
      {{"catalog", "search", "cpu", "--kind", "Telegraf"}, 2, "error: "},
      {{"catalog"}, 2, ""},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace

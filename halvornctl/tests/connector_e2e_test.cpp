// `connector` runs as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// The tests follow a connector from what the user typed to the request that acts on it: an id goes
// straight into the path, while a name is first looked up in the list and replaced by its id. The
// order of the recorded requests tells the two ways apart.
class ConnectorE2e : public hv::test::PlatformE2e {
 protected:
};

// The match is on the second page, so the lookup must follow the cursor. The id found there, "c
// 1", is then encoded as `c%201` for the request that reads the connector.
TEST_F(ConnectorE2e, ShowByNameReadsEveryPage) {
  platform_.pages("/api/v1/connectors", {Json::array({{{"id", "c0"}, {"name", "dev/mon"}}}),
                                         Json::array({{{"id", "c 1"}, {"name", "prod/mon"}}})});
  platform_.on("GET", "/api/v1/connectors/c%201",
               Answer::json({{"name", "prod/mon"}, {"id", "c 1"}, {"online", true}, {"workloads", Json::array()}}));
  RunResult r = run({"connector", "show", "prod/mon"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/connectors?limit=1000",
                                                 "GET /api/v1/connectors?limit=1000&cursor=page-2",
                                                 "GET /api/v1/connectors/c%201"}));
  // Only the opening lines and the workloads part are compared. An empty workload list still
  // prints its heading row.
  EXPECT_EQ(r.out.rfind("name:      prod/mon\nid:        c 1\nonline:    yes\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nworkloads:\nNAME  MANAGED  REPLICAS  READY  PODS\n\ninstances:\n"), std::string::npos) << r.out;
}

TEST_F(ConnectorE2e, ForgetByIdAndByName) {
  // An id is used as typed: no lookup.
  platform_.on("DELETE", "/api/v1/connectors/abc", Answer::json({{"deleted", 3}}));
  RunResult r = run({"connector", "forget", "abc"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "forgot abc\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /api/v1/connectors/abc"}));

  // A name: resolved, deleted by id, confirmed by the name; JSON mode prints {"ok": true}.
  platform_.clear_log();
  platform_.pages("/api/v1/connectors", {Json::array({{{"id", "c1"}, {"name", "prod/mon"}}})});
  platform_.on("DELETE", "/api/v1/connectors/c1", Answer::json({{"deleted", 3}}));
  r = run({"connector", "forget", "prod/mon"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "forgot prod/mon\n");
  r = run({"-o", "json", "connector", "forget", "prod/mon"});
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
  // Both runs by name reached the DELETE, one in text mode and one in JSON mode.
  EXPECT_EQ(platform_.requests("DELETE", "/api/v1/connectors/c1").size(), 2u);
}

// Forgetting cannot rest on a guess, so each case must end with exit 2 after the list request,
// with no DELETE sent.
TEST_F(ConnectorE2e, ForgetRefusesAnUnknownOrAmbiguousName) {
  struct Case {
    Json items;
    int code;
    std::string err;
  };
  // Two connectors share the name in the first case. In the second the name differs only in the
  // case of one letter, so the comparison is exact. In the third the name matches, but the id is
  // the number 7 and not a string, so the entry counts as not found.
  const std::vector<Case> cases = {
      {Json::array({{{"id", "c1"}, {"name", "prod/mon"}}, {{"id", "c2"}, {"name", "prod/mon"}}}), 2,
       "error: several connectors named prod/mon; give the id\n"},
      {Json::array({{{"id", "c1"}, {"name", "Prod/mon"}}}), 2, "error: no connector prod/mon\n"},
      {Json::array({{{"id", 7}, {"name", "prod/mon"}}}), 2, "error: no connector prod/mon\n"},
  };
  for (const Case& c : cases) {
    // `targets()` is compared with the whole log, so requests left from the previous case would
    // break the comparison.
    platform_.clear_log();
    platform_.pages("/api/v1/connectors", {c.items});
    RunResult r = run({"connector", "forget", "prod/mon"});
    EXPECT_EQ(r.code, c.code) << c.items;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/connectors?limit=1000"}));
  }
}

TEST_F(ConnectorE2e, ListsWorkloadsAndErrors) {
  // VERSION comes from `desired.spec.version`, and READY joins the two replica counts as "2/3". A
  // null `reason` and an absent applied time both print as "-".
  platform_.pages("/api/v1/workloads",
                  {Json::array({{{"name", "agent"}, {"state", "applied"}, {"reason", nullptr},
                                 {"status", {{"ready_replicas", 2}, {"replicas", 3}}},
                                 {"desired", {{"spec", {{"version", "1.4.2"}}}}}}})});
  RunResult r = run({"connector", "workloads"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME   STATE    REASON  VERSION  APPLIED  READY  REMOVED\n"
            "agent  applied  -       1.4.2    -        2/3    -\n");

  // "zz" is taken as an id, so no list is read first. The error shows the status with the
  // problem's detail text, not its title "Not Found".
  platform_.on("GET", "/api/v1/connectors/zz", Answer::problem(404, "Not Found", "no such connector"));
  r = run({"connector", "show", "zz"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: 404 no such connector\n");

  r = run({"connector"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  r = run({"connector", "show"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace

// `usage list` and `usage show` run as the built program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Canned answers, keyed by method and path, are registered on platform_; run() then starts the
// program, and the tests compare its exit code, output and request log with exact text. The config
// helper serializes a document into a string under `content`, so the program has to parse JSON
// held inside JSON. Requests from successive runs in one test share a log, so targets() is checked
// after the first run or after clear_log(). Exit codes tell outcomes apart: 0 for success, 1 for a
// failed lookup or refused answer, 2 for a bad command line, 3 for a listing that contains
// collection errors.
class UsageE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // The config answer of an agent whose rendered configuration is `document`.
  static Answer config(const Json& document) { return Answer::json({{"content", document.dump()}}); }
};

const char* const kListPath = "/api/v1/agents?kind=halvorn-agent";

// An agent is listed only if its runner.usage is an object: a2 has no runner and a3 has a null
// usage, so of three agents one row remains and the count is 1.
TEST_F(UsageE2e, ListKeepsCollectingAgentsFromOnePage) {
  platform_.on("GET", kListPath, Answer::json(Json::parse(R"({"items": [
      {"id": "a1", "host_name": "web-1", "runner": {"usage": {"last_collection": "2024-05-01T10:20:30Z",
                                                               "products": ["office", "cad"], "error": null}}},
      {"id": "a2", "host_name": "web-2"},
      {"id": "a3", "host_name": "web-3", "runner": {"usage": null}}],
      "next_cursor": "more"})")));
  RunResult r = run({"usage", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "HOST   COLLECTED             PRODUCTS    ERROR\n"
            "web-1  2024-05-01T10:20:30Z  office,cad  -\n"
            "hosts collecting: 1\n");
  // One request: the cursor is not followed.
  EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET ") + kListPath});

  // The JSON form applies the same filter as the table, so the array holds a1 alone.
  r = run({"usage", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Json::parse(r.out).size(), 1u);
  EXPECT_EQ(Json::parse(r.out)[0]["id"], "a1");
}

// A collection error is a result, not a failure of the command: the host keeps its row and is
// counted, stderr stays empty, and only exit code 3 signals it. The absent last_collection and
// products print as "-".
TEST_F(UsageE2e, ListWithCollectionErrorsExitsThree) {
  platform_.on("GET", kListPath, Answer::json(Json::parse(R"({"items": [
      {"host_name": "web-1", "runner": {"usage": {"error": "no permission"}}}]})")));
  RunResult r = run({"usage", "list"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "HOST   COLLECTED  PRODUCTS  ERROR\n"
            "web-1  -          -         no permission\n"
            "hosts collecting: 1\n");
  r = run({"usage", "list", "--output", "json"});
  EXPECT_EQ(r.code, 3);

  // This answer takes the place of the one registered above for the same path. With no agents
  // there is no error to report, so the code drops back to 0 and the header still prints.
  platform_.on("GET", kListPath, Answer::json({{"items", Json::array()}}));
  r = run({"usage", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "HOST  COLLECTED  PRODUCTS  ERROR\nhosts collecting: 0\n");
  r = run({"usage", "list", "-o", "json"});
  EXPECT_EQ(r.out, "[]\n");
}

// The host name and the id differ, and both contain a space, so the request log proves that the
// first lookup uses the typed name, the second uses the id from its answer, and each is
// percent-encoded.
TEST_F(UsageE2e, ShowJoinsSettingsAndHealth) {
  platform_.on("GET", "/api/v1/agents/web%201",
               Answer::json(Json::parse(R"({"id": "ag 7", "host_name": "web 1",
                   "runner": {"usage": {"last_collection": "2024-05-01T10:20:30.123456Z", "products": ["office"],
                                        "error": null}}})")));
  platform_.on("GET", "/api/v1/agents/ag%207/config",
               config(Json::parse(R"({"usage": {"object": "process", "interval": "1m", "port": 9100,
                   "unmapped": false, "products": [{"name": "office", "match": ["winword*", "excel*"]},
                                                   {"name": "bare"}],
                   "web": {"domains": ["example.com", "intra.example"]}}})")));
  RunResult r = run({"usage", "show", "web 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/agents/web%201", "GET /api/v1/agents/ag%207/config"}));
  // The fraction in 10:20:30.123456Z is cut to whole seconds, false prints as "no", and a product
  // without `match` keeps its line with nothing after the name, hence the trailing blank after
  // "bare".
  EXPECT_EQ(r.out,
            "host:          web 1\n"
            "object:        process\n"
            "interval:      1m\n"
            "port:          9100\n"
            "unmapped:      no\n"
            "collected:     2024-05-01T10:20:30Z\n"
            "products seen: office\n"
            "error:         -\n"
            "\nproducts:\n"
            "  office winword*, excel*\n"
            "  bare \n"
            "\nweb domains (nothing else is recorded):\n"
            "  example.com, intra.example\n");

  r = run({"usage", "show", "web 1", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  const Json view = Json::parse(r.out);
  EXPECT_EQ(view.at("host"), "web 1");
  EXPECT_EQ(view.at("health").at("products"), Json::array({"office"}));
  EXPECT_EQ(view.at("collects").at("port"), 9100);
  EXPECT_TRUE(r.out.starts_with("{\n  \"collects\": {")) << r.out;
}

// Three config answers count as no settings: a null `usage`, a content string that is not JSON,
// and an answer with no content at all. None of them is an error, so the exit code stays 0.
TEST_F(UsageE2e, ShowWithoutSettings) {
  platform_.on("GET", "/api/v1/agents/web-1", Answer::json({{"id", "a1"}, {"host_name", "web-1"}}));
  for (const Answer& answer :
       {config(Json{{"usage", nullptr}}), Answer::json({{"content", "[agent]\n"}}), Answer::json(Json::object())}) {
    platform_.on("GET", "/api/v1/agents/a1/config", answer);
    RunResult r = run({"usage", "show", "web-1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "web-1 collects no usage\n");
  }
  // The last answer of the loop, the empty object, is still registered here. Both absent parts
  // appear as explicit nulls, so the keys are the same whether or not the agent collects.
  RunResult r = run({"usage", "show", "web-1", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"collects\": null,\n  \"health\": null,\n  \"host\": \"web-1\"\n}\n");

  // Settings without web domains.
  platform_.on("GET", "/api/v1/agents/a1/config", config(Json{{"usage", {{"web", {{"domains", Json::array()}}}}}}));
  r = run({"usage", "show", "web-1"});
  EXPECT_TRUE(r.out.ends_with("error:         -\n\nno web domains: no browser is observed\n")) << r.out;
}

TEST_F(UsageE2e, ShowFailures) {
  // Unknown host: the first request fails and nothing follows.
  RunResult r = run({"usage", "show", "ghost"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/agents/ghost"});

  // An answer without an id (or with an empty one) is refused: the empty segment would ask
  // for the collection's config.
  for (const Json& answer : {Json{{"host_name", "web-1"}}, Json{{"id", ""}, {"host_name", "web-1"}}}) {
    // Without this, targets() would still hold the requests of the earlier runs and the comparison
    // below would fail.
    platform_.clear_log();
    platform_.on("GET", "/api/v1/agents/web-1", Answer::json(answer));
    // The path with the empty segment is given a valid answer, so a program that did send that
    // request would not be stopped by the platform; the refusal has to come from its own check of
    // the id.
    platform_.on("GET", "/api/v1/agents//config", Answer::json({{"content", "{}"}}));
    r = run({"usage", "show", "web-1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: the platform answered an agent without an id\n");
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/agents/web-1"});
  }

  // An id that would reshape the path is refused.
  for (const char* id : {"..", "a/b", "a?b", "x#"}) {
    // Each id would alter the URL if inserted as it is: ".." climbs a level, "a/b" adds a segment,
    // "a?b" starts a query and "x#" a fragment. The space in "ag 7" above is merely encoded and
    // accepted.
    platform_.clear_log();
    platform_.on("GET", "/api/v1/agents/web-1", Answer::json({{"id", id}, {"host_name", "web-1"}}));
    r = run({"usage", "show", "web-1"});
    EXPECT_EQ(r.code, 1) << id;
    EXPECT_EQ(r.err, "error: the platform answered an agent id that cannot name an agent: \"" + std::string(id) + "\"\n");
    // The one request is the lookup itself; the config is never asked for.
    EXPECT_EQ(platform_.requests().size(), 1u) << id;
  }

  // A missing subcommand or host is a usage error, code 2, distinct from the 1 of a failed
  // request.
  r = run({"usage"});
  EXPECT_EQ(r.code, 2);
  r = run({"usage", "show"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace

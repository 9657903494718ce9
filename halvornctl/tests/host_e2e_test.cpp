// `hosts`, `host show|label|forget|owner|set-availability` and `placements` run as the built
// program against the platform double.
#include <gtest/gtest.h>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// Tests here set answers on the inherited platform_, run the program, then check exit code, output
// and the requests received. Within a test, answers outlive clear_log(), which empties only the
// request log, so a later run can reuse an answer set earlier. GoogleTest builds a new fixture
// object for each test.
class HostE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
};

// The header as printed with no rows: each column is as wide as its heading, plus two spaces. Rows
// with longer values widen the columns, so a test with rows has to spell out its own header.
const char* const kHostHeader = "NAME  KIND  OWNER  LAST SEEN  LABELS\n";

TEST_F(HostE2e, HostsReadsEveryPageIntoOneTable) {
  Json first = Json::array();
  // A full page for limit=1000. These hosts have only a name of at most four characters, so the
  // widest values of the table all come from the second page.
  for (int i = 0; i < 1000; ++i) first.push_back({{"name", "h" + std::to_string(i)}});
  platform_.pages("/api/v1/hosts", {first,
                                    Json::parse(R"([{"name": "web-1", "kind": "server", "owner": "ops",
                                                     "last_seen_at": "2024-05-01T10:00:00.123456Z",
                                                     "labels": {"b": "2", "a": "1"}},
                                                    {"name": "web-2", "last_seen_at": "yesterday", "labels": {}}])")});
  RunResult r = run({"hosts"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first request carries no cursor; the second repeats the limit and adds the cursor of the
  // first answer.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts?limit=1000",
                                                 "GET /api/v1/hosts?limit=1000&cursor=page-2"}));
  // One header line, 1002 rows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1003);
  // Widths are taken over both pages: NAME is padded to 7 because web-1 (5) plus the gap of 2 is
  // on page two. Printing page by page would have fixed a narrower header first.
  EXPECT_TRUE(r.out.starts_with("NAME   KIND    OWNER  LAST SEEN             LABELS\n")) << r.out.substr(0, 200);
  // A timestamp loses its fraction (10:00:00.123456Z becomes 10:00:00Z), while text that is no
  // timestamp is printed as it came. Labels are joined in key order, and a missing member or an
  // empty label set shows as a dash.
  EXPECT_TRUE(r.out.ends_with("web-1  server  ops    2024-05-01T10:00:00Z  a=1,b=2\n"
                              "web-2  -       -      yesterday             -\n"))
      << r.out.substr(r.out.size() - 200);

  // JSON mode: the gathered object, every host in items, next_cursor null.
  r = run({"-o", "json", "hosts"});
  EXPECT_EQ(r.code, 0) << r.err;
  const Json printed = Json::parse(r.out);
  EXPECT_EQ(printed.at("items").size(), 1002u);
  EXPECT_TRUE(printed.at("next_cursor").is_null());
}

TEST_F(HostE2e, HostsFiltersGoToTheQueryAsTyped) {
  struct Case {
    std::vector<std::string> args;
    const char* first;
  };
  // The expected targets pin a fixed parameter order, whatever the order typed: the last case
  // types --sort first, yet selector leads. An empty --kind is still sent as "kind=" and not
  // dropped. In these values a space becomes "+", and "=", "," and parentheses are
  // percent-encoded.
  const Case cases[] = {
      {{"hosts", "--kind", "server"}, "/api/v1/hosts?kind=server&limit=1000"},
      {{"hosts", "--sort", "-last_seen_at"}, "/api/v1/hosts?sort=-last_seen_at&limit=1000"},
      {{"hosts", "--kind", ""}, "/api/v1/hosts?kind=&limit=1000"},
      {{"hosts", "--sort", "-name", "--selector", "env=prod,role in (web)"},
       "/api/v1/hosts?selector=env%3Dprod%2Crole+in+%28web%29&sort=-name&limit=1000"},
  };
  for (const Case& c : cases) {
    // Without this, targets() would also list the requests of the earlier cases.
    platform_.clear_log();
    platform_.on("GET", c.first, Answer::json({{"items", Json::array()}, {"next_cursor", nullptr}}));
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << c.first << ": " << r.err;
    EXPECT_EQ(r.out, kHostHeader) << c.first;
    EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET ") + c.first});
  }

  // Empty in JSON mode: empty items and a null cursor.
  RunResult r = run({"hosts", "--kind", "server", "--output", "json"});
  // The answer set by the first case of the loop serves this run, as the target is the same.
  EXPECT_EQ(r.out, "{\n  \"items\": [],\n  \"next_cursor\": null\n}\n");
}

TEST_F(HostE2e, HostsFailures) {
  // A bad selector is refused before any request.
  RunResult r = run({"hosts", "--selector", "a=b,("});
  // Exit code 2 marks input refused locally; answers from the platform give 1 or 3 in these tests.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: invalid selector: ")) << r.err;
  EXPECT_TRUE(platform_.requests().empty());

  // A failing second page: nothing is printed.
  platform_.on("GET", "/api/v1/hosts?limit=1000",
               Answer::json({{"items", {{{"name", "a"}}}}, {"next_cursor", "c 2"}}));
  // The cursor "c 2" is sent with its space as %20, unlike the filter values, where a space
  // becomes "+".
  platform_.on("GET", "/api/v1/hosts?limit=1000&cursor=c%202", Answer::problem(403, "Forbidden", "not allowed"));
  r = run({"hosts"});
  EXPECT_EQ(r.code, 1);
  // Host "a" had already arrived with the first page, so rows must be held back until the last
  // page is in.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 403 not allowed\n");
}

TEST_F(HostE2e, Placements) {
  platform_.on("GET", "/api/v1/placements", Answer::json(Json::parse(R"({"items": [
      {"name": "web", "owner": "ops", "label": "zone", "groups": [
         {"spread_value": "a", "count": 3, "hosts": ["h1", "h2"]},
         {"spread_value": "b", "count": 1, "hosts": ["h3", "h4"]}]},
      {"name": "idle", "groups": []}], "next_cursor": "ignored"})")));
  RunResult r = run({"placements"});
  EXPECT_EQ(r.code, 0) << r.err;
  // PICKED is the number of hosts over the wanted count, and SHORTFALL is what is missing, never
  // below zero: 2 of 3 leaves 1, while 2 of 1 gives 0 and not -1. The placement "idle" has no
  // groups and so gets no row.
  EXPECT_EQ(r.out,
            "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n"
            "web        ops    zone   a       2/3     1          h1,h2\n"
            "web        ops    zone   b       2/1     0          h3,h4\n");
  // One request only, although the answer has a non-null next_cursor: placements are not paged.
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/placements"});

  r = run({"placements", "-o", "json"});
  EXPECT_EQ(Json::parse(r.out)["next_cursor"], "ignored");

  // Setting the same method and target again replaces the earlier answer.
  platform_.on("GET", "/api/v1/placements", Answer::problem(422, "Unprocessable", "no spec"));
  r = run({"placements"});
  // A 422 exits with 3, where the 403 in HostsFailures exits with 1. The error line shows the
  // detail, not the title "Unprocessable".
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "error: 422 no spec\n");
}

TEST_F(HostE2e, ShowHost) {
  // The slash in the name must be sent as %2F, or "rack 1/a" would become two path segments.
  platform_.on("GET", "/api/v1/hosts/rack%201%2Fa", Answer::json(Json::parse(R"({
      "name": "rack 1/a", "kind": "server", "availability": "always_on", "owner": "ops",
      "last_seen_at": "2024-05-01T10:00:00.5Z",
      "label_sources": [{"key": "env", "value": "prod", "source": "manual", "effective": true}],
      "agents": [{"host_name": "rack 1/a", "kind": "telegraf", "version": "1.30", "health": "healthy"}]})")));
  // The same name in a query: the slash is still %2F, but the space is "+" instead of %20.
  platform_.on("GET", "/api/v1/spec/revisions/latest/files?matches_host=rack+1%2Fa",
               Answer::json(Json::parse(R"({"items": [
                   {"path": "layers/base.toml", "kind": "Layer", "agent_kind": "telegraf", "precedence": 10}]})")));
  RunResult r = run({"host", "show", "rack 1/a"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/rack%201%2Fa",
                                                 "GET /api/v1/spec/revisions/latest/files?matches_host=rack+1%2Fa"}));
  // The expected text stops at HEALTH without a line feed, so the rest of the agents table is not
  // pinned here.
  EXPECT_TRUE(r.out.starts_with("name:         rack 1/a\n"
                                "kind:         server\n"
                                "availability: always_on\n"
                                "owner:        ops\n"
                                "last seen:    2024-05-01T10:00:00Z\n"
                                "\nlabels:\n"
                                "  KEY  VALUE  SOURCE  EFFECTIVE\n"
                                "  env  prod   manual  yes\n"
                                "\nagents:\n"
                                "  HOST      KIND      VERSION  HEALTH"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nmatching spec objects:\n"
                              "  PATH              KIND   AGENT KIND  PRECEDENCE\n"
                              "  layers/base.toml  Layer  telegraf    10\n"))
      << r.out;

  // JSON mode: files first, then the host.
  r = run({"host", "show", "rack 1/a", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"files\": {\n")) << r.out;
  EXPECT_EQ(Json::parse(r.out)["host"]["name"], "rack 1/a");

  // An unknown host: the second request is not sent.
  platform_.clear_log();
  r = run({"host", "show", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The host is asked for first, so its failure ends the command before the files are requested.
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/hosts/nope"});
}

TEST_F(HostE2e, LabelHost) {
  platform_.on("PATCH", "/api/v1/hosts/web-1",
               Answer::json({{"name", "web-1"}, {"labels", {{"env", "staging"}, {"team", "a=b"}}}}));
  // Covers the argument forms together: a repeated key (the last env wins), a trailing "-" that
  // removes a label, and a value holding "=", which is split at the first one only.
  RunResult r = run({"host", "label", "web-1", "env=prod", "tier-", "env=staging", "team=a=b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "web-1: env=staging,team=a=b\n");
  const auto sent = platform_.requests("PATCH", "/api/v1/hosts/web-1");
  // ASSERT and not EXPECT, because sent[0] below must exist.
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so this also pins the key order and the absence of spaces. A removed label
  // is sent as null; leaving "tier" out would not tell the platform to remove it.
  EXPECT_EQ(sent[0].body, R"({"manual_labels":{"env":"staging","team":"a=b","tier":null}})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");

  // A bad argument among good ones: nothing is sent.
  platform_.clear_log();
  r = run({"host", "label", "web-1", "env=prod", "oops"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: expected KEY=VALUE or KEY-, got \"oops\"\n");
  // The valid env=prod before "oops" is not sent either: all arguments are checked before the
  // request.
  EXPECT_TRUE(platform_.requests().empty());

  // The platform refuses the change.
  platform_.on("PATCH", "/api/v1/hosts/web-1", Answer::problem(409, "Conflict", "label owned by a connection"));
  r = run({"host", "label", "web-1", "env=prod"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "error: 409 label owned by a connection\n");
}

TEST_F(HostE2e, ForgetOwnerAndAvailability) {
  platform_.on("DELETE", "/api/v1/hosts/rack%201%2Fa", Answer::empty(204));
  RunResult r = run({"host", "forget", "rack 1/a"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The 204 has no body, so the name in the message comes from the command line.
  EXPECT_EQ(r.out, "forgot host rack 1/a\n");
  r = run({"host", "forget", "rack 1/a", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"message\": \"forgot host rack 1/a\",\n  \"ok\": true\n}\n");

  platform_.on("POST", "/api/v1/hosts/owner", Answer::json({{"hosts", {"a", "b"}}}));
  r = run({"host", "owner", "--selector", "env=prod", "--team", "ops"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "owner changed on 2 host(s)\n  a\n  b\n");
  EXPECT_EQ(body("POST", "/api/v1/hosts/owner"), (Json{{"owner", "ops"}, {"selector", "env=prod"}}));
  // Needed for requests()[0] below, which would otherwise be the DELETE of the first forget.
  platform_.clear_log();
  r = run({"host", "owner", "--selector", "env=prod", "--none"});
  EXPECT_EQ(r.code, 0) << r.err;
  // --none sends an explicit null owner, not a body without the member.
  EXPECT_EQ(body("POST", "/api/v1/hosts/owner"), (Json{{"owner", nullptr}, {"selector", "env=prod"}}));
  // Only the presence of the key is checked, not its value.
  EXPECT_TRUE(platform_.requests()[0].header("idempotency-key").has_value());

  platform_.on("PATCH", "/api/v1/hosts/web-1", Answer::json({{"name", "web-1"}, {"availability", "intermittent"}}));
  r = run({"host", "set-availability", "web-1", "intermittent"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "web-1: intermittent\n");
  // The whole body is compared: this PATCH shares its path with host label, and must not carry
  // manual_labels.
  EXPECT_EQ(body("PATCH", "/api/v1/hosts/web-1"), (Json{{"availability", "intermittent"}}));
}

}  // namespace

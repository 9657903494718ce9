// The administration commands `user`, `team`, `role-binding`, `mcp-grant`, `assistant` and
// `service-account` run as the built program against the platform double.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::Json;
using hv::test::RunResult;

// A UUID is taken as an id, so commands given this value send it as typed and skip the name
// lookup; several tests prove that by the absence of GET requests.
const std::string kAdminUuid = "01234567-89ab-cdef-0123-456789abcdef";

// Fixture for the whole suite. A test first scripts the answers of platform_, then runs the
// program, then reads the recorded requests back through targets(), body() or
// platform_.requests(). The log grows across runs within a test, so checks on the exact list or on
// index 0 depend on clear_log() where earlier runs have left entries.
class AdminE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // The body of the one request `method target`.
  void write(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // at the end of this statement and a following run() sees the complete file.
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  // Success means exit code 0, the exact output and an empty error stream. A run that succeeds
  // with a warning fails here, so such a test has to check the three parts itself.
  void expect_ok(const RunResult& r, const std::string& out) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out);
  }
  // The output must stay empty on failure, so a script reading it gets no partial result. The
  // error text is compared whole, including its final newline.
  void expect_failure(const RunResult& r, int code, const std::string& err) {
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  // Ada and Bob; "ada" is Ada's subject and Bob's display name in another case.
  void members(const std::string& query) {
    // The query goes into the URL as it is, so the caller passes it already percent-encoded. The
    // two matches for "ada" sit on different pages: a lookup that stopped at the first page would
    // take u-1 and miss the ambiguity with u-3. For the email address, u-1 is the sole match.
    platform_.pages("/api/v1/users?q=" + query,
                    {Json{{{"id", "u-1"}, {"subject", "ada"}, {"email", "ada@example.org"}}},
                     Json{{{"id", "u-2"}, {"display_name", "Ada Lovelace"}}, {{"id", "u-3"}, {"display_name", "ADA"}}}});
  }
  void teams() {
    // "dev" is on the second page, so finding it proves that the lookup follows the cursor. Its id
    // contains a space, which has to appear as %20 in request paths.
    platform_.pages("/api/v1/teams", {Json{{{"id", "t-1"}, {"slug", "ops"}}}, Json{{{"id", "t 2"}, {"slug", "dev"}}}});
  }
};

// Printed under `-o json` by commands that have no object to show. It is fixed text: `team delete`
// prints it although the platform answers {"deleted": true}.
const std::string kOk = "{\n  \"ok\": true\n}\n";

// ---- user ----

TEST_F(AdminE2e, UserListReadsEveryPage) {
  platform_.pages("/api/v1/users",
                  {Json{{{"id", "u-1"}, {"kind", "local"}, {"display_name", "Ada"}, {"subject", "ada"},
                         {"email", "ada@example.org"}, {"teams", {"ops", "dev"}}, {"disabled", false}}},
                   Json{{{"id", "u-2"}, {"kind", "oidc"}, {"display_name", "Bob"}, {"disabled", true}}}});
  expect_ok(run({"user", "list"}),
            "ID   KIND   NAME  SUBJECT  EMAIL            TEAMS    DISABLED\n"
            "u-1  local  Ada   ada      ada@example.org  ops,dev  no\n"
            "u-2  oidc   Bob   -        -                -        yes\n");
  // The second request repeats the limit and adds the cursor; dropping the limit would change the
  // page size halfway through the list.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/users?limit=1000",
                                                 "GET /api/v1/users?limit=1000&cursor=page-2"}));
}

TEST_F(AdminE2e, UserAdd) {
  // Successive requests get these answers in order. The second has no id, which must give "-" in
  // the message and not an error, because the user was created.
  platform_.on("POST", "/api/v1/users", {Answer::json({{"id", "u-7"}}, 201), Answer::json(Json::object(), 201)});
  expect_ok(run({"user", "add", "grace"}), "added grace (u-7)\n");
  // Index 0 is the first request of the test, so this also shows that adding a user does no lookup
  // beforehand.
  EXPECT_EQ(platform_.requests()[0].json(), (Json{{"username", "grace"}}));
  expect_ok(run({"user", "add", "linus"}), "added linus (-)\n");
}

TEST_F(AdminE2e, UserDisableAndEnableResolveTheMember) {
  // The typed address is upper case and the stored one lower case, so the match has to ignore
  // case. The query keeps the typed case and encodes "@" as %40.
  platform_.pages("/api/v1/users?q=ADA%40EXAMPLE.ORG", {Json{{{"id", "u-1"}, {"email", "ada@example.org"}}}});
  platform_.on("PATCH", "/api/v1/users/u-1", Answer::json({{"id", "u-1"}, {"disabled", true}}));
  expect_ok(run({"user", "disable", "ADA@EXAMPLE.ORG"}), "disabled ADA@EXAMPLE.ORG\n");
  EXPECT_EQ(body("PATCH", "/api/v1/users/u-1"), (Json{{"disabled", true}}));

  // An id is used as typed, without a lookup, and as one encoded path segment.
  platform_.clear_log();
  // The braced form of a UUID also counts as an id. The braces are kept and sent as %7B and %7D,
  // not stripped.
  const std::string braced = "{" + kAdminUuid + "}";
  // A 204 has no body, so success must not depend on parsing an answer.
  platform_.on("PATCH", "/api/v1/users/%7B" + kAdminUuid + "%7D", Answer::empty(204));
  expect_ok(run({"user", "enable", braced}), "enabled " + braced + "\n");
  expect_ok(run({"-o", "json", "user", "enable", braced}), kOk);
  // Two runs give exactly two PATCH requests. A lookup would add a GET to this list.
  EXPECT_EQ(targets(), (std::vector<std::string>{"PATCH /api/v1/users/%7B" + kAdminUuid + "%7D",
                                                 "PATCH /api/v1/users/%7B" + kAdminUuid + "%7D"}));
  EXPECT_EQ(platform_.requests()[0].json(), (Json{{"disabled", false}}));
}

TEST_F(AdminE2e, UserLookupFailuresChangeNothing) {
  members("ada");
  // An ambiguous name is exit code 2, as for wrong usage, since the caller can cure it by typing
  // the id; an unknown name is exit code 1.
  expect_failure(run({"user", "disable", "ada"}), 2, "error: \"ada\" matches several members; give the id\n");
  // The search may return more than exact matches: "eve" is part of "Steve". The program compares
  // the whole name itself, otherwise it would disable the wrong member.
  platform_.pages("/api/v1/users?q=eve", {Json{{{"id", "u-9"}, {"display_name", "Steve"}}}});
  expect_failure(run({"user", "disable", "eve"}), 1, "error: no member \"eve\"\n");
  // A match without an id is no match: no request on the collection path.
  platform_.pages("/api/v1/users?q=bob", {Json{{{"display_name", "bob"}}}});
  expect_failure(run({"user", "enable", "bob"}), 1, "error: no member \"bob\"\n");
  EXPECT_TRUE(platform_.requests("PATCH", "/api/v1/users").empty());
  // Wider than the check above: no run so far in this test may have sent anything but reads.
  for (const auto& r : platform_.requests()) EXPECT_EQ(r.method, "GET");

  // A command group without a subcommand is a usage error, with the help text on the error stream.
  RunResult r = run({"user"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
}

// ---- team ----

TEST_F(AdminE2e, TeamListAndShow) {
  platform_.pages("/api/v1/teams",
                  {Json{{{"id", "t-1"}, {"slug", "ops"}, {"display_name", "Operations"}, {"source", "local"}}},
                   Json{{{"id", "t 2"}, {"slug", "dev"}, {"source", "scim"}, {"external_id", "g-9"}}}});
  expect_ok(run({"team", "list"}),
            "SLUG  NAME        SOURCE  EXTERNAL ID  ID\n"
            "ops   Operations  local   -            t-1\n"
            "dev   -           scim    g-9          t 2\n");
  platform_.clear_log();
  // The list supplies the id for the slug, and the details come from a second request by id. The
  // encoded space keeps the path valid.
  platform_.on("GET", "/api/v1/teams/t%202",
               Answer::json({{"id", "t 2"}, {"slug", "dev"}, {"display_name", "Development"}, {"source", "scim"},
                             {"members", {{{"display_name", "Ada"}, {"subject", "ada"}, {"id", "u-1"}}}}}));
  // The labels are padded to the longest, "external id:", plus one space. The members follow after
  // a blank line as a table with its own column widths.
  expect_ok(run({"team", "show", "dev"}),
            "team:        dev\n"
            "name:        Development\n"
            "source:      scim\n"
            "external id: -\n"
            "id:          t 2\n"
            "\n"
            "MEMBER  SUBJECT  EMAIL  ID\n"
            "Ada     ada      -      u-1\n");
  EXPECT_EQ(targets().back(), "GET /api/v1/teams/t%202");
  // Slugs compare case-sensitively.
  expect_failure(run({"team", "show", "DEV"}), 1, "error: no team \"DEV\"\n");
}

TEST_F(AdminE2e, TeamCreateUpdateDelete) {
  teams();
  // One answer serves both creations below; the table-style run ignores its body, while the `-o
  // json` run prints it.
  platform_.on("POST", "/api/v1/teams", Answer::json({{"id", "t-9"}, {"slug", "net"}}, 201));
  platform_.on("PATCH", "/api/v1/teams/t-1", Answer::json({{"id", "t-1"}}));
  platform_.on("DELETE", "/api/v1/teams/t%202", Answer::json({{"deleted", true}}));

  expect_ok(run({"team", "create", "net"}), "created team net\n");
  // Without options the slug doubles as the display name, and the external id is sent as an
  // explicit null.
  EXPECT_EQ(platform_.requests().back().json(),
            (Json{{"display_name", "net"}, {"external_id", nullptr}, {"slug", "net"}}));
  expect_ok(run({"-o", "json", "team", "create", "net", "--display-name", "Network", "--external-id", ""}),
            "{\n  \"id\": \"t-9\",\n  \"slug\": \"net\"\n}\n");
  EXPECT_EQ(platform_.requests().back().json(),
            (Json{{"display_name", "Network"}, {"external_id", ""}, {"slug", "net"}}));

  // Here an empty external id means "clear it" and is sent as null, whereas `team create` above
  // sends the empty string unchanged.
  expect_ok(run({"team", "update", "ops", "--external-id", ""}), "updated team ops\n");
  EXPECT_EQ(platform_.requests().back().json(), (Json{{"external_id", nullptr}}));
  expect_ok(run({"team", "update", "ops"}), "updated team ops\n");
  // Options that were not given are left out of the body, so the platform can tell "unchanged"
  // from "cleared". With no options at all, the request is still sent, with an empty object.
  EXPECT_EQ(platform_.requests().back().json(), Json::object());
  expect_ok(run({"team", "update", "ops", "--display-name", "", "--external-id", "g-1"}), "updated team ops\n");
  // An empty display name stays an empty string; the change to null applies to the external id
  // alone.
  EXPECT_EQ(platform_.requests().back().json(), (Json{{"display_name", ""}, {"external_id", "g-1"}}));

  expect_ok(run({"-o", "json", "team", "delete", "dev"}), kOk);
  EXPECT_EQ(targets().back(), "DELETE /api/v1/teams/t%202");
}

TEST_F(AdminE2e, TeamMembers) {
  teams();
  // The argument is the encoded form of the address typed below, since it must equal the query the
  // program sends.
  members("ada%40example.org");
  platform_.on("PUT", "/api/v1/teams/t-1/members/u-1", Answer::empty(204));
  platform_.on("DELETE", "/api/v1/teams/t%202/members/u-1", Answer::empty(204));
  expect_ok(run({"team", "member", "add", "ops", "ada@example.org"}), "added ada@example.org to ops\n");
  // The path already names both the team and the member, so the body is an empty object.
  EXPECT_EQ(body("PUT", "/api/v1/teams/t-1/members/u-1"), Json::object());
  expect_ok(run({"team", "member", "remove", "dev", "ada@example.org"}), "removed ada@example.org from dev\n");
  expect_ok(run({"-o", "json", "team", "member", "remove", "dev", "ada@example.org"}), kOk);

  // An unknown team is reported before the member is looked up.
  platform_.clear_log();
  expect_failure(run({"team", "member", "add", "qa", "ada@example.org"}), 1, "error: no team \"qa\"\n");
  // rfind with position 0 tests for a prefix. Had the member been looked up first, a GET on
  // /api/v1/users would appear here.
  for (const auto& t : targets()) EXPECT_EQ(t.rfind("GET /api/v1/teams?", 0), 0u) << t;

  RunResult r = run({"team", "member"});
  EXPECT_EQ(r.code, 2);
}

// ---- role-binding ----

TEST_F(AdminE2e, RoleBindingList) {
  // The answer has no next_cursor, which ends the listing just as a null one does. The expiry
  // carries an offset on purpose: 01:00 at +01:00 must be printed as 00:00 in UTC.
  platform_.on("GET", "/api/v1/role-bindings?due=true",
               Answer::json({{"items",
                              {{{"id", "rb-1"}, {"subject_kind", "user"}, {"subject_id", "u-1"}, {"role", "viewer"},
                                {"scope", {{"owner", "ops"}}}, {"expires_at", "2030-01-01T01:00:00+01:00"},
                                {"expired", false}, {"review_due", "2029-06-01"}, {"reviewed_at", nullptr}}}}}));
  expect_ok(run({"role-binding", "list", "--due"}),
            "ID    SUBJECT  SUBJECT ID  ROLE    SCOPE      EXPIRES               EXPIRED  REVIEW DUE  REVIEWED\n"
            "rb-1  user     u-1         viewer  owner=ops  2030-01-01T00:00:00Z  no       2029-06-01  -\n");
  // A next page is followed; pages without items add nothing.
  platform_.on("GET", "/api/v1/role-bindings", Answer::json({{"next_cursor", "c"}}));
  platform_.on("GET", "/api/v1/role-bindings?cursor=c", Answer::json({{"next_cursor", nullptr}}));
  expect_ok(run({"role-binding", "list"}),
            "ID  SUBJECT  SUBJECT ID  ROLE  SCOPE  EXPIRES  EXPIRED  REVIEW DUE  REVIEWED\n");
  // Unlike the user list, this listing sends no limit: the cursor is the only parameter added for
  // the next page.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/role-bindings?due=true", "GET /api/v1/role-bindings",
                                                 "GET /api/v1/role-bindings?cursor=c"}));
}

TEST_F(AdminE2e, RoleBindingCreate) {
  platform_.pages("/api/v1/users?q=ada%40example.org", {Json{{{"id", "u-1"}, {"email", "ada@example.org"}}}});
  teams();
  // Three creations follow but two answers are given; the last one serves the third as well. A
  // null answer yields "-" in place of the id.
  platform_.on("POST", "/api/v1/role-bindings", {Answer::json({{"id", "rb-9"}}, 201), Answer::json(nullptr, 201)});

  expect_ok(run({"role-binding", "create", "--user", "ada@example.org", "--role", "viewer", "--tenant"}),
            "created role binding rb-9\n");
  // Times that were not given are sent as null, not omitted.
  EXPECT_EQ(platform_.requests().back().json(),
            (Json{{"expires_at", nullptr}, {"review_due", nullptr}, {"role", "viewer"},
                  {"scope", {{"tenant", true}}}, {"subject_id", "u-1"}, {"subject_kind", "user"}}));
  // The value differs from run to run as far as this test is concerned, so just its presence is
  // checked.
  EXPECT_TRUE(platform_.requests().back().header("idempotency-key").has_value());

  // The team is looked up; the owner is sent as typed.
  expect_ok(run({"role-binding", "create", "--team", "ops", "--role", "editor", "--owner", "ops", "--expires",
                 "2030-01-01T00:00:00Z", "--review-due", "2029-01-01T00:00:00Z"}),
            "created role binding -\n");
  // "ops" appears in two roles: as the subject it is resolved to t-1, as the owner it stays a
  // slug.
  EXPECT_EQ(platform_.requests().back().json(),
            (Json{{"expires_at", "2030-01-01T00:00:00Z"}, {"review_due", "2029-01-01T00:00:00Z"}, {"role", "editor"},
                  {"scope", {{"owner", "ops"}}}, {"subject_id", "t-1"}, {"subject_kind", "team"}}));

  expect_ok(run({"role-binding", "create", "--team", kAdminUuid, "--role", "viewer", "--selector", "env=prod"}),
            "created role binding -\n");
  const Json sent = platform_.requests().back().json();
  EXPECT_EQ(sent.at("subject_id"), kAdminUuid);
  // The selector must arrive parsed, as an object and not as the text "env=prod". Its inner layout
  // is left open here.
  EXPECT_TRUE(sent.at("scope").at("selector").is_object()) << sent.dump();
}

TEST_F(AdminE2e, RoleBindingCreateRefusals) {
  members("ada");
  platform_.pages("/api/v1/users?q=ada%40example.org", {Json{{{"id", "u-1"}, {"email", "ada@example.org"}}}});
  // Neither or both subjects, two scopes: the parser refuses, nothing is sent.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"role-binding", "create", "--role", "r", "--tenant"},
        {"role-binding", "create", "--user", "a", "--team", "b", "--role", "r", "--tenant"},
        {"role-binding", "create", "--user", "a", "--role", "r", "--tenant", "--owner", "ops"},
        {"role-binding", "review", "rb-1", "--expires", "x", "--no-expiry"},
        {"role-binding"}}) {
    // The last argument is added to the failure message to show which case broke.
    RunResult r = run(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(platform_.requests().empty());

  // No scope: refused before any request when the user is an id, after the lookup otherwise.
  expect_failure(run({"role-binding", "create", "--user", kAdminUuid, "--role", "r"}), 2,
                 "error: give one of --tenant, --owner TEAM or --selector S\n");
  // Has to come before the next run, whose lookup does put a request in the log.
  EXPECT_TRUE(platform_.requests().empty());
  expect_failure(run({"role-binding", "create", "--user", "ada@example.org", "--role", "r"}), 2,
                 "error: give one of --tenant, --owner TEAM or --selector S\n");
  RunResult r = run({"role-binding", "create", "--user", "ada@example.org", "--role", "r", "--selector", "=x"});
  EXPECT_EQ(r.code, 2);
  // Compares the beginning only, since the reason that follows is the selector parser's own
  // wording. In "=x" the key before the sign is empty.
  EXPECT_EQ(r.err.rfind("error: invalid selector: ", 0), 0u) << r.err;
  expect_failure(run({"role-binding", "create", "--user", "ada", "--role", "r", "--tenant"}), 2,
                 "error: \"ada\" matches several members; give the id\n");
  // Covers the whole test: whether a refusal came before or after the lookup, no binding was
  // created.
  EXPECT_TRUE(platform_.requests("POST", "/api/v1/role-bindings").empty());
}

TEST_F(AdminE2e, RoleBindingReviewAndDelete) {
  // The id holds a space and a slash. The slash must become %2F, or "a b/c" would split into two
  // path segments; the "/" before "review" is a real separator.
  const std::string path = "/api/v1/role-bindings/a%20b%2Fc";
  platform_.on("POST", path + "/review", Answer::json({{"id", "a b/c"}}));
  platform_.on("DELETE", path, Answer::json({{"id", "a b/c"}}));
  struct Case {
    std::vector<std::string> options;
    Json body;
  };
  // review_due is sent in each case, as null without `--next`. expires_at is sent only when an
  // option asks for it: left out it stays untouched, with `--no-expiry` it is null, with
  // `--expires` it is the given time.
  const std::vector<Case> cases = {
      {{}, {{"review_due", nullptr}}},
      {{"--no-expiry"}, {{"expires_at", nullptr}, {"review_due", nullptr}}},
      {{"--next", "2031-01-01T00:00:00Z", "--expires", "2032-01-01T00:00:00Z"},
       {{"expires_at", "2032-01-01T00:00:00Z"}, {"review_due", "2031-01-01T00:00:00Z"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"role-binding", "review", "a b/c"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    expect_ok(run(args), "reviewed role binding a b/c\n");
    EXPECT_EQ(platform_.requests().back().json(), c.body);
  }
  expect_ok(run({"role-binding", "delete", "a b/c"}), "deleted role binding a b/c\n");
  expect_ok(run({"-o", "json", "role-binding", "delete", "a b/c"}), kOk);
  EXPECT_EQ(targets().back(), "DELETE " + path);
  // The platform's refusal: exit code 3.
  platform_.on("POST", path + "/review", Answer::problem(422, "Unprocessable", "bad time", "invalid_time"));
  // "soon" reaches the platform unchecked; judging the time is left to it. The message is built
  // from the status, the detail and the code, without the title.
  expect_failure(run({"role-binding", "review", "a b/c", "--next", "soon"}), 3,
                 "error: 422 bad time (invalid_time)\n");
}

// ---- mcp-grant ----

TEST_F(AdminE2e, McpGrants) {
  platform_.on("GET", "/api/v1/mcp/grants",
               Answer::json({{"items",
                              {{{"id", "g-1"}, {"client_name", "editor"}, {"user", "ada"}, {"roles", {"viewer", "editor"}},
                                {"created_at", "2026-01-02T03:04:05Z"}}}}}));
  expect_ok(run({"mcp-grant", "list"}),
            "ID   CLIENT  USER  ROLES          CONNECTED             LAST USED  EXPIRES\n"
            "g-1  editor  ada   viewer,editor  2026-01-02T03:04:05Z  -          -\n");
  platform_.on("DELETE", "/api/v1/mcp/grants/g%201%2F2", Answer::json({{"revoked", true}}));
  expect_ok(run({"mcp-grant", "revoke", "g 1/2"}), "revoked MCP grant g 1/2\n");
  expect_ok(run({"-o", "json", "mcp-grant", "revoke", "g 1/2"}), kOk);
  // Both output forms must send the request; the JSON form is no dry run.
  EXPECT_EQ(platform_.requests("DELETE", "/api/v1/mcp/grants/g%201%2F2").size(), 2u);
  EXPECT_EQ(run({"mcp-grant", "revoke"}).code, 2);
}

// ---- assistant providers ----

TEST_F(AdminE2e, AssistantProvidersGet) {
  const Json answer = {{"items",
                        {{{"name", "main"}, {"kind", "openai"}, {"base_url", "https://llm.example"},
                          {"api_key_set", true}, {"enabled", false}, {"models", {"m1", "m2"}}}}},
                       {"next_cursor", nullptr}};
  platform_.on("GET", "/api/v1/assistant/providers", Answer::json(answer));
  expect_ok(run({"assistant", "providers", "get"}),
            "NAME  KIND    BASE URL             API KEY  ENABLED  MODELS\n"
            "main  openai  https://llm.example  yes      no       m1,m2\n");
  RunResult r = run({"-o", "json", "assistant", "providers", "get"});
  // The JSON form passes on the platform's whole answer, next_cursor included, not just the rows.
  // Comparing parsed values keeps the test free of spacing and key order.
  EXPECT_EQ(Json::parse(r.out), answer);
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/assistant/providers",
                                                 "GET /api/v1/assistant/providers"}));
}

TEST_F(AdminE2e, AssistantProvidersSetIsConditional) {
  write("providers.json", R"([{"name": "a"}, {"name": "b"}])");
  // The program reads the current list first in order to get its ETag, which then guards the
  // replacement against a change made in between.
  platform_.on("GET", "/api/v1/assistant/providers", Answer::json({{"items", Json::array()}}).header("ETag", "W/\"v7\""));
  platform_.on("PUT", "/api/v1/assistant/providers", Answer::json({{"items", {{{"name", "a"}}, {{"name", "b"}}}}}));
  expect_ok(run({"assistant", "providers", "set", "providers.json"}), "set 2 provider(s)\n");
  const auto put = platform_.requests("PUT", "/api/v1/assistant/providers");
  ASSERT_EQ(put.size(), 1u);
  // The tag goes back character for character, with the W/ prefix and the quotes.
  EXPECT_EQ(put[0].header("if-match"), "W/\"v7\"");
  EXPECT_EQ(put[0].header("content-type"), "application/json");
  // The file holds a bare array; the program wraps it in an object under "items".
  EXPECT_EQ(put[0].json(), (Json{{"items", {{{"name", "a"}}, {{"name", "b"}}}}}));

  // The list changed meanwhile: the platform refuses, exit code 3.
  platform_.on("PUT", "/api/v1/assistant/providers", Answer::problem(412, "Precondition Failed"));
  // This problem has a title but no detail, so the title takes its place in the message.
  expect_failure(run({"assistant", "providers", "set", "providers.json"}), 3, "error: 412 Precondition Failed\n");
}

TEST_F(AdminE2e, AssistantProvidersSetWithoutEtagWarns) {
  write("providers.json", R"({"items": [], "extra": 1})");
  platform_.on("GET", "/api/v1/assistant/providers", Answer::json({{"items", Json::array()}}));
  // The two runs below get one answer each: an empty 204, which counts as success, and a plain
  // text, which does not.
  platform_.on("PUT", "/api/v1/assistant/providers", {Answer::empty(204), Answer::text("fine")});
  // A full path works as well as the bare file name used in the other runs.
  RunResult r = run({"assistant", "providers", "set", (dir_.path() / "providers.json").string()});
  // Checked piece by piece because expect_ok() would reject the warning on the error stream.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "set 0 provider(s)\n");
  EXPECT_EQ(r.err, "warning: the provider list came without an etag; replacing it unconditionally\n");
  const auto put = platform_.requests("PUT", "/api/v1/assistant/providers");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_FALSE(put[0].header("if-match").has_value());
  // A file that is already an object is sent as it is, including keys the program does not know,
  // such as "extra".
  EXPECT_EQ(put[0].json(), (Json{{"extra", 1}, {"items", Json::array()}}));
  // An answer that is not JSON is no success.
  r = run({"-o", "json", "assistant", "providers", "set", "providers.json"});
  // The warning comes first, since it is printed before the PUT whose answer fails. "fine" is the
  // 4 bytes in the message.
  expect_failure(r, 1,
                 "warning: the provider list came without an etag; replacing it unconditionally\n"
                 "error: the platform answered 200 with text/plain (4 bytes), not JSON\n");
}

TEST_F(AdminE2e, AssistantProvidersSetFileErrorsSendNothing) {
  write("bad.json", "{\"items\": [");
  const std::string dir = dir_.path().string();
  RunResult r = run({"assistant", "providers", "set", "missing.json"});
  // A relative name is reported with the directory it was resolved against, here the test's own
  // directory.
  expect_failure(r, 1, "error: " + dir + "/missing.json: No such file or directory (os error 2)\n");
  r = run({"assistant", "providers", "set", "bad.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: " + dir + "/bad.json: ", 0), 0u) << r.err;
  // The file is read and parsed before the first request, so a bad file does not even cause the
  // GET for the ETag.
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_EQ(run({"assistant", "providers"}).code, 2);
  EXPECT_EQ(run({"assistant"}).code, 2);
}

// ---- service-account ----

TEST_F(AdminE2e, ServiceAccounts) {
  platform_.on("GET", "/api/v1/service-accounts",
               Answer::json({{"items", {{{"id", "sa-1"}, {"name", "ci"}, {"owner", "ops"},
                                         {"created_at", "2026-01-02T03:04:05Z"}}}},
                             {"next_cursor", nullptr}}));
  expect_ok(run({"service-account", "list"}),
            "ID    NAME  OWNER  CREATED\n"
            "sa-1  ci    ops    2026-01-02T03:04:05Z\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/service-accounts"}));

  // The second answer is a 201 without a body. The account exists by then, so the run succeeds and
  // shows "-" for the id.
  platform_.on("POST", "/api/v1/service-accounts", {Answer::json({{"id", "sa-2"}}, 201), Answer::empty(201)});
  expect_ok(run({"service-account", "create", "deploy"}), "created service account deploy (sa-2)\n");
  // Options that were not given are sent as null, as in `role-binding create`.
  EXPECT_EQ(platform_.requests().back().json(), (Json{{"description", nullptr}, {"name", "deploy"}, {"owner", nullptr}}));
  expect_ok(run({"service-account", "create", "deploy", "--description", "d", "--owner", "ops"}),
            "created service account deploy (-)\n");
  EXPECT_EQ(platform_.requests().back().json(), (Json{{"description", "d"}, {"name", "deploy"}, {"owner", "ops"}}));
}

TEST_F(AdminE2e, ServiceAccountDelete) {
  // "deploy" is on the second page and its id contains a slash, so this covers both following the
  // cursor and encoding the id as one segment.
  platform_.pages("/api/v1/service-accounts",
                  {Json{{{"id", "sa-1"}, {"name", "ci"}}}, Json{{{"id", "sa/2"}, {"name", "deploy"}}, {{"id", "sa-3"}, {"name", "twin"}},
                                                               {{"id", "sa-4"}, {"name", "twin"}}}});
  platform_.on("DELETE", "/api/v1/service-accounts/sa%2F2", Answer::json({{"id", "sa/2"}}));
  expect_ok(run({"service-account", "delete", "deploy"}), "deleted service account deploy\n");
  EXPECT_EQ(targets().back(), "DELETE /api/v1/service-accounts/sa%2F2");

  platform_.clear_log();
  expect_failure(run({"service-account", "delete", "twin"}), 2,
                 "error: \"twin\" matches several service accounts; give the id\n");
  // The collection path appears in this message, unlike in those for members and teams, which name
  // the kind of object.
  expect_failure(run({"service-account", "delete", "gone"}), 1, "error: no \"gone\" in /api/v1/service-accounts\n");
  for (const auto& r : platform_.requests()) EXPECT_EQ(r.method, "GET");

  platform_.clear_log();
  platform_.on("DELETE", "/api/v1/service-accounts/" + kAdminUuid, Answer::empty(204));
  expect_ok(run({"-o", "json", "service-account", "delete", kAdminUuid}), kOk);
  // The single DELETE proves that a UUID is used directly, without reading the list.
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /api/v1/service-accounts/" + kAdminUuid}));
}

}  // namespace

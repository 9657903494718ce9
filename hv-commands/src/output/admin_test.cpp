/*
 * Runs the administration printers on JSON literals and compares their exact output. Most tests go
 * through text_of, which takes a printer and the text of an answer; those for JSON mode and for a
 * closed output set up a Capture themselves, whose flag selects JSON mode and whose ctx is handed
 * to the printer. List and detail printers fit the same Printer type, although list printers take
 * a ListSource, because a Json converts to one implicitly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hv/test/capture.hpp"
#include "output/admin.hpp"

namespace {

using hv::cmd::CommandContext;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;
using hv::core::Json;

using Printer = std::function<void(const CommandContext&, const Json&)>;

using hv::cmd::testing::text_of;

// Covers complete, partial and mistyped answers in text mode. The expected texts also fix the
// layout: a column is as wide as its longest cell or heading, two spaces separate columns, and the
// last one is not padded.
TEST(AdminPrinters, TextMode) {
  struct Case {
    const char* name;
    Printer printer;
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {"user list without users", hv::cmd::print_user_list, R"({"items": [], "next_cursor": null})",
       "ID  KIND  NAME  SUBJECT  EMAIL  TEAMS  DISABLED\n"},
      {"user list", hv::cmd::print_user_list,
       R"({"items": [{"id": "u1", "kind": "human", "display_name": "Ann", "subject": "ann@idp",
                      "teams": ["ops", "dev"], "disabled": false}]})",
       "ID  KIND   NAME  SUBJECT  EMAIL  TEAMS    DISABLED\n"
       "u1  human  Ann   ann@idp  -      ops,dev  no\n"},
      {"token list", hv::cmd::print_api_token_list,
       R"({"items": [{"id": "t1", "name": "ci", "prefix": "hvt_ab", "owner": {"display_name": "Ann"},
                      "roles": ["admin"], "expires_at": null,
                      "last_used_at": "2024-05-01T10:20:30.123+00:00", "revoked": true},
                     {"id": "t2", "name": "old", "revoked": false}]})",
       "ID  NAME  PREFIX  OWNER  ROLES  EXPIRES  LAST USED             REVOKED\n"
       "t1  ci    hvt_ab  Ann    admin  -        2024-05-01T10:20:30Z  yes\n"
       "t2  old   -       -      -      -        -                     no\n"},
      {"audit events keep ts as sent", hv::cmd::print_audit_events,
       R"({"items": [{"seq": 9, "ts": "2024-05-01T10:20:30.5+02:00", "actor_id": "u1",
                      "action": "update", "object_kind": "team", "object_id": "ops",
                      "details": {"b": 1, "a": "x"}}]})",
       "SEQ  TIME                         ACTOR  ACTION  OBJECT  ID   DETAILS\n"
       "9    2024-05-01T10:20:30.5+02:00  u1     update  team    ops  a=x,b=1\n"},
      {"answer without items", hv::cmd::print_network_zone_list, R"([1, 2])", "ID  CIDR  LABELS\n"},
      {"team detail without members or external id", hv::cmd::print_team_detail,
       R"({"slug": "ops", "display_name": "Operations", "source": "local", "id": "t1"})",
       "team:        ops\n"
       "name:        Operations\n"
       "source:      local\n"
       "external id: -\n"
       "id:          t1\n"
       "\n"
       "MEMBER  SUBJECT  EMAIL  ID\n"},
      {"team detail with a member", hv::cmd::print_team_detail,
       R"({"slug": "ops", "members": [{"display_name": "Ann", "subject": "s", "email": "a@x", "id": "u1"}]})",
       "team:        ops\n"
       "name:        -\n"
       "source:      -\n"
       "external id: -\n"
       "id:          -\n"
       "\n"
       "MEMBER  SUBJECT  EMAIL  ID\n"
       "Ann     s        a@x    u1\n"},
      {"tenant detail with quotas", hv::cmd::print_tenant_detail,
       R"({"slug": "north", "display_name": "North", "state": "active",
           "usage": {"hosts": 3, "agents": 12}, "limits": {"tests": 50, "agents": 100}})",
       "tenant: north (North)\n"
       "state:  active\n"
       "agents: 12 / 100\n"
       "hosts:  3 / -\n"
       "tests:  - / 50\n"},
      {"tenant detail without quotas", hv::cmd::print_tenant_detail, R"({"slug": "north"})",
       "tenant: north (-)\n"
       "state:  -\n"},
      {"object fields", hv::cmd::print_object_fields,
       R"({"slug": "north", "limits": {"tests": 5, "agents": 1}, "id": "x"})",
       "id:     x\n"
       "limits: agents=1,tests=5\n"
       "slug:   north\n"},
      {"object fields of a non-object", hv::cmd::print_object_fields, "[1]", ""},
  };
  // The case name is added to the failure message, since the assertion's line is the same for all
  // cases.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.printer, c.answer), c.text) << c.name;
}

// Holds the nine list printers that TextMode above does not run, so together the two tests cover
// the header of each list. A new list printer needs a case in one of them.
TEST(AdminPrinters, EveryListHasItsHeader) {
  struct Case {
    Printer printer;
    const char* header;
  };
  const Case cases[] = {
      {hv::cmd::print_role_binding_list,
       "ID  SUBJECT  SUBJECT ID  ROLE  SCOPE  EXPIRES  EXPIRED  REVIEW DUE  REVIEWED\n"},
      {hv::cmd::print_trust_anchor_list, "ID  NAME  SUBJECT  NOT AFTER  CRL  HOST MAPPING\n"},
      {hv::cmd::print_service_account_list, "ID  NAME  OWNER  CREATED\n"},
      {hv::cmd::print_enrollment_token_list,
       "ID  NAME  AGENT KIND  MODE  PREFIX  LABELS  USES  MAX  APPROVAL  EXPIRES  REVOKED\n"},
      {hv::cmd::print_team_list, "SLUG  NAME  SOURCE  EXTERNAL ID  ID\n"},
      {hv::cmd::print_audit_sink_list, "ID  KIND  CONFIG  CURSOR  LAG  LAST ERROR\n"},
      {hv::cmd::print_tenant_list, "SLUG  NAME  STATE  ID  CREATED\n"},
      {hv::cmd::print_assistant_provider_list, "NAME  KIND  BASE URL  API KEY  ENABLED  MODELS\n"},
      {hv::cmd::print_mcp_grant_list, "ID  CLIENT  USER  ROLES  CONNECTED  LAST USED  EXPIRES\n"},
  };
  // An object without "items" is printed as an empty list, which leaves just the header to
  // compare.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.printer, "{}"), c.header);
}

// Fixes which time columns are converted. EXPIRES moves to UTC, which here crosses into the
// previous year, while REVIEW DUE has the same kind of value and must keep its +01:00 offset. The
// numeric id also shows that a cell need not come from a string.
TEST(AdminPrinters, RoleBindingTimeColumns) {
  EXPECT_EQ(text_of(hv::cmd::print_role_binding_list,
                    R"({"items": [{"id": 1, "expires_at": "2025-01-01T00:00:00+01:00",
                                   "review_due": "2024-06-01T00:00:00+01:00", "expired": false}]})"),
            "ID  SUBJECT  SUBJECT ID  ROLE  SCOPE  EXPIRES               EXPIRED  REVIEW DUE                 REVIEWED\n"
            "1   -        -           -     -      2024-12-31T23:00:00Z  no       2024-06-01T00:00:00+01:00  -\n");
}

// The whole answer is printed, including next_cursor, which the text table does not show. Members
// come out in name order with an indent of two, so "items" precedes "next_cursor" although the
// input has them the other way round.
TEST(AdminPrinters, JsonModePrintsTheWholeAnswer) {
  Capture cap(true);
  hv::cmd::print_user_list(cap.ctx, json(R"({"next_cursor": null, "items": []})"));
  EXPECT_EQ(cap.text(), "{\n  \"items\": [],\n  \"next_cursor\": null\n}\n");
}

TEST(AdminPrinters, ClosedStandardOutputFails) {
  // Both modes are tried because they write through different calls of the context, print_json and
  // print.
  for (bool json_mode : {false, true}) {
    Capture cap(json_mode);
    // Must come before the printer runs, so that its write is the one that fails. The error has to
    // reach the caller, or a command could report success with its output lost.
    cap.close_stdout();
    EXPECT_THROW(hv::cmd::print_team_detail(cap.ctx, json("{}")), hv::IoError);
  }
}

}  // namespace

/*
 * Checks the lookups against a scripted platform: the pure text and item predicates first, then
 * the resolvers through LookupFixture, and last the building of item paths. The resolver tests
 * script the pages of a list, call a resolver, and compare either the id with the recorded request
 * targets, or the message with the exit code.
 */
#include "admin/lookup.hpp"

#include <gtest/gtest.h>

#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/cmd/api_error.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::admin {
namespace {

using hv::cmd::testing::Answer;
using hv::cmd::testing::ApiFixture;
using hv::cmd::testing::Capture;
using hv::cmd::testing::error_text;
using hv::core::Json;

// `fx` is declared before `cap`, so the scripted platform is built first and destroyed last,
// outliving the context that holds its client.
struct LookupFixture : ::testing::Test {
  ApiFixture fx;
  Capture cap;
  LookupFixture() { cap.ctx.client = fx.client(); }

  // Targets come in the order the platform recorded them, query included, so a comparison also
  // checks paging and the number of requests.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fx.platform.requests()) out.push_back(r.target);
    return out;
  }
  // The message and exit code of what `f` throws.
  std::pair<std::string, int> failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const hv::Error& e) {
      return {e.full(), exit_code_for_error(e)};
    }
    // A call that throws nothing yields a pair that none of the expected failures equals, so a
    // missing error fails the test.
    return {"(no error)", 0};
  }
};

// Several near misses keep a valid length so that they get past the size switch: the parenthesised
// text has 38 characters and "urn:uid::" is as long as "urn:uuid:". The misplaced hyphen leaves 36
// characters and fails at index 7, where a digit is due.
TEST(IsIdText, TheFourUuidFormsAndNearMisses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0123456789abcdefABCDEF0123456789", true},
      {"01234567-89ab-cdef-ABCD-ef0123456789", true},
      {"{01234567-89ab-cdef-ABCD-ef0123456789}", true},
      {"urn:uuid:01234567-89ab-cdef-abcd-ef0123456789", true},
      {"URN:UUID:01234567-89ab-cdef-abcd-ef0123456789", true},
      {"0123456789abcdefABCDEF012345678g", false},       // a non-hexadecimal letter
      {"0123456-789ab-cdef-abcd-ef0123456789", false},   // a hyphen one place off
      {"01234567-89ab-cdef-abcd-ef012345678", false},    // one digit short
      {"{01234567-89ab-cdef-abcd-ef0123456789", false},  // no closing brace
      {"(01234567-89ab-cdef-abcd-ef0123456789)", false},
      {"urn:uuid:0123456789abcdef0123456789abcdef", false},
      {"urn:uid::01234567-89ab-cdef-abcd-ef0123456789", false},
      {"", false},
      {"platform-team", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_id_text(text), expected) << text;
}

// "Ada" is only part of the display name, and the trailing space makes the e-mail one byte longer,
// so both fail on size. The empty query matches nothing because no field here is empty.
TEST(MemberMatchesQuery, WholeValuesWithAsciiCaseFolding) {
  const Json item = {{"subject", "oidc|42"}, {"email", "Ada@Example.org"}, {"display_name", "Ada Lovelace"}};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"oidc|42", true}, {"ada@example.ORG", true}, {"ADA LOVELACE", true},
      {"Ada", false},    {"ada@example.org ", false}, {"", false},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(member_matches_query(item, query), expected) << query;
  // Non-ASCII letters compare exactly; members of another type never match.
  EXPECT_TRUE(member_matches_query({{"display_name", "Émile"}}, "éMILE") == false);
  // The two bytes of "É" agree here and only "mile" needs folding, so this matches where the line
  // above does not.
  EXPECT_TRUE(member_matches_query({{"display_name", "Émile"}}, "ÉMILE"));
  // The number 42 is not converted to text for the comparison.
  EXPECT_FALSE(member_matches_query({{"subject", 42}}, "42"));
  EXPECT_FALSE(member_matches_query(Json::array({"a"}), "a"));
}

// No list is scripted, and the empty target list shows that each resolver returns before any
// request. Braces, capitals and the urn prefix come back untouched, so nothing is normalised on
// the way. resolve_member needs its own case because it tests for the id form itself.
TEST_F(LookupFixture, IdFormArgumentsCostNoRequestAndComeBackAsTyped) {
  const std::string braced = "{01234567-89AB-cdef-abcd-ef0123456789}";
  EXPECT_EQ(resolve_id_in_list(cap.ctx, "/api/v1/trust-anchors", "name", braced), braced);
  EXPECT_EQ(resolve_team(cap.ctx, "0123456789ABCDEF0123456789ABCDEF"), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(resolve_member(cap.ctx, "urn:uuid:01234567-89ab-cdef-abcd-ef0123456789"),
            "urn:uuid:01234567-89ab-cdef-abcd-ef0123456789");
  EXPECT_TRUE(targets().empty());
}

// Each wanted item sits on the second page, so a lookup that stopped after the first would fail.
TEST_F(LookupFixture, KeysAreFoundOnEveryPage) {
  fx.platform.pages("/api/v1/service-accounts",
                    {Json{{{"id", "sa-1"}, {"name", "ci"}}}, Json{{{"id", "sa-2"}, {"name", "deploy"}}}});
  EXPECT_EQ(resolve_id_in_list(cap.ctx, "/api/v1/service-accounts", "name", "deploy"), "sa-2");
  fx.platform.pages("/api/v1/teams", {Json{{{"id", "t-1"}, {"slug", "ops"}}}, Json{{{"id", "t-2"}, {"slug", "dev"}}}});
  EXPECT_EQ(resolve_team(cap.ctx, "dev"), "t-2");
  // The argument is sent with its capitals and "@" as %40, yet the stored e-mail is lower case:
  // the match rests on the case folding done after the answer arrives. Bob's item on the first
  // page shows that being returned by the search is not enough.
  fx.platform.pages("/api/v1/users?q=ADA%40example.org",
                    {Json{{{"id", "u-9"}, {"email", "bob@example.org"}}}, Json{{{"id", "u-1"}, {"email", "ada@example.org"}}}});
  EXPECT_EQ(resolve_member(cap.ctx, "ADA@example.org"), "u-1");
  // Two requests per lookup, the second carrying the cursor. The paging parameters join with "?"
  // on a bare path and with "&" on the member path, which already has its query.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/v1/service-accounts?limit=1000",
                           "/api/v1/service-accounts?limit=1000&cursor=page-2",
                           "/api/v1/teams?limit=1000",
                           "/api/v1/teams?limit=1000&cursor=page-2",
                           "/api/v1/users?q=ADA%40example.org&limit=1000",
                           "/api/v1/users?q=ADA%40example.org&limit=1000&cursor=page-2",
                       }));
}

// The duplicate CIDR is split over two pages, so the ambiguity shows only when reading goes on
// after the first match. The third zone matches its key but has no id.
TEST_F(LookupFixture, NotFoundAmbiguousAndIdlessMatches) {
  fx.platform.pages("/api/v1/network-zones", {Json{{{"id", "z-1"}, {"cidr", "10.0.0.0/8"}}},
                                              Json{{{"id", "z-2"}, {"cidr", "10.0.0.0/8"}}, {{"cidr", "192.168.0.0/16"}}}});
  // Three team cases on one page: "Ops" differs from "ops" by case, "dev" has a numeric id that
  // does not count as one, and "qa" occurs twice.
  fx.platform.pages("/api/v1/teams",
                    {Json{{{"id", "t-1"}, {"slug", "Ops"}}, {{"id", 7}, {"slug", "dev"}}, {{"id", "t-3"}, {"slug", "qa"}},
                          {{"id", "t-4"}, {"slug", "qa"}}}});
  // u-1 matches by display name and u-2 by subject, so a key shared across different fields is
  // ambiguous too; "Ada Lovelace" is no whole-value match and adds nothing.
  fx.platform.pages("/api/v1/users?q=ada",
                    {Json{{{"id", "u-1"}, {"display_name", "ADA"}}, {{"id", "u-2"}, {"subject", "ada"}},
                          {{"id", "u-3"}, {"display_name", "Ada Lovelace"}}}});
  // "Bob" matches but lacks an id, and "Bobby" must not stand in for it although it has one.
  fx.platform.pages("/api/v1/users?q=bob", {Json{{{"display_name", "Bob"}}, {{"id", "u-5"}, {"display_name", "Bobby"}}}});
  fx.platform.pages("/api/v1/users?q=eve", {Json::array()});
  // The quotes and the newline are percent-encoded in the request, while the expected message
  // below shows them backslash-escaped, which keeps the error on one line.
  fx.platform.pages("/api/v1/users?q=%22q%22%0A", {Json::array()});

  using Result = std::pair<std::string, int>;
  // Exit code 2 marks a usage error, the ambiguous argument; a key that is not found ends with 1.
  // The noun "network zones" is derived from the path's last segment.
  EXPECT_EQ(failure([&] { resolve_id_in_list(cap.ctx, "/api/v1/network-zones", "cidr", "10.0.0.0/8"); }),
            Result("\"10.0.0.0/8\" matches several network zones; give the id", 2));
  EXPECT_EQ(failure([&] { resolve_id_in_list(cap.ctx, "/api/v1/network-zones", "cidr", "192.168.0.0/16"); }),
            Result("no \"192.168.0.0/16\" in /api/v1/network-zones", 1));
  EXPECT_EQ(failure([&] { resolve_team(cap.ctx, "ops"); }), Result("no team \"ops\"", 1));  // case-sensitive
  EXPECT_EQ(failure([&] { resolve_team(cap.ctx, "dev"); }), Result("no team \"dev\"", 1));  // no string id
  EXPECT_EQ(failure([&] { resolve_team(cap.ctx, "qa"); }), Result("\"qa\" matches several teams; give the id", 2));
  EXPECT_EQ(failure([&] { resolve_member(cap.ctx, "ada"); }),
            Result("\"ada\" matches several members; give the id", 2));
  EXPECT_EQ(failure([&] { resolve_member(cap.ctx, "bob"); }), Result("no member \"bob\"", 1));
  EXPECT_EQ(failure([&] { resolve_member(cap.ctx, "eve"); }), Result("no member \"eve\"", 1));
  EXPECT_EQ(failure([&] { resolve_member(cap.ctx, "\"q\"\n"); }), Result("no member \"\\\"q\\\"\\n\"", 1));
}

// A refused list must surface as the platform's own error; reporting "no team" would hide that the
// list was never read.
TEST_F(LookupFixture, ListErrorsPassThrough) {
  fx.platform.on("GET", "/api/v1/teams", Answer::problem(403, "Forbidden", "not an admin"));
  EXPECT_EQ(failure([&] { resolve_team(cap.ctx, "ops"); }), (std::pair<std::string, int>("403 not an admin", 1)));
}

// An encoded "/" cannot open a further path segment. The dots of ".." are encoded as well, though
// ordinary percent-encoding leaves dots alone, so the id is not written as a literal parent
// segment.
TEST(ItemPath, TheIdIsOneEncodedSegment) {
  EXPECT_EQ(item_path("/api/v1/users", "a b/c"), "/api/v1/users/a%20b%2Fc");
  EXPECT_EQ(item_path("/api/v1/teams", "{01234567-89ab-cdef-abcd-ef0123456789}"),
            "/api/v1/teams/%7B01234567-89ab-cdef-abcd-ef0123456789%7D");
  EXPECT_EQ(item_path("/api/v1/teams", ".."), "/api/v1/teams/%2E%2E");
}

}  // namespace
}  // namespace hv::cmd::admin

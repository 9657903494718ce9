/*
 * Checks, through fixed inputs and exact expected text, how agent JSON becomes a request path, a
 * table and a status view, and how property list text and the agent listener URL are derived. Most
 * cases feed missing or wrongly typed fields, since these views must print something sensible for
 * them instead of failing. Expected strings include the column padding, so a change of spacing or
 * of a header breaks them. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/agent_views.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::cmd {
namespace {

using hv::core::parse_json;

TEST(AgentPath, EncodesTheIdAsOneSegment) {
  EXPECT_EQ(agent_path(parse_json(R"({"id": "a1b2"})")), "/api/v1/agents/a1b2");
  EXPECT_EQ(agent_path(parse_json(R"({"id": 17})")), "/api/v1/agents/");
  EXPECT_EQ(agent_path(parse_json("null")), "/api/v1/agents/");
  // An id cannot step into another path or add a query.
  EXPECT_EQ(agent_path(parse_json(R"({"id": "../hosts/x?y=1 z"})")),
            "/api/v1/agents/..%2Fhosts%2Fx%3Fy%3D1%20z");
  // Dots need no percent-encoding by the usual rules, so a segment that is exactly ".." has to be
  // encoded specially, or URL normalization would climb out of the path. In the case above the
  // dots stay, because the encoded slash already makes them part of a longer segment.
  EXPECT_EQ(agent_path(parse_json(R"({"id": ".."})")), "/api/v1/agents/%2E%2E");
}

TEST(AgentTable, RowsAndEmptyValues) {
  // The second agent carries values of the wrong type on purpose: a numeric reason, a revision as
  // text, a fractional revision and a textual quarantine mark. None of them may reach the table.
  const auto agents = parse_json(R"([
    {"host_name": "web-1", "kind": "telegraf", "version": "1.30", "health": "ok",
     "sync": "stale", "sync_reason": "offline", "desired": {"revision": 42},
     "applied": {"revision": -1}, "pending_approval": true, "quarantined": true},
    {"host_name": "db", "sync": "ok", "sync_reason": 5, "desired": {"revision": "42"},
     "applied": {"revision": 1.5}, "quarantined": "yes"}
  ])");
  // Columns are as wide as their widest cell plus two spaces, and the last one is not padded.
  // Revision -1 still prints as r-1 because it is an integer, while "42" and 1.5 become "-".
  EXPECT_EQ(render_agent_table(agents),
            "HOST   KIND      VERSION  HEALTH  SYNC             DESIRED  APPLIED  FLAGS\n"
            "web-1  telegraf  1.30     ok      stale (offline)  r42      r-1      "
            "pending-approval,quarantined\n"
            "db     -         -        -       ok               -        -        -\n");
  // With no rows the widths come from the header names alone, so the gaps are narrower than in the
  // table above.
  const std::string header_only =
      "HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n";
  EXPECT_EQ(render_agent_table(parse_json("null")), header_only);
  EXPECT_EQ(render_agent_table(parse_json("{}")), header_only);
  EXPECT_EQ(render_agent_table(parse_json("[]")), header_only);
}

TEST(AgentStatus, FullAndSparseViews) {
  // The sixteen-character hash is cut to twelve, the seen time loses its fraction and gains a Z,
  // and a quarantine without a reason prints "yes: -". The null rollout_id drops its line, whereas
  // the null applied keeps one with "-".
  const auto full = parse_json(R"({
    "host_name": "web-1", "kind": "vector", "version": "0.40", "id": "ag-1",
    "external_id": "i-9", "health": "degraded", "health_message": "disk full",
    "sync": "ok", "desired": {"revision": 12, "hash": "0123456789abcdef"},
    "served": {"hash": "feed"}, "applied": null, "assurance": "attested",
    "identity_subject": "CN=web-1", "pending_approval": false, "quarantined": true,
    "last_seen_at": "2024-05-01T10:20:30.123+00:00", "last_source_ip": "10.0.0.1",
    "pin_id": "pin-3", "rollout_id": null, "flags": ["a", "b"]
  })");
  EXPECT_EQ(render_agent_status(full),
            "host:             web-1\n"
            "kind:             vector\n"
            "version:          0.40\n"
            "id:               ag-1\n"
            "external id:      i-9\n"
            "health:           degraded: disk full\n"
            "sync:             ok\n"
            "desired:          r12 0123456789ab\n"
            "served:           feed\n"
            "applied:          -\n"
            "assurance:        attested\n"
            "identity:         CN=web-1\n"
            "pending approval: no\n"
            "quarantined:      yes: -\n"
            "last seen:        2024-05-01T10:20:30Z\n"
            "source ip:        10.0.0.1\n"
            "pin:              pin-3\n"
            "flags:            a,b\n");

  // Absence is shown in three ways: a missing approval prints "-", a quarantine value that is not
  // a boolean counts as no, and an empty pin or flags value removes the line.
  const auto sparse = parse_json(R"({"quarantined": "true", "flags": {}, "pin_id": null})");
  const std::string view = render_agent_status(sparse);
  EXPECT_NE(view.find("pending approval: -\n"), std::string::npos) << view;
  EXPECT_NE(view.find("quarantined:      no\n"), std::string::npos) << view;
  EXPECT_EQ(view.find("pin:"), std::string::npos);
  EXPECT_EQ(view.find("flags:"), std::string::npos);
}

TEST(XmlEscape, EntitiesAndRefusals) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f\ng\th\r"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\ng\th\r");
  // Existing entities are not recognized, so text must be escaped exactly once.
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("ünïcödé ✓"), "ünïcödé ✓");
  EXPECT_EQ(xml_escape(""), "");
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // end after "a". The last value is U+FFFE, which XML 1.0 excludes although its UTF-8 is well
  // formed.
  for (const std::string bad : {std::string("a\0b", 3), std::string("\x1b[31m"),
                                std::string("x\x7f\x0b"), std::string("\xef\xbf\xbe")}) {
    EXPECT_THROW(xml_escape(bad), hv::Error) << bad;
  }
  try {
    xml_escape("token\x01secret");
    FAIL();
  } catch (const hv::Error& e) {
    // The message names the character but not the value, which may be a secret.
    EXPECT_EQ(e.full(), "a property list value cannot hold the character '\\u{1}'");
  }
  // A lone lead byte of a two-byte UTF-8 sequence is refused too.
  EXPECT_THROW(xml_escape("\xc3"), hv::Error);
}

TEST(DefaultAgentUrl, PortAndTrailingSlashes) {
  // Only port 8443 is moved to 8444, compared as a number, so 08443 matches. Other ports stay, and
  // so does an absent one. Text that does not parse as a URL, such as one with port 99999, comes
  // back unchanged except for its trailing slashes.
  const struct {
    const char* server;
    const char* url;
  } cases[] = {
      {"https://halvorn.example.com:8443", "https://halvorn.example.com:8444"},
      {"https://halvorn.example.com:8443/", "https://halvorn.example.com:8444"},
      {"https://halvorn.example.com:8443/base//", "https://halvorn.example.com:8444/base"},
      {"HTTPS://Halvorn.Example.COM:08443/a/./b/../c?q=1#f",
       "https://halvorn.example.com:8444/a/c?q=1#f"},
      {"https://user:pw@h:8443/x", "https://user:pw@h:8444/x"},
      {"https://[::1]:8443/", "https://[::1]:8444"},
      {"https://h:443/", "https://h:443"},
      {"https://h/", "https://h"},
      {"https://h:8444///", "https://h:8444"},
      {"not a url/", "not a url"},
      {"https://h:8443x/", "https://h:8443x"},
      {"https://h:99999/", "https://h:99999"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(default_agent_url(c.server), c.url) << c.server;
}

}  // namespace
}  // namespace hv::cmd

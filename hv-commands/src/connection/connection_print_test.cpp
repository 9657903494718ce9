/*
 * Checks the connection printers by capturing their output and comparing it with exact text or
 * with parsed JSON. A default Capture is text mode, Capture(true) is JSON mode. The answers are
 * small literals that leave out members or hold null items, so the tests also pin down how gaps
 * are shown.
 */
#include <gtest/gtest.h>

#include "connection/connection.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::connection {
namespace {

using testing::Capture;
using testing::json;

// The three items are a full connection, one without `label_keys` and `last_run`, and a null. The
// null still yields a row: dashes for what is absent, but "no" under HELD, because that cell is
// derived as a boolean.
TEST(ConnectionPrint, ListDerivesLastAndHeldButJsonStaysUnchanged) {
  const auto answer = json(R"({"items": [
      {"name": "dc1", "kind": "inventory", "label_keys": ["env", "site"], "enabled": true,
       "last_run": {"state": "ok"}, "held_run": null},
      {"name": "hr", "kind": "directory", "enabled": false, "held_run": {"id": "r9"}}, null]})");
  Capture c;
  print_connection_list(c.ctx, answer);
  EXPECT_EQ(c.text(),
            "NAME  KIND       KEYS      ENABLED  LAST RUN  HELD\n"
            "dc1   inventory  env,site  yes      ok        no\n"
            "hr    directory  -         no       -         yes\n"
            "-     -          -         -        -         no\n");
  Capture j(true);
  print_connection_list(j.ctx, answer);
  // Parsed before comparing, so layout does not matter, while a derived `last` or `held` left in
  // the JSON would fail.
  EXPECT_EQ(json(j.text()), answer);
}

TEST(ConnectionPrint, CredentialsNeverShownInClear) {
  // The secrets sit at two depths, one as a string and one as an object; the null credential must
  // stay null rather than be redacted.
  const auto answer = json(R"({"name": "dc1", "credential": "s3cret", "credential_set": true,
                               "items": [{"credential": {"token": "t0ken"}}, {"credential": null}]})");
  EXPECT_EQ(without_credentials(answer),
            json(R"j({"name": "dc1", "credential": "(redacted)", "credential_set": true,
                      "items": [{"credential": "(redacted)"}, {"credential": null}]})j"));
  // Both printers run in both modes, as each mode takes its own path to the output.
  for (bool mode : {false, true}) {
    Capture c(mode);
    print_connection_detail(c.ctx, answer);
    print_connection_list(c.ctx, answer);
    EXPECT_EQ(c.text().find("s3cret"), std::string::npos) << c.text();
    EXPECT_EQ(c.text().find("t0ken"), std::string::npos) << c.text();
  }
}

TEST(ConnectionPrint, DetailShowsHeldRunOnceAndLastRunWhenDifferent) {
  // Two runs built here differ by their id alone, which is what decides whether the second block
  // appears.
  const auto run = [](const char* id) {
    return json(std::string(R"({"id": ")") + id + R"(", "state": "held", "effect": {"targets": {"set": "s"}}})");
  };
  auto answer = json(R"({"name": "dc1", "kind": "inventory", "config": {"b": 1, "a": "x"}})");
  Capture plain;
  print_connection_detail(plain.ctx, answer);
  EXPECT_EQ(plain.text(),
            "connection: dc1\n"
            "kind:       inventory\n"
            "config:     {\"a\":\"x\",\"b\":1}\n"
            "credential: \xe2\x80\x93\n"
            "label keys: -\n"
            "limits:     null\n"
            "enabled:    -\n");

  answer["held_run"] = run("r1");
  answer["last_run"] = run("r1");
  Capture same;
  print_connection_detail(same.ctx, answer);
  EXPECT_NE(same.text().find("\nheld run:\nrun:"), std::string::npos);
  EXPECT_EQ(same.text().find("last run:"), std::string::npos);

  answer["last_run"] = run("r2");
  answer.erase("held_run");
  Capture last;
  print_connection_detail(last.ctx, answer);
  EXPECT_EQ(last.text().find("held run:"), std::string::npos);
  EXPECT_NE(last.text().find("\nlast run:\nrun:      r2\n"), std::string::npos) << last.text();
}

TEST(ConnectionPrint, RunsAndDocument) {
  // The second run has no `effect`, so its derived counts come out as dashes. The first one's
  // +01:00 time is expected in UTC, 10:00 becoming 09:00.
  const auto answer = json(R"({"items": [{"id": "r1", "trigger": "push", "state": "applied",
      "effect": {"hosts_changed": 4, "agents_changed": 2}, "exceeded": ["hosts"],
      "created_at": "2026-03-01T10:00:00+01:00"}, {"id": "r2"}]})");
  Capture c;
  print_connection_runs(c.ctx, answer);
  EXPECT_EQ(c.text(),
            "ID  TRIGGER  STATE    HOSTS  AGENTS  EXCEEDED  CREATED\n"
            "r1  push     applied  4      2       hosts     2026-03-01T09:00:00Z\n"
            "r2  -        -        -      -       -         -\n");
  // The document is pretty JSON in both modes.
  Capture t, j(true);
  print_connection_document(t.ctx, json(R"({"b": [1], "a": null})"));
  print_connection_document(j.ctx, json(R"({"b": [1], "a": null})"));
  EXPECT_EQ(t.text(), "{\n  \"a\": null,\n  \"b\": [\n    1\n  ]\n}\n");
  EXPECT_EQ(j.text(), t.text());
}

}  // namespace
}  // namespace hv::cmd::connection

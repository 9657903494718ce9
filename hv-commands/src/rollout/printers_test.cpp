/*
 * Feeds literal JSON answers to the rollout, pin and release printers and compares the output
 * character by character, column padding and line ends included. Printers run through text_of or a
 * Capture, while the helpers that return strings are called directly. Many inputs leave members
 * out or give them a wrong type, because the fallbacks differ between the views. A change of
 * header, spacing or fallback text therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hv/test/capture.hpp"
#include "rollout/printers.hpp"

namespace {

using hv::cmd::CommandContext;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;
using hv::core::Json;

using Printer = std::function<void(const CommandContext&, const Json&)>;

using hv::cmd::testing::text_of;

// The five rows lead the STAGE cell through its cases. Index 1 of two stages gives "all"; 2 lies
// past the end, null and 0.0 are no integers, and -1 is below the range, so those four show a
// dash. The first row also shows its time moved to UTC without the fraction: 10:20:30.5 at +02:00
// becomes 08:20:30Z.
TEST(RolloutPrinters, RolloutList) {
  EXPECT_EQ(text_of(hv::cmd::print_rollout_list, R"({"items": [
      {"number": 5, "agent_kind": "telegraf", "state": "running", "from_revision": 3,
       "to_revision": 4, "current_stage": 1, "stages": [{"name": "canary"}, {"name": "all"}],
       "created_at": "2024-05-01T10:20:30.5+02:00"},
      {"number": 6, "to_revision": 9, "current_stage": 2, "stages": [{"name": "canary"}, {"name": "all"}]},
      {"number": 7, "current_stage": null, "stages": [{"name": "canary"}]},
      {"number": 8, "current_stage": 0.0, "stages": [{"name": "canary"}]},
      {"number": 9, "current_stage": -1, "stages": [{"name": "canary"}]}]})"),
            "ROLLOUT  AGENT KIND  STATE    REVISIONS      STAGE  CREATED\n"
            "RO-5     telegraf    running  r3 \xe2\x86\x92 r4        all    2024-05-01T08:20:30Z\n"
            "RO-6     -           -        rnull \xe2\x86\x92 r9     -      -\n"
            "RO-7     -           -        rnull \xe2\x86\x92 rnull  -      -\n"
            "RO-8     -           -        rnull \xe2\x86\x92 rnull  -      -\n"
            "RO-9     -           -        rnull \xe2\x86\x92 rnull  -      -\n");
  // An answer without items still prints the header row, with columns only as wide as their
  // titles.
  EXPECT_EQ(text_of(hv::cmd::print_rollout_list, "{}"),
            "ROLLOUT  AGENT KIND  STATE  REVISIONS  STAGE  CREATED\n");
}

TEST(RolloutPrinters, OneLiners) {
  // The three printers share the Printer signature, which lets one table hold them all.
  struct Case {
    Printer printer;
    const char* answer;
    const char* text;
  };
  // The empty object fixes the two fallbacks side by side: the missing number reads "null", the
  // missing state a dash.
  const Case cases[] = {
      {hv::cmd::print_rollout_started,
       R"({"number": 5, "agent_kind": "vector", "from_revision": 3, "to_revision": 4})",
       "started RO-5 (vector) r3 \xe2\x86\x92 r4\n"},
      {hv::cmd::print_rollout_state, R"({"number": 5, "state": "paused"})", "RO-5: paused\n"},
      {hv::cmd::print_rollout_state, R"({})", "RO-null: -\n"},
      {hv::cmd::print_pin_created, R"({"id": "p1", "revision": 12, "agents": 3})",
       "pin p1 to r12: 3 agent(s)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.printer, c.answer), c.text) << c.answer;
}

// The text cases call render_rollout_detail and need no context; the printer itself is run only
// for the JSON case at the end.
TEST(RolloutPrinters, RolloutDetail) {
  struct Case {
    const char* name;
    const char* rollout;
    const char* text;
  };
  // In the second case "canary" has no agents_total and reads 3/0, and the 1.0 of "all" is no
  // integer and reads 0/40. The last guardrail has no name, so its text starts with a space and
  // two spaces follow the semicolon; its 1.234 is rounded to 1.23, and "yes" is no boolean, hence
  // the "?". In the first case the empty stages array leaves no blank line at the end.
  const Case cases[] = {
      {"halted, without stages",
       R"({"number": 5, "agent_kind": "telegraf", "state": "halted",
           "halt_reason": "guardrail breached", "from_revision": 3, "to_revision": 4,
           "change_sets": [3, 4], "policy": "default", "created_at": "2024-05-01T10:20:30Z",
           "created_by": {"display_name": "Ann"}, "stages": []})",
       "rollout:     RO-5 telegraf\n"
       "state:       halted: guardrail breached\n"
       "revisions:   r3 \xe2\x86\x92 r4\n"
       "change sets: CS-3, CS-4\n"
       "policy:      default\n"
       "created:     2024-05-01T10:20:30Z by Ann\n"},
      {"running, with stages",
       R"({"number": 6, "state": "running", "halt_reason": null, "change_sets": [],
           "stages": [
             {"idx": 0, "name": "canary", "state": "done", "agents_applied": 3, "bake_time": "10m",
              "guardrails": [{"name": "error_rate", "value": 0.5, "threshold": 1, "ok": true},
                             {"name": "latency", "value": 250, "threshold": 200, "ok": false}]},
             {"idx": 1, "name": "all", "agents_applied": 1.0, "agents_total": 40,
              "guardrails": [{"name": "cpu", "threshold": 0.9}, {"value": 1.234, "ok": "yes"}]}]})",
       "rollout:     RO-6 -\n"
       "state:       running\n"
       "revisions:   - \xe2\x86\x92 -\n"
       "change sets: -\n"
       "policy:      -\n"
       "created:     - by -\n"
       "\n"
       "#  STAGE   STATE  APPLIED  BAKE  GUARDRAILS\n"
       "0  canary  done   3/0      10m   error_rate 0.50/1 ok; latency 250.00/200 BREACHED\n"
       "1  all     -      0/40     -     cpu -/0.9 ?;  1.23/- ?\n"},
      // Missing numbers show "-", as in every detail view; so does a number that is no integer.
      {"without its numbers",
       R"({"number": null, "from_revision": 3, "to_revision": "4", "change_sets": [3, null, 4.5]})",
       "rollout:     - -\n"
       "state:       -\n"
       "revisions:   r3 \xe2\x86\x92 -\n"
       "change sets: CS-3, -, -\n"
       "policy:      -\n"
       "created:     - by -\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hv::cmd::render_rollout_detail(json(c.rollout)), c.text) << c.name;
  }
  // Capture(true) switches to JSON mode, where the answer comes out indented, with no dashes added
  // for the members it lacks.
  Capture cap(true);
  hv::cmd::print_rollout_detail(cap.ctx, json(R"({"number": 1})"));
  EXPECT_EQ(cap.text(), "{\n  \"number\": 1\n}\n");
}

// Each pin takes another way through the TARGET cell: p1 has an agent id, p2 an empty selector, p3
// a selector shown as compact JSON, and p4 nothing, so both halves are dashes. ACTIVE shows yes
// and no for the booleans and a dash when the member is absent.
TEST(RolloutPrinters, PinList) {
  EXPECT_EQ(text_of(hv::cmd::print_pin_list, R"({"items": [
      {"id": "p1", "revision": 12, "agent_id": "a-1", "agents": 1, "active_now": true,
       "starts_at": "2024-05-01T10:20:30+02:00", "reason": "hotfix"},
      {"id": "p2", "revision": 13, "agent_kinds": ["telegraf", "vector"], "selector": {},
       "active_now": false},
      {"id": "p3", "revision": 14, "agent_kinds": ["alloy"],
       "selector": {"matchLabels": {"env": "prod"}}},
      {"id": "p4"}]})"),
            "ID  REVISION  TARGET                                AGENTS  ACTIVE  FROM                  UNTIL  REASON\n"
            "p1  r12       agent a-1                             1       yes     2024-05-01T08:20:30Z  -      hotfix\n"
            "p2  r13       telegraf,vector (all hosts)           -       no      -                     -      -\n"
            "p3  r14       alloy {\"matchLabels\":{\"env\":\"prod\"}}  -       -       -                     -      -\n"
            "p4  rnull     - -                                   -       -       -                     -      -\n");
}

// The first two cases are two spellings of the empty selector, and the third is a valid one kept
// as compact JSON. The last three are no valid selectors and take the fallback; the plain string
// shows this, as compact JSON would have kept its quotes.
TEST(RolloutPrinters, SelectorCell) {
  struct Case {
    const char* selector;
    const char* cell;
  };
  const Case cases[] = {
      {"{}", "(all hosts)"},
      {R"({"matchLabels": {}, "matchExpressions": []})", "(all hosts)"},
      {R"({"matchExpressions": [{"key": "os", "operator": "In", "values": ["linux"]}]})",
       R"({"matchExpressions":[{"key":"os","operator":"In","values":["linux"]}]})"},
      {"null", "-"},
      {R"("env=prod")", "env=prod"},
      {R"({"labels": {"a": "b"}})", "labels=a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::selector_cell_text(json(c.selector)), c.cell);
}

// The offset of -01:00 adds an hour on the way to UTC, so 10:20:30.5 becomes 11:20:30Z. The
// revision stands bare here, without the "r" of the other views.
TEST(RolloutPrinters, ReleaseList) {
  EXPECT_EQ(text_of(hv::cmd::print_release_list, R"({"items": [
      {"agent_kind": "telegraf", "revision": 12, "rollout_id": "ro-1",
       "set_at": "2024-05-01T10:20:30.5-01:00"}]})"),
            "AGENT KIND  REVISION  ROLLOUT  SET\n"
            "telegraf    12        ro-1     2024-05-01T11:20:30Z\n");
}

// The dots matter as well: a bare ".." is a dot segment, which URL normalisation would resolve to
// the parent path.
TEST(RolloutPrinters, RolloutPath) {
  EXPECT_EQ(hv::cmd::rollout_path("a b"), "/api/v1/rollouts/a%20b");
  EXPECT_EQ(hv::cmd::rollout_path("a+b/c"), "/api/v1/rollouts/a%2Bb%2Fc");
  EXPECT_EQ(hv::cmd::rollout_path(".."), "/api/v1/rollouts/%2E%2E");
}

// Even an empty list has its header to write, so "{}" is enough to make the closed output show up
// as an exception.
TEST(RolloutPrinters, ClosedStandardOutputFails) {
  Capture cap;
  cap.close_stdout();
  EXPECT_THROW(hv::cmd::print_pin_list(cap.ctx, json("{}")), hv::IoError);
}

}  // namespace

/*
 * Compares the rendered text of runs and effects, and the path of a connection, with exact
 * literals. The input is JSON text parsed by the json helper, so each case shows the answer as it
 * would be received. One macro holds the block of an empty records effect, which several cases
 * share, so a new line in that layout must be added there and in the case that spells the block
 * out.
 */
#include <gtest/gtest.h>

#include "hv/test/capture.hpp"
#include "output/summary.hpp"

namespace {

using hv::cmd::testing::json;

// The records part of an empty effect (a macro, so tests can join it to other literals).
#define EMPTY_RECORDS_EFFECT \
  "records:             -\n" \
  "matched:             -\n" \
  "hosts created:       -\n" \
  "hosts changed:       -\n" \
  "hosts losing labels: -\n" \
  "agents changed:      - of -\n" \
  "keys changed:        -\n" \
  "sensitive keys:      -\n" \
  "members added:       -\n" \
  "members removed:     -\n" \
  "members pending:     -\n"

// "effect" is absent, so the fixed block follows the run's lines with no value filled in. The
// creation time keeps its fraction and offset, as it is not converted to UTC.
TEST(RunSummary, RunWithoutEffectShowsEmptyRecordsEffect) {
  EXPECT_EQ(hv::cmd::render_run_summary(json(R"({"id": "r1", "state": "held",
                                                  "created_at": "2024-05-01T10:20:30.5+02:00"})")),
            "run:      r1\n"
            "state:    held\n"
            "error:    -\n"
            "exceeded: -\n"
            "approver: -\n"
            "created:  2024-05-01T10:20:30.5+02:00\n" EMPTY_RECORDS_EFFECT);
}

// Covers both layouts, the choice between them and the conditions that show or hide their optional
// sections.
TEST(EffectSummary, Cases) {
  struct Case {
    const char* name;
    const char* effect;
    std::string text;
  };
  // Several inputs are mistyped on purpose. Labels of null leave "web2: " with nothing after it,
  // the number 5 among the dropped records leaves a line of two spaces, and counts written as 1.0
  // or 0 hide their section although the list has entries. The change {"key": 1} gives three
  // spaces: two of indent and one between the two empty texts.
  const Case cases[] = {
      {"targets not an object is a records effect", R"({"targets": []})", EMPTY_RECORDS_EFFECT},
      {"records effect with changes, members and problems",
       R"({"records": 2, "agents_changed": 1, "agents_total": 4,
           "changes": [{"host": "web1", "created": true,
                        "labels": {"role": {"before": "db", "after": "web"}, "env": {"after": "prod"}}},
                       {"host": "web2", "labels": null}],
           "member_changes": [{"change": "add", "user": "ann", "team": "ops"}],
           "problem_count": 3,
           "problems": [{"code": "dup", "key": "k1", "detail": "twice"}]})",
       "records:             2\n"
       "matched:             -\n"
       "hosts created:       -\n"
       "hosts changed:       -\n"
       "hosts losing labels: -\n"
       "agents changed:      1 of 4\n"
       "keys changed:        -\n"
       "sensitive keys:      -\n"
       "members added:       -\n"
       "members removed:     -\n"
       "members pending:     -\n"
       "  web1 (created): env: \xe2\x80\x93 \xe2\x86\x92 prod, role: db \xe2\x86\x92 web\n"
       "  web2: \n"
       "  add ann ops\n"
       "\n"
       "problems (3):\n"
       "  dup k1: twice\n"},
      {"problem count not an integer", R"({"problem_count": 1.0, "problems": [{"code": "x"}]})",
       EMPTY_RECORDS_EFFECT},
      {"target-set effect",
       R"({"agents_changed": 2, "targets": {"set": "edge", "count": 10, "added": 1, "removed": 0,
           "changed": 1, "version": 7, "changes": [{"change": "added", "key": "k9"}, {"key": 1}],
           "dropped_count": 2, "dropped": ["bad row", 5]}})",
       "target set:      edge\n"
       "targets:         10\n"
       "added:           1\n"
       "removed:         0\n"
       "changed:         1\n"
       "version written: 7\n"
       "agents changed:  2 of -\n"
       "  added k9\n"
       "   \n"
       "dropped records (2):\n"
       "  bad row\n"
       "  \n"},
      {"dropped count zero or float hides the section",
       R"({"targets": {"dropped_count": 0, "dropped": ["x"]}, "x": {"dropped_count": 2.0}})",
       "target set:      -\n"
       "targets:         -\n"
       "added:           -\n"
       "removed:         -\n"
       "changed:         -\n"
       "version written: -\n"
       "agents changed:  - of -\n"},
  };
  for (const Case& c : cases) {
    // c.name tells which case failed, as the cases share this assertion.
    EXPECT_EQ(hv::cmd::render_effect_summary(json(c.effect)), c.text) << c.name;
  }
}

TEST(ConnectionPath, EncodesOneSegment) {
  // Both the space and the slash must be encoded; a slash left as it is would split the name into
  // two segments.
  EXPECT_EQ(hv::cmd::connection_path("a b/c"), "/api/v1/connections/a%20b%2Fc");
  // Encoding works on bytes, so the two-byte UTF-8 character becomes %C3%A9. The "+" is encoded,
  // while "*", "-", "." and "_" are kept.
  EXPECT_EQ(hv::cmd::connection_path("x+\xc3\xa9*-._"), "/api/v1/connections/x%2B%C3%A9*-._");
  // Dot segments cannot climb out of the collection.
  EXPECT_EQ(hv::cmd::connection_path(".."), "/api/v1/connections/%2E%2E");
  EXPECT_EQ(hv::cmd::connection_path("."), "/api/v1/connections/%2E");
  // Dots are encoded only when they are the whole name, so a name that merely contains ".." stays
  // readable.
  EXPECT_EQ(hv::cmd::connection_path("a..b"), "/api/v1/connections/a..b");
}

}  // namespace

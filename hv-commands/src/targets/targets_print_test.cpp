/*
 * Compares the text output of the target printers with exact expected strings, column widths
 * included. Each case feeds a hand-written JSON answer to a printer through a Capture, whose
 * context collects what is printed. Many answers leave out fields or hold the wrong type on
 * purpose, to fix what is shown in their place.
 */
#include <gtest/gtest.h>

#include "hv/test/capture.hpp"
#include "targets/targets.hpp"

namespace hv::cmd::targets {
namespace {

using testing::Capture;
using testing::json;

TEST(TargetsPrint, DetailViewsAndAttributeColumns) {
  // The two targets share only the site attribute, and each lacks one of address and name. The
  // table must therefore merge their attribute names into RACK, SITE, STRASSE and fill the gaps
  // with "-".
  const auto targets = json(R"([{"key": "db1", "address": "10.0.0.1", "attrs": {"site": "a", "rack": 4}},
                                {"key": "db2", "name": "two", "attrs": {"site": "b", "straße": "x"}}])");
  auto set = json(R"({"name": "edge", "version": {"version": 5}, "total": 2, "uses": ["x", "y"], "held_run": null})");
  set["targets"] = targets;
  Capture current;
  print_target_detail(current.ctx, set, false);
  EXPECT_EQ(current.text(),
            "name:       edge\n"
            "owner:      -\n"
            "source:     -\n"
            "connection: -\n"
            "version:    5\n"
            "targets:    2\n"
            "uses:       x,y\n"
            "held run:   -\n"
            "\n"
            "KEY  ADDRESS   NAME  RACK  SITE  STRASSE\n"
            "db1  10.0.0.1  -     4     a     -\n"
            "db2  -         two   -     b     x\n");
  // The kept-version view comes from the flag, whatever the answer holds.
  Capture kept;
  // The number 7 in place of the target array must give the header row alone. The count of 0 is a
  // real value and prints as 0, not as "-".
  print_target_detail(kept.ctx, json(R"({"name": "edge", "version": 4, "count": 0,
                                         "created_at": "2026-01-01T01:02:03.5+01:00", "targets": 7})"),
                      true);
  EXPECT_EQ(kept.text(),
            "version: 4\n"
            "targets: 0\n"
            "created: 2026-01-01T01:02:03.5+01:00\n"
            "\n"
            "KEY  ADDRESS  NAME\n");
}

TEST(TargetsPrint, DiffLines) {
  Capture c;
  // Each changed entry holds only one of its two sides, and db0 has no attributes, so every gap
  // must come out as "-".
  print_target_diff(c.ctx, json(R"({"against": 2, "version": 5,
      "added": [{"key": "db1", "attrs": {"env": "prod"}}],
      "removed": [{"key": "db0"}],
      "changed": [{"after": {"key": "db3", "attrs": {"env": "b", "x": 1}}}, {"before": {"attrs": {"env": "a"}}}]})"));
  EXPECT_EQ(c.text(),
            "v2 \xe2\x86\x92 v5\n"
            "+ db1 env=prod\n"
            "- db0 -\n"
            "~ db3 - \xe2\x86\x92 env=b,x=1\n"
            "~ - env=a \xe2\x86\x92 -\n");
  Capture bare;
  // An object where an array is expected adds no line, so only the heading remains.
  print_target_diff(bare.ctx, json(R"({"added": {"key": "k"}})"));
  EXPECT_EQ(bare.text(), "v- \xe2\x86\x92 v-\n");
}

TEST(TargetsPrint, ListsFollowPointers) {
  Capture sets;
  // The second set has a null version, so the paths into it find nothing and both cells show "-".
  print_target_list(sets.ctx, json(R"({"items": [{"name": "edge", "version": {"version": 3, "count": 10}},
                                                 {"name": "dc", "version": null}]})"));
  EXPECT_EQ(sets.text(),
            "NAME  OWNER  SOURCE  CONNECTION  VERSION  TARGETS  USES\n"
            "edge  -      -       -           3        10       -\n"
            "dc    -      -       -           -        -        -\n");
  Capture runs;
  print_target_runs(runs.ctx, json(R"({"items": [{"id": "r1", "state": "applied",
      "effect": {"targets": {"count": 9, "added": 1, "removed": 0, "version": 4}}}, {"id": "r2", "effect": null}]})"));
  EXPECT_EQ(runs.text(),
            "RUN  TRIGGER  STATE    TARGETS  ADDED  REMOVED  VERSION  CREATED\n"
            "r1   -        applied  9        1      0        4        -\n"
            "r2   -        -        -        -      -        -        -\n");
}

}  // namespace
}  // namespace hv::cmd::targets

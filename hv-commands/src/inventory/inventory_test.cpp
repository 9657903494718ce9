/*
 * Checks the content type chosen for an upload path and the printed forms of a dry run's effect
 * and of a records table. Capture supplies the context to print into, and text() gives back what
 * was printed. Each print gets its own Capture, so one output cannot satisfy a check meant for
 * another.
 */
#include <gtest/gtest.h>

#include "inventory/inventory.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::inventory {
namespace {

using testing::Capture;
using testing::json;

TEST(Inventory, ContentTypeFromTheLastComponentsExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The last path is split into two literals because a hex escape takes every hex digit after it,
  // and the 'c' of "csv" would join \xff. "dir.csv/" ends in an empty file name, so the folder's
  // extension does not count.
  for (const Case& c : std::initializer_list<Case>{{"hosts.csv", "text/csv"},
                                                   {"hosts.CSV", "text/csv"},
                                                   {"dir.json/hosts.Csv", "text/csv"},
                                                   {"hosts.json", "application/json"},
                                                   {"hosts.txt", "application/json"},
                                                   {"hosts", "application/json"},
                                                   {".csv", "application/json"},
                                                   {"x/.csv", "application/json"},
                                                   {"hosts.csv.bak", "application/json"},
                                                   {"hosts.csvx", "application/json"},
                                                   {"..", "application/json"},
                                                   {"dir.csv/", "application/json"},
                                                   {"hosts.\xff" "csv", "application/json"}}) {
    EXPECT_EQ(records_content_type(c.path), c.type) << c.path;
  }
}

TEST(Inventory, DryRunEffectAndRecords) {
  const auto answer = json(R"({"effect": {"records": 3, "matched": 2}, "exceeded": ["hosts_changed", "x"],
                               "approver": "ops"})");
  Capture held;
  print_dry_run_effect(held.ctx, answer, true);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(held.text().rfind("records:             3\nmatched:             2\n", 0), 0u) << held.text();
  EXPECT_NE(held.text().find("members pending:     -\nwould be held: exceeds hosts_changed,x (decided by ops)\n"),
            std::string::npos)
      << held.text();
  // The same answer with the flag off shows that the sentence follows the argument and not the
  // "exceeded" list.
  Capture free;
  print_dry_run_effect(free.ctx, answer, false);
  EXPECT_EQ(free.text().find("would be held"), std::string::npos);
  Capture j(true);
  print_dry_run_effect(j.ctx, answer, true);
  // Comparing parsed values ignores layout but would catch extra text around the JSON.
  EXPECT_EQ(json(j.text()), answer);

  Capture records;
  print_connection_records(records.ctx, json(R"({"items": [{"key": "k1", "host": "h1", "labels": {"env": "prod"},
      "agents": 2, "last_seen_at": "2026-01-01T01:00:00+01:00"}]})"));
  // 01:00 at offset +01:00 comes out as 00:00 UTC, and the label object as env=prod.
  EXPECT_EQ(records.text(),
            "KEY  HOST  LABELS    AGENTS  LAST SEEN\n"
            "k1   h1    env=prod  2       2026-01-01T00:00:00Z\n");
}

}  // namespace
}  // namespace hv::cmd::inventory

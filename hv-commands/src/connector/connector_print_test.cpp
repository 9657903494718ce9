/*
 * Pins the exact text of the connector printers and checks that JSON mode still gives the answer
 * without derived cells. Most expected tables are written out in full, so a changed heading, order
 * or column width fails here. The last part feeds the workload table from a filtering list source,
 * to show that the printer names the members it needs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "connector/connector.hpp"
#include "hv/cmd/output/list_source.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::connector {
namespace {

using testing::Capture;
using testing::json;

// w1 has three pods, w2 has no `pods` member and the last row is null, so PODS reads 3, 0 and 0
// even where the other cells are dashes. The time in the key-value block keeps its offset and
// fraction.
TEST(ConnectorPrint, DetailBlocksAndPodCounts) {
  const auto answer = json(R"({"name": "prod/mon", "id": "c1", "online": true, "version": "1.2",
      "last_seen_at": "2026-01-02T03:04:05.123+02:00",
      "workloads": [{"name": "w1", "managed": true, "replicas": 3, "ready_replicas": 2,
                     "pods": ["a", "b", "c"]}, {"name": "w2"}, null],
      "instance_list": [{"host": "h1", "workload": "w1", "health": "ok", "flags": ["x", "y"]}]})");
  Capture c;
  print_connector_detail(c.ctx, answer);
  EXPECT_EQ(c.text(),
            "name:      prod/mon\n"
            "id:        c1\n"
            "online:    yes\n"
            "version:   1.2\n"
            "platform:  -\n"
            "assurance: -\n"
            "last seen: 2026-01-02T03:04:05.123+02:00\n"
            "\nworkloads:\n"
            "NAME  MANAGED  REPLICAS  READY  PODS\n"
            "w1    yes      3         2      3\n"
            "w2    -        -         -      0\n"
            "-     -        -         -      0\n"
            "\ninstances:\n"
            "HOST  WORKLOAD  HEALTH  SYNC  VERSION  FLAGS\n"
            "h1    w1        ok      -     -        x,y\n");

  // Conditions only when there are some; JSON mode prints the answer without the pod counts.
  Capture d;
  print_connector_detail(d.ctx, json(R"({"conditions": [{"type": "Ready", "message": "no"}]})"));
  // `workloads` is absent here, yet its heading row is expected; the conditions block stands
  // between it and the instances.
  EXPECT_NE(d.text().find("\nworkloads:\nNAME  MANAGED  REPLICAS  READY  PODS\n\nconditions:\nTYPE   MESSAGE\n"
                          "Ready  no\n\ninstances:\n"),
            std::string::npos)
      << d.text();
  Capture j(true);
  print_connector_detail(j.ctx, answer);
  EXPECT_EQ(json(j.text()), answer);
}

TEST(ConnectorPrint, WorkloadsDeriveReadyAndDesiredVersion) {
  // Item a's own version "old" must give way to the desired "1.4.2". Item b's 1.5 is no integer
  // and its `replicas` is missing, so READY is 0/0.
  const auto answer = json(R"({"items": [
      {"name": "a", "state": "applied", "reason": null, "version": "old", "applied": "2026-01-01T00:00:00Z",
       "status": {"ready_replicas": 2, "replicas": 3}, "desired": {"spec": {"version": "1.4.2"}}},
      {"name": "b", "status": {"ready_replicas": 1.5}}]})");
  Capture c;
  print_connector_workloads(c.ctx, answer);
  EXPECT_EQ(c.text(),
            "NAME  STATE    REASON  VERSION  APPLIED               READY  REMOVED\n"
            "a     applied  -       1.4.2    2026-01-01T00:00:00Z  2/3    -\n"
            "b     -        -       -        -                     0/0    -\n");
  Capture j(true);
  print_connector_workloads(j.ctx, answer);
  EXPECT_EQ(json(j.text()), answer);

  // A table listing builds of each item only the members the view reads, its derived cells'
  // included: the same table.
  const std::string page = answer.dump();
  const ListSource kept([&](const ListSource::Item& item, const hv::core::MemberFilter* members) {
    EXPECT_NE(members, nullptr);
    auto read = hv::core::parse_json(page, SIZE_MAX, hv::core::JsonFilter{members, hv::core::FilterAt::ListItems});
    for (const auto& each : read["items"]) item(each);
    // The items have been handed over one by one, so the page is returned with an empty list
    // beside its other members.
    read["items"] = hv::core::Json::array();
    return read;
  });
  Capture k;
  print_connector_workloads(k.ctx, kept);
  EXPECT_EQ(k.text(), c.text());
}

}  // namespace
}  // namespace hv::cmd::connector

// The list views that make their rows with a function of their own name the members it reads:
// a table listing builds of each item only those, so a row made of an item so built must be the
// row made of the whole item. Each item here gives every member a row reads a value that shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/agent_views.hpp"
#include "changeset/changeset_print.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/cmd/output/table_writer.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "rollout/printers.hpp"
#include "suite/render.hpp"

namespace {

using hv::cmd::ListView;
using hv::core::Json;

struct RowCase {
  const char* name;
  ListView (*view)();
  const char* item;
};

const RowCase kCases[] = {
    {"agents", hv::cmd::agent_list_view,
     R"({"id":"a1","host_name":"web-1","kind":"collector","version":"1.2","health":"degraded","sync":"drift",
         "sync_reason":"disk full","desired":{"revision":7},"applied":{"revision":6},"pending_approval":true,
         "quarantined":true,"facts":{"big":[1,2,3]}})"},
    {"rollouts", hv::cmd::rollout_list_view,
     R"({"number":12,"agent_kind":"collector","state":"running","from_revision":3,"to_revision":4,
         "stages":[{"name":"canary"},{"name":"all"}],"current_stage":1,"created_at":"2026-01-02T03:04:05Z",
         "policy":"p","notes":"x"})"},
    {"pins", hv::cmd::pin_list_view,
     R"({"id":"p1","revision":9,"agent_kinds":["collector"],"selector":{"env":"prod"},"agents":4,"active_now":true,
         "starts_at":"2026-01-02T03:04:05Z","expires_at":"2026-02-02T03:04:05Z","reason":"freeze","other":1})"},
    {"pins of one agent", hv::cmd::pin_list_view,
     R"({"id":"p2","revision":9,"agent_id":"a1","agents":1,"active_now":false,"reason":"debug","created_by":"kim"})"},
    {"change sets", hv::cmd::change_set_list_view,
     R"({"number":5,"state":"open","approved":true,"validated":false,"author":"kim","base_revision":8,
         "title":"tune","files":[1]})"},
    {"suite runs", hv::cmd::suite::suite_runs_view,
     R"({"id":"r1","suite":"smoke","result":"failed","state":"done","environment":"stage",
         "source":{"kind":"branch","revision":3},"ref":"main","counts":{"cases":10,"flaky":2},
         "requested_by":{"display_name":"Kim"},"trigger":"manual","created_at":"2026-01-02T03:04:05Z","log":"x"})"},
    {"scheduled suite runs", hv::cmd::suite::suite_runs_view,
     R"({"id":"r2","state":"running","trigger":"schedule","source":{"kind":"revision","revision":4},"cases":[]})"},
};

TEST(RowMembers, ARowMadeOfTheMembersItNamesIsTheRowOfTheWholeItem) {
  for (const RowCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ListView view = c.view();
    ASSERT_TRUE(view.members.has_value());
    const Json whole = hv::core::parse_json(c.item);
    hv::cmd::Table expected(view.headers);
    view.rows(whole, expected);

    const std::string page = std::string(R"({"items":[)") + c.item + "]}";
    const Json kept =
        hv::core::parse_json(page, SIZE_MAX, hv::core::JsonFilter{&*view.members, hv::core::FilterAt::ListItems});
    ASSERT_LT(kept.at("items").at(0).size(), whole.size());  // the item as a table listing builds it
    hv::cmd::Table table(view.headers);
    view.rows(kept.at("items").at(0), table);
    EXPECT_EQ(table.text(), expected.text());
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "hv/test/error_text.hpp"
#include "host/host.hpp"
#include "host/host_print.hpp"
#include "hv/test/capture.hpp"

namespace {

using hv::cmd::testing::Capture;
using hv::cmd::testing::error_text;
using hv::cmd::testing::json;
using hv::core::Json;

TEST(HostLabels, ChangesFromArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* changes;
  };
  const Case cases[] = {
      // The last argument for a key counts; the map is sorted by key.
      {{"env=prod", "tier-", "env=staging"}, R"({"env": "staging", "tier": null})"},
      {{"a=b=c"}, R"({"a": "b=c"})"},
      {{"a="}, R"({"a": ""})"},
      {{"a=x-"}, R"({"a": "x-"})"},
      {{"-"}, R"({"": null})"},
      {{"=v"}, R"({"": "v"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::fleet::label_changes(c.args), json(c.changes)) << c.changes;

  EXPECT_EQ(error_text<hv::UsageError>([] { hv::cmd::fleet::label_changes({"env=prod", "oops"}); }),
            R"(expected KEY=VALUE or KEY-, got "oops")");
  EXPECT_EQ(error_text<hv::UsageError>([] { hv::cmd::fleet::label_changes({""}); }),
            R"(expected KEY=VALUE or KEY-, got "")");
  EXPECT_EQ(error_text<hv::UsageError>([] { hv::cmd::fleet::label_changes({"a\tb"}); }),
            R"(expected KEY=VALUE or KEY-, got "a\tb")");
}

TEST(PlacementPrinter, PickedAndShortfall) {
  struct Case {
    const char* group;
    const char* picked;
    const char* shortfall;
  };
  const Case cases[] = {
      {R"({"count": 3, "hosts": ["a", "b"]})", "2/3", "1"},
      {R"({"count": 2, "hosts": ["a", "b", "c"]})", "3/2", "0"},
      {R"({"hosts": ["a", "b"]})", "2/0", "0"},
      {R"({"count": 3})", "0/3", "3"},
      {R"({"count": -4, "hosts": ["a"]})", "1/-4", "0"},
      {R"({"count": 2.5, "hosts": ["a"]})", "1/0", "0"},
      {R"({"count": 18446744073709551615, "hosts": ["a"]})", "1/0", "0"},
      {R"({"count": 9223372036854775807})", "0/9223372036854775807", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    Capture cap;
    Json answer{{"items", {{{"name", "p"}, {"groups", {json(c.group)}}}}}};
    hv::cmd::print_placement_list(cap.ctx, answer);
    // The cells of the row, apart: name, three "-", PICKED, SHORTFALL, HOSTS.
    std::istringstream row(cap.text().substr(cap.text().find('\n') + 1));
    std::vector<std::string> cells{std::istream_iterator<std::string>(row), std::istream_iterator<std::string>()};
    ASSERT_EQ(cells.size(), 7u) << cap.text();
    EXPECT_EQ(cells[4], c.picked) << c.group;
    EXPECT_EQ(cells[5], c.shortfall) << c.group;
  }
}

TEST(PlacementPrinter, RowsPerGroup) {
  Capture cap;
  hv::cmd::print_placement_list(cap.ctx, json(R"({"items": [
      {"name": "web", "owner": "ops", "label": "zone", "groups": [
         {"spread_value": "a", "count": 2, "hosts": ["h1", "h2"]},
         {"spread_value": "b", "count": 2, "hosts": ["h3"]}]},
      {"name": "empty", "groups": []},
      {"name": "none"}]})"));
  EXPECT_EQ(cap.text(),
            "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n"
            "web        ops    zone   a       2/2     0          h1,h2\n"
            "web        ops    zone   b       1/2     1          h3\n");

  Capture none;
  hv::cmd::print_placement_list(none.ctx, json("{}"));
  EXPECT_EQ(none.text(), "PLACEMENT  OWNER  LABEL  SPREAD  PICKED  SHORTFALL  HOSTS\n");
}

TEST(HostPrinters, DetailWithEmptySections) {
  Capture cap;
  hv::cmd::print_host_detail(cap.ctx, json(R"({"name": "web-1", "kind": "server"})"), json("{}"));
  EXPECT_EQ(cap.text(),
            "name:         web-1\n"
            "kind:         server\n"
            "availability: -\n"
            "owner:        -\n"
            "last seen:    -\n"
            "\nlabels:\n"
            "  KEY  VALUE  SOURCE  EFFECTIVE\n"
            "\nagents:\n"
            "  HOST  KIND  VERSION  HEALTH  SYNC  DESIRED  APPLIED  FLAGS\n"
            "\nmatching spec objects:\n"
            "  PATH  KIND  AGENT KIND  PRECEDENCE\n");

  Capture js(true);
  hv::cmd::print_host_detail(js.ctx, json(R"({"name": "web-1"})"), json(R"({"items": []})"));
  EXPECT_EQ(js.text(), "{\n  \"name\": \"web-1\"\n}\n");
}

TEST(HostPrinters, OneLineAnswers) {
  {
    Capture cap;
    hv::cmd::print_owner_changed(cap.ctx, json(R"({"hosts": ["a", 1, "b"]})"));
    EXPECT_EQ(cap.text(), "owner changed on 2 host(s)\n  a\n  b\n");
  }
  {
    Capture cap;
    hv::cmd::print_owner_changed(cap.ctx, json("{}"));
    EXPECT_EQ(cap.text(), "owner changed on 0 host(s)\n");
  }
  {
    Capture cap;
    hv::cmd::print_host_labels(cap.ctx, json(R"({"name": "h", "labels": {"b": "2", "a": "1"}})"));
    EXPECT_EQ(cap.text(), "h: a=1,b=2\n");
  }
  {
    Capture cap;
    hv::cmd::print_host_labels(cap.ctx, json(R"({"name": "h", "labels": {}})"));
    EXPECT_EQ(cap.text(), "h: -\n");
  }
  {
    Capture cap;
    hv::cmd::print_host_availability(cap.ctx, json(R"({"name": "h", "availability": "intermittent"})"));
    EXPECT_EQ(cap.text(), "h: intermittent\n");
  }
}

}  // namespace

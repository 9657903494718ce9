/*
 * Pins the exact text of the runner printers: the table, its grouping, the status view and the
 * drain line. Records are built by hand and given straight to the render functions, so no request
 * is made. Many of them leave out members or use a wrong type on purpose, because the fallbacks
 * are a large part of what the printers do. A change in wording or column order has to be made
 * here too.
 */
#include "runner/runner.hpp"

#include <gtest/gtest.h>

#include "hv/test/capture.hpp"

namespace hv::cmd::runner {
namespace {

using hv::core::Json;
using testing::Capture;

// Puts the runner data under its own key and copies the extra members beside it. They are set
// last, so an extra with the same key would replace the first value.
Json runner_item(std::string host, Json runner, Json extra = Json::object()) {
  Json item{{"host_name", std::move(host)}, {"runner", std::move(runner)}};
  for (auto& [k, v] : extra.items()) item[k] = v;
  return item;
}

// Row a has a drain without a count, hence "0 held". Row b has a busy count of 1.0, which is a
// float and turns the cases cell into "-", and an empty desktop state, which leaves a space before
// the bracket. Row c is an administrator's desktop without a desktop record. Row d has no runner
// data at all.
TEST(RunnerTable, CellsOfEachColumn) {
  const Json items = Json::array({
      runner_item("a", {{"online", true},
                        {"test_api", "3"},
                        {"too_old", "needs 4"},
                        {"browser", {{"available", true}}},
                        {"load", {{"cases", {{"busy", 1}, {"total", 4}}}}},
                        {"desktop", {{"enabled", true}, {"available", true}, {"holder", {{"kind", "session"}, {"name", "alice"}}}}}},
                  {{"version", "1.2"}, {"drain", {{"state", "draining"}}}}),
      runner_item("b", {{"online", false},
                        {"browser", {{"available", true}}},
                        {"load", {{"cases", {{"busy", 1.0}, {"total", 4}}}}},
                        {"desktop", {{"enabled", true}, {"state", ""}, {"holder", {{"kind", "review"}, {"name", "bob"}}}}},
                        {"untrusted_desktop", true}},
                  {{"last_seen_at", "2024-05-01T10:20:30.123Z"}, {"drain", {{"state", "drained"}}}}),
      runner_item("c", {{"browser", {{"available", false}}}, {"admin_desktop", true}}),
      Json{{"host_name", "d"}},
  });
  // The rows already stand in host order, which is how the table sorts them without a group. The
  // fraction of the second is cut from the time in row b.
  EXPECT_EQ(render_runner_table(Json{{"items", items}}, std::nullopt),
            "HOST  ONLINE                         VERSION  API          CASES          DESKTOP                       "
            "            TRUST          DRAIN\n"
            "a     yes                            1.2      3 (too old)  1/4            available (exploration session "
            "of alice)  trusted        draining (0 held)\n"
            "b     no, seen 2024-05-01T10:20:30Z  -        -            -               (review bob)                 "
            "            untrusted      drained\n"
            "c     never seen                     -        -            not available  -                             "
            "            administrator  -\n"
            "d     never seen                     -        -            -              -                             "
            "            -              -\n");
}

// Covers the three kinds of key: v has an empty label value and comes first, x and w share "a", z
// has "b", and y lacks the label and comes last as "-".
TEST(RunnerTable, GroupColumnSortsMissingLast) {
  auto item = [](std::string host, Json labels) { return Json{{"host_name", std::move(host)}, {"labels", std::move(labels)}}; };
  const Json answer{{"items",
                     {item("z", {{"pool", "b"}}), item("y", Json::object()), item("x", {{"pool", "a"}}),
                      item("w", {{"pool", "a"}}), item("v", {{"pool", ""}})}}};
  const std::string text = render_runner_table(answer, std::string("pool"));
  std::vector<std::string> firsts;
  // Collects the first word of each line. The row with the empty group starts with padding, so its
  // word is "". The loop needs a newline at the end of every line: without one, end + 1 would wrap
  // to 0 and start over.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    firsts.push_back(text.substr(at, text.find(' ', at) - at));
    at = end + 1;
  }
  EXPECT_EQ(firsts, (std::vector<std::string>{"POOL", "", "a", "a", "b", "-"}));
  // x comes before w in the input, so this order shows that hosts are sorted inside a group.
  EXPECT_LT(text.find("  w "), text.find("  x "));
  // An answer without items still prints the header line, with columns as wide as their titles.
  EXPECT_EQ(render_runner_table(Json::object(), std::nullopt),
            "HOST  ONLINE  VERSION  API  CASES  DESKTOP  TRUST  DRAIN\n");
}

// Several members are left out to show the fallbacks: no browser product gives "none found", no
// scale gives 100 %, no drain time gives "since -" and no quarantine reason gives "-". The label n
// holds a number, so its value is empty, and labels come out in key order although pool is given
// first.
TEST(RunnerStatus, LinesFollowTheRecord) {
  const Json item = runner_item(
      "lab-1",
      {{"online", true},
       {"test_api", "3"},
       {"too_old", "needs 4"},
       {"browser", {{"available", false}, {"message", "crashed"}}},
       {"load", {{"monitors", {{"busy", 0}, {"total", 2}}}}},
       {"desktop", {{"enabled", true}, {"user", "qa"}, {"session", 2}, {"screen", {{"width", 1920}, {"height", 1080}}}}},
       {"untrusted_desktop", true},
       {"untrusted_desktop_since", "2024-05-01T10:20:30Z"},
       {"explore", {{"desktop", true}}},
       {"paired", true}},
      {{"id", "ag-1"},
       {"health", "ok"},
       {"drain", {{"state", "draining"}, {"reason", "patching"}}},
       {"quarantined", true},
       {"labels", {{"pool", "a"}, {"n", 1}}}});
  EXPECT_EQ(render_runner_status(item),
            "host:         lab-1\n"
            "id:           ag-1\n"
            "version:      -\n"
            "test api:     3: needs 4\n"
            "online:       yes\n"
            "health:       ok\n"
            "browser:      none found, not available: crashed\n"
            "slots:        monitors 0/2, cases -, sessions -\n"
            "desktop:      unavailable\n"
            "desktop user: qa, session 2\n"
            "screen:       1920x1080 at 100 %\n"
            "trust:        untrusted since 2024-05-01T10:20:30Z: desktop tests get only Secrets with allowInUnreviewed\n"
            "explores:     browser and desktop apps\n"
            "paired:       yes\n"
            "drain:        draining since -: patching; holds 0 case(s) or session(s)\n"
            "quarantined:  -\n"
            "labels:       n=,pool=a\n");
  // An empty record keeps the lines that are always printed. The value column moves left because
  // the longest key is now 8 characters, as in "test api", instead of the 12 of "desktop user".
  EXPECT_EQ(render_runner_status(Json::object()),
            "host:     -\nid:       -\nversion:  -\ntest api: -\nonline:   never seen\nhealth:   -\nbrowser:  -\n"
            "slots:    monitors -, cases -, sessions -\nexplores: no\ndrain:    no\nlabels:   -\n");
}

// Both answers hold 2, but the drained line leaves the count out. The capture collects both calls,
// so they are compared as one text.
TEST(RunnerDrain, LineByState) {
  Capture c;
  print_runner_drain_result(c.ctx, Json{{"state", "draining"}, {"holds", 2}}, "Lab 1");
  print_runner_drain_result(c.ctx, Json{{"state", "drained"}, {"holds", 2}}, "Lab 1");
  EXPECT_EQ(c.text(),
            "draining runner Lab 1: it takes nothing new and still holds 2 case(s) or session(s)\n"
            "drained runner Lab 1: it takes nothing new\n");
}

}  // namespace
}  // namespace hv::cmd::runner

// Listings of many pages seen from the built program: every item printed in order as a table
// and as JSON, items of many values read in pages that fit, an item alone past a page's bounds
// refused by its place, a failed later page printing no item, pages that each hold a million
// values, and a temporary folder with no room left.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/test/file_size_limit.hpp"
#include "hv/test/platform_double.hpp"
#include "hv/test/private_mounts.hpp"
#include "platform_e2e.hpp"

namespace {

using hv::test::Answer;
using hv::test::RunResult;

// A host as a fleet's list holds it.
std::string host(std::size_t n) {
  char name[16];
  std::snprintf(name, sizeof name, "web-%05zu", n);
  return std::string(R"({"name":")") + name +
         R"(","kind":"linux","owner":"ops","last_seen_at":"2024-05-01T10:20:30.5+00:00","labels":{"rack":")" +
         std::to_string(n % 40) + R"("},"id":")" + std::to_string(n) + R"(","availability":"up"})";
}

// A host as an inventory of its facts holds it: 1,833 JSON values in about 40 KB (455 packages).
std::string rich_host(std::size_t n) {
  std::string item = host(n);
  item.pop_back();
  item += R"(,"facts":{"arch":"x86_64","os":"debian-12","packages":[)";
  for (std::size_t p = 0; p < 455; ++p) {
    char package[128];
    std::snprintf(package, sizeof package,
                  R"(%s{"arch":"amd64","name":"package-%03zu-of-the-base-system","version":"1.%zu.3-1+deb12u1"})",
                  p == 0 ? "" : ",", p, p);
    item += package;
  }
  return item + "]}}";
}

// GNU time, which starts a program and tells its peak resident set.
constexpr const char* kTime = "/usr/bin/time";

class ListingE2e : public hv::test::PlatformE2e {
 protected:
  // A list endpoint that serves `count` items as a platform does: "limit" of them a page (1,000
  // without one) from where the "cursor" points: the next item ("at-N"), or with page numbers
  // the next page at the request's own limit ("page-P").
  void serve_list(const std::string& path, std::size_t count, std::function<std::string(std::size_t)> item,
                  hv::test::PlatformDouble::ListCursor cursor = hv::test::PlatformDouble::ListCursor::Offset) {
    platform_.limited_pages(path, count, std::move(item), cursor);
  }
};

// The table line of host(n) and rich_host(n).
std::string host_line(std::size_t n) {
  char line[96];
  std::snprintf(line, sizeof line, "web-%05zu  linux  ops    2024-05-01T10:20:30Z  rack=%zu\n", n, n % 40);
  return line;
}

TEST_F(ListingE2e, HostsOfManyPagesArePrintedWholeAndInOrder) {
  const std::size_t count = 25'000;
  platform_.generated_pages("/api/v1/hosts", count, 1'000, host);
  std::string table = "NAME       KIND   OWNER  LAST SEEN             LABELS\n";
  hv::core::Json items = hv::core::Json::array();
  for (std::size_t n = 0; n < count; ++n) {
    char line[96];
    std::snprintf(line, sizeof line, "web-%05zu  linux  ops    2024-05-01T10:20:30Z  rack=%zu\n", n, n % 40);
    table += line;
    items.push_back(hv::core::parse_json(host(n)));
  }
  RunResult r = run({"hosts"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == table) << r.out.substr(0, 300);

  r = run({"-o", "json", "hosts"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string json = hv::core::to_pretty_json(hv::core::Json{{"items", items}, {"next_cursor", nullptr}}) + "\n";
  EXPECT_TRUE(r.out == json) << r.out.substr(0, 300);
  EXPECT_EQ(platform_.requests().size(), 2 * 25u);
}

TEST_F(ListingE2e, RichItemsListWholeInPagesThatFitTheirBounds) {
  // 600 hosts of 1,833 values: a page of all of them is past the million values one page may
  // hold, so it is asked again with fewer, and the next page with as many as fit.
  std::size_t values = 0;
  hv::core::parse_json(rich_host(0), 2'000, &values);
  ASSERT_EQ(values, 1'833u);
  const std::size_t count = 600;
  serve_list("/api/v1/hosts", count, rich_host);
  RunResult r = run({"hosts"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string table = "NAME       KIND   OWNER  LAST SEEN             LABELS\n";
  for (std::size_t n = 0; n < count; ++n) table += host_line(n);
  EXPECT_TRUE(r.out == table) << r.out.substr(0, 300);
  // Once the first page shrank, the list keeps its size.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts?limit=1000", "GET /api/v1/hosts?limit=500",
                                                 "GET /api/v1/hosts?limit=500&cursor=at-500"}));
  // Every listing reads its pages so: the hosts, the agents and an inventory's records as JSON.
  for (const auto& [path, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/api/v1/hosts", {"-o", "json", "hosts"}},
           {"/api/v1/agents", {"-o", "json", "agents"}},
           {"/api/v1/connections/crm/records", {"-o", "json", "inventory", "records", "crm"}}}) {
    SCOPED_TRACE(path);
    serve_list(path, count, rich_host);
    r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const hv::core::Json printed = hv::core::parse_json(r.out);
    ASSERT_EQ(printed.at("items").size(), count);
    EXPECT_EQ(printed.at("items").at(599), hv::core::parse_json(rich_host(599)));
  }
}

TEST_F(ListingE2e, ATableBuildsOnlyTheMembersItPrintsWhileJsonPrintsThemWhole) {
  // Hosts whose facts hold 300,000 members each: built, they take many times the text they come
  // in; a table never builds them.
  const std::size_t members = 300'000;
  serve_list("/api/v1/hosts", 3, [&](std::size_t n) {
    std::string item = host(n);
    item.pop_back();
    item += R"(,"facts":{)";
    for (std::size_t k = 0; k < members; ++k) {
      char member[32];
      std::snprintf(member, sizeof member, R"(%s"k%06zu":%zu)", k == 0 ? "" : ",", k, k % 10);
      item += member;
    }
    return item + "}}";
  });
  const RunResult table = run({"hosts"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(table.out, "NAME       KIND   OWNER  LAST SEEN             LABELS\n" + host_line(0) + host_line(1) + host_line(2));
  const RunResult json = run({"-o", "json", "hosts"});
  ASSERT_EQ(json.code, 0) << json.err;
  const hv::core::Json printed = hv::core::parse_json(json.out);
  ASSERT_EQ(printed.at("items").size(), 3u);
  EXPECT_EQ(printed.at("items").at(2).at("facts").size(), members);
  EXPECT_EQ(printed.at("items").at(2).at("facts").at("k299999"), 9);
  // The peak of each, taken by a small process that starts it (a process forked from this one
  // would count this one's memory as its own).
  if (::access(kTime, X_OK) != 0) GTEST_SKIP() << "no " << kTime;
  const auto peak_kib = [&](std::vector<std::string> args) {
    const std::filesystem::path figure = dir_.path() / "peak";
    args.insert(args.begin(), {"-f", "%M", "-o", figure.string(), HALVORNCTL_BIN});
    hv::test::RunOptions opt = options(dir_.path());
    opt.program = kTime;
    const RunResult r = hv::test::run_program(args, opt);
    EXPECT_EQ(r.code, 0) << r.err;
    return std::stol(hv::core::read_file_bytes(figure, 64));
  };
  const long table_kib = peak_kib({"hosts"});
  const long json_kib = peak_kib({"-o", "json", "hosts"});
  EXPECT_LT(table_kib * 2, json_kib) << "table " << table_kib << " KiB, json " << json_kib << " KiB";
}

TEST_F(ListingE2e, OnlyAnItemAlonePastThePagesBoundsIsRefusedNamedByItsPlace) {
  // The second host holds a million values and more: no page can hold it.
  serve_list("/api/v1/hosts", 3, [](std::size_t n) {
    if (n != 1) return host(n);
    std::string fat = R"({"name":"fat","facts":[0)";
    for (int i = 0; i < 1'000'000; ++i) fat += ",0";
    return fat + "]}";
  });
  for (const bool json_mode : {false, true}) {
    std::vector<std::string> args = {"hosts"};
    if (json_mode) args.insert(args.begin(), {"-o", "json"});
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: the page of item 2 of /api/v1/hosts, asked alone (limit=1 at cursor \"at-1\"), is past what "
              "one page may hold: the platform answered 200 with JSON this client does not read: more than 1,000,000 "
              "JSON values at line 1 column 2000024\n");
  }
}

TEST_F(ListingE2e, AListPrintsEachHostOnceWhateverItsCursorMeansOrFailsPrintingNothing) {
  using ListCursor = hv::test::PlatformDouble::ListCursor;
  // Host 1,000 of 995,010 values: a page of it and the 999 after it (9 values each) is past the
  // million values a page may hold, the host alone is not.
  const auto one_huge = [](std::size_t n) {
    if (n != 1'000) return host(n);
    std::string item = host(n);
    item.pop_back();
    item += R"(,"facts":[0)";
    for (int i = 1; i < 995'000; ++i) item += ",0";
    return item + "]}";
  };
  const std::string list = "GET /api/v1/hosts?";
  struct Case {
    std::string name;
    std::size_t count;
    std::function<std::string(std::size_t)> item;
    ListCursor cursor;
    std::vector<std::string> requests;
    std::string err;  // empty: every host, once and in order
  };
  const std::vector<Case> cases = {
      // Rich hosts: the first page shrinks to 500, and the cursor, whatever it means, is only
      // ever followed at the limit it was given with.
      {"rich hosts, next item", 1'200, rich_host, ListCursor::Offset,
       {list + "limit=1000", list + "limit=500", list + "limit=500&cursor=at-500", list + "limit=500&cursor=at-1000"},
       ""},
      {"rich hosts, page numbers", 1'200, rich_host, ListCursor::PageNumber,
       {list + "limit=1000", list + "limit=500", list + "limit=500&cursor=page-2", list + "limit=500&cursor=page-3"},
       ""},
      // The second page holds the huge host first: it is asked alone at the same cursor.
      {"one huge host, next item", 3'000, one_huge, ListCursor::Offset,
       {list + "limit=1000", list + "limit=1000&cursor=at-1000", list + "limit=1&cursor=at-1000",
        list + "limit=999&cursor=at-1001", list + "limit=1000&cursor=at-2000"},
       ""},
      // Page 2 asked alone is the second host: the cursor numbers pages, so the list stops.
      {"one huge host, page numbers", 3'000, one_huge, ListCursor::PageNumber,
       {list + "limit=1000", list + "limit=1000&cursor=page-2", list + "limit=1&cursor=page-2"},
       "error: /api/v1/hosts: the platform's cursor does not follow \"limit\": the page at cursor \"page-2\" asked "
       "with limit=1 holds other items than when asked with limit=1000, so a page past what one page may hold "
       "cannot be asked smaller\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_list("/api/v1/hosts", c.count, c.item, c.cursor);
    for (const bool json_mode : {false, true}) {
      SCOPED_TRACE(json_mode ? "json" : "table");
      platform_.clear_log();
      std::vector<std::string> args = {"hosts"};
      if (json_mode) args.insert(args.begin(), {"-o", "json"});
      const RunResult r = run(args);
      EXPECT_EQ(targets(), c.requests);
      if (!c.err.empty()) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        continue;
      }
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (json_mode) {
        const hv::core::Json printed = hv::core::parse_json(r.out, 10'000'000);
        EXPECT_EQ(printed.size(), 2u);
        EXPECT_EQ(printed.at("next_cursor"), nullptr);
        ASSERT_EQ(printed.at("items").size(), c.count);
        for (std::size_t n = 0; n < c.count; ++n) {
          ASSERT_EQ(printed.at("items").at(n), hv::core::parse_json(c.item(n), 1'000'000)) << n;
        }
      } else {
        std::string table = "NAME       KIND   OWNER  LAST SEEN             LABELS\n";
        for (std::size_t n = 0; n < c.count; ++n) table += host_line(n);
        EXPECT_TRUE(r.out == table) << r.out.substr(0, 300);
      }
    }
  }
}

TEST_F(ListingE2e, PlacementsPickingAFleetListAsTheirRowsTake) {
  // 20 placements each picking all of 60,000 hosts: one answer of 1,200,000 host names in
  // 73 MB, past the million values and the bytes a page may hold, though no placement is.
  const std::size_t hosts = 60'000, count = 20;
  std::string names;
  for (std::size_t n = 0; n < hosts; ++n) {
    char name[80];
    std::snprintf(name, sizeof name, "%s\"web-%05zu.rack-%02zu.zone-a.datacenter-north.example.internal\"",
                  n == 0 ? "" : ",", n, n % 40);
    names += name;
  }
  std::string answer = R"({"items":[)";
  for (std::size_t p = 0; p < count; ++p) {
    answer += (p == 0 ? "" : ",") + std::string(R"({"name":"p)") + std::to_string(p) +
              R"(","owner":"ops","label":"zone","groups":[{"spread_value":"a","count":60000,"hosts":[)" + names + "]}]}";
  }
  answer += "]}";
  platform_.on("GET", "/api/v1/placements", Answer::text(answer, 200, "application/json"));
  RunResult r = run({"placements"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::size_t lines = 0;
  for (const char c : r.out) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, count + 1);
  EXPECT_TRUE(r.out.starts_with("PLACEMENT  OWNER  LABEL  SPREAD  PICKED       SHORTFALL  HOSTS\n"
                                "p0         ops    zone   a       60000/60000  0          "
                                "web-00000.rack-00.zone-a.datacenter-north.example.internal,web-00001.rack-01."))
      << r.out.substr(0, 200);
  r = run({"-o", "json", "placements"});
  ASSERT_EQ(r.code, 0) << r.err;
  const hv::core::Json printed = hv::core::parse_json(r.out, 2'000'000);
  ASSERT_EQ(printed.at("items").size(), count);
  EXPECT_EQ(printed.at("items").at(19).at("groups").at(0).at("hosts").at(59'999),
            "web-59999.rack-39.zone-a.datacenter-north.example.internal");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/placements", "GET /api/v1/placements"}));
}

TEST_F(ListingE2e, ALaterPagesFailurePrintsNoItem) {
  platform_.generated_pages("/api/v1/hosts", 25'000, 1'000, host, 20);
  RunResult r = run({"hosts"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 500 page 20 failed\n");
  // JSON mode prints the error's body, as for any failed request, and none of the items.
  r = run({"-o", "json", "hosts"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(hv::core::parse_json(r.out),
            hv::core::parse_json(R"({"detail": "page 20 failed", "status": 500, "title": "Internal Server Error"})"));
  EXPECT_EQ(r.err, "error: 500 page 20 failed\n");
}

TEST_F(ListingE2e, PagesOfAMillionValuesEachAreHeldOneAtATime) {
  // Nine pages of 3 MB, each holding one item of 999,996 empty objects: the most a page may
  // hold, and far more than all of them together would take in memory.
  const std::string first = "/api/v1/users?limit=1000";
  const auto serve = [&](int pages) {
    for (int page = 1; page <= pages; ++page) {
      const std::string next = page < pages ? "\"page-" + std::to_string(page + 1) + "\"" : "null";
      const std::string target = page == 1 ? first : first + "&cursor=page-" + std::to_string(page);
      platform_.on("GET", target,
                   Answer::repeated_json(R"({"next_cursor":)" + next + R"(,"items":[[)", "{},", 999'995, "{}]]}"));
    }
  };
  serve(9);
  RunResult r = run({"user", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string table = "ID  KIND  NAME  SUBJECT  EMAIL  TEAMS  DISABLED\n";
  for (int i = 0; i < 9; ++i) table += "-   -     -     -        -      -      -\n";
  EXPECT_EQ(r.out, table);
  EXPECT_EQ(platform_.requests().size(), 9u);
  // As JSON, each item written as it was read (two pages: the text is 10 MB a page).
  serve(2);
  r = run({"-o", "json", "user", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  const hv::core::Json printed = hv::core::parse_json(r.out);
  ASSERT_EQ(printed.at("items").size(), 2u);
  EXPECT_EQ(printed.at("items").at(1).size(), 999'996u);
}

TEST_F(ListingE2e, ATemporaryFolderWithNoRoomLeftEndsTheListingWithOneLinePrintingNothing) {
  // 5,000 hosts with a label of 2 KB: 10 MB of cells in the table, more as JSON, well past what
  // a listing keeps in memory. Their temporary file finds no room: on a file system of 1 MiB
  // (ENOSPC; where one can be mounted), or past a file-size limit of 1 MiB (EFBIG).
  platform_.generated_pages("/api/v1/hosts", 5'000, 1'000, [](std::size_t n) {
    std::string item = host(n);
    item.insert(item.find(R"("rack")"), R"("note":")" + std::string(2'000, 'n') + R"(",)");
    return item;
  });
  const std::filesystem::path small = dir_.path() / "small", limited = dir_.path() / "tmp";
  std::filesystem::create_directory(small);
  std::filesystem::create_directory(limited);
  hv::test::TmpfsMount mount(small, 1 << 20);
  const std::string unmounted = mount.mount();
  if (!unmounted.empty()) std::cout << "[ NO TMPFS  ] " << unmounted << "\n";
  for (const bool json_mode : {false, true}) {
    for (const bool file_limit : {false, true}) {
      SCOPED_TRACE(std::string(json_mode ? "json" : "table") + (file_limit ? ", file-size limit" : ", small folder"));
      if (!file_limit && !unmounted.empty()) continue;
      const std::filesystem::path& folder = file_limit ? limited : small;
      hv::test::RunOptions opt = options(dir_.path());
      opt.env["TMPDIR"] = folder.string();
      std::vector<std::string> args = {"hosts"};
      if (json_mode) args.insert(args.begin(), {"-o", "json"});
      // The limit is inherited by the program, as `ulimit -f` passes it on (SIGXFSZ ignored,
      // so the write fails rather than ending the program).
      std::optional<hv::test::FileSizeLimit> no_room;
      if (file_limit) no_room.emplace(1 << 20);
      const RunResult r = hv::test::run_program(args, opt);
      no_room.reset();
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: cannot keep a list in a temporary file in " + folder.string() +
                           ": the folder is full: " + hv::os_error_text(file_limit ? EFBIG : ENOSPC) + "\n");
      // Nothing of it stays behind.
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
  }
  // With room, the same listing is printed whole.
  const RunResult r = run({"-o", "json", "hosts"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(hv::core::parse_json(r.out).at("items").size(), 5'000u);
}

}  // namespace

#include "hv/cmd/output/list_printer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/io.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/test/capture.hpp"

namespace {

using hv::cmd::ColumnSpec;
using hv::cmd::ListSource;
using hv::cmd::ListView;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;
using hv::core::Json;

// Standard output that keeps the text and the size of its largest write.
class MeasuringWriter : public hv::core::Writer {
 public:
  void write_all(std::string_view bytes) override {
    text += bytes;
    largest = std::max(largest, bytes.size());
    ++writes;
  }
  std::string text;
  std::size_t largest = 0;
  std::size_t writes = 0;
};

struct Measured {
  Capture capture{true};
  MeasuringWriter* out;
  Measured() {
    auto writer = std::make_unique<MeasuringWriter>();
    out = writer.get();
    capture.ctx.stdout_ = std::move(writer);
  }
};

// A list of `count` items like a fleet's hosts.
Json host_list(std::size_t count) {
  Json items = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back({{"name", "web-" + std::to_string(i)},
                     {"labels", {{"env", i % 2 ? "prod" : "dev"}, {"rack", i % 7}}},
                     {"last_seen_at", "2024-05-01T10:20:30.5+00:00"},
                     {"load", 0.25 * static_cast<double>(i)}});
  }
  return Json{{"count", count}, {"items", items}, {"next_cursor", nullptr}, {"total", count}};
}

TEST(PrintListJson, IsThePrettyTextOfTheWholeAnswerByteForByte) {
  // Invalid UTF-8 and the controls a terminal would take are written as the writer writes them.
  Json odd = Json::object();
  odd["name"] = std::string("a\x80\xc2\x85\x1b[2J\xe2\x82");
  const std::vector<Json> answers = {
      json(R"({"items": [], "next_cursor": null})"),
      // Members on both sides of "items", and one between it and "next_cursor".
      json(R"({"a": [1, {"b": 2.0}], "items": [{"z": 1, "y": [[]], "x": {}}, 3, "s"], "limit": 2,
               "next_cursor": null, "total": {"n": 1e300}})"),
      Json{{"items", {odd, odd}}},
      // What hands over no item is printed as it is.
      json(R"({"items": {"a": 1}, "next_cursor": "c"})"),
      json(R"([1, 2])"),
      Json(nullptr),
      json(R"({"total": 0})"),
      // Past what a spool keeps in memory: its items come back from its file.
      host_list(20'000),
  };
  for (const Json& answer : answers) {
    Measured m;
    hv::cmd::print_list_json(m.capture.ctx, answer);
    ASSERT_EQ(m.out->text, hv::core::to_pretty_json(answer) + "\n") << answer.dump().substr(0, 200);
    // Written as it is formed, a block at a time; a short answer in one write.
    EXPECT_LE(m.out->largest, std::size_t{1} << 20);
    if (m.out->text.size() < 1000) EXPECT_EQ(m.out->writes, 1u);
  }
}

TEST(PrintJson, ADeepOrLongValueIsWrittenAsItIsFormed) {
  Json deep = "end";
  for (int i = 0; i < 120; ++i) deep = Json::array({deep, Json::object({{"k", i}})});
  Json wide = Json::array();
  for (int i = 0; i < 200; ++i) wide.push_back(deep);
  // A name of C1 controls, each written as an escape of six bytes.
  std::string c1;
  for (int i = 0; i < 3'000'000; ++i) c1 += "\xc2\x85";
  const std::vector<Json> values = {wide, Json{{"name", c1}}};
  for (const Json& value : values) {
    Measured m;
    m.capture.ctx.print_json(value);
    ASSERT_EQ(m.out->text, hv::core::to_pretty_json(value) + "\n");
    EXPECT_GT(m.out->writes, 10u);
    EXPECT_LE(m.out->largest, std::size_t{1} << 20);
  }
}

constexpr std::array<ColumnSpec, 3> kColumns = {{{"NAME", "name"}, {"SEEN", "last_seen_at"}, {"LABELS", "labels"}}};

TEST(PrintList, TheViewsTableAndTheSourcesChanges) {
  const Json answer = host_list(3);
  Capture text;
  hv::cmd::print_list(text.ctx, answer, ListView::of_columns(kColumns));
  EXPECT_EQ(text.text(),
            "NAME   SEEN                  LABELS\n"
            "web-0  2024-05-01T10:20:30Z  env=dev,rack=0\n"
            "web-1  2024-05-01T10:20:30Z  env=prod,rack=1\n"
            "web-2  2024-05-01T10:20:30Z  env=dev,rack=2\n");
  // Items left out and changed in both modes; the rest of the answer changed too.
  const ListSource source = ListSource(answer)
                                .filtered([](const Json& item) { return item.at("name") != "web-1"; })
                                .mapped([](Json item) {
                                  if (item.contains("labels")) item["labels"] = "(redacted)";
                                  item.erase("last_seen_at");
                                  item.erase("load");
                                  return item;
                                });
  Capture rows;
  hv::cmd::print_list(rows.ctx, source,
                      ListView::of_rows({"NAME", "TWICE"}, [](const Json& item) -> std::vector<std::string> {
                        const std::string name = item.at("name").get<std::string>();
                        return {name, name + name};
                      }));
  EXPECT_EQ(rows.text(), "NAME   TWICE\nweb-0  web-0web-0\nweb-2  web-2web-2\n");
  Capture as_json(true);
  hv::cmd::print_list(as_json.ctx, source, ListView::of_columns(kColumns));
  EXPECT_EQ(json(as_json.text()),
            json(R"j({"count": 3, "items": [{"labels": "(redacted)", "name": "web-0"},
                      {"labels": "(redacted)", "name": "web-2"}], "next_cursor": null, "total": 3})j"));
}

// A table asks its source for the members its columns read (a pointer's first name) and prints
// the same rows from items that hold only those; JSON, and a list changed by the printer's own
// functions, ask for whole items.
TEST(PrintList, ATableAsksOnlyForTheMembersItsColumnsRead) {
  const std::string page =
      R"({"items":[{"a/b":"s","facts":{"packages":[1,2,3]},"labels":{"a~/b":{"c":1}},"name":"web-0","x":1},)"
      R"({"labels":{"a~/b":{"c":2}},"name":"web-1","seen_at":"2024-05-01T10:20:30.5+00:00"}],"total":2})";
  std::vector<std::optional<std::vector<std::string>>> asked;
  const ListSource source([&](const ListSource::Item& item, const hv::core::MemberFilter* members) {
    asked.push_back(members != nullptr ? std::optional(members->names()) : std::nullopt);
    Json answer = hv::core::parse_json(page, SIZE_MAX, hv::core::JsonFilter{members, hv::core::FilterAt::ListItems});
    for (const Json& each : answer.at("items")) item(each);
    answer["items"] = Json::array();
    return answer;
  });
  constexpr std::array<ColumnSpec, 5> columns = {
      {{"NAME", "name"}, {"C", "/labels/a~0~1b/c"}, {"SEEN", "seen_at"}, {"KIND", "/kind"}, {"S", "/a~1b"}}};
  const std::string rows =
      "NAME   C  SEEN                  KIND  S\n"
      "web-0  1  -                     -     s\n"
      "web-1  2  2024-05-01T10:20:30Z  -     -\n";
  Capture table;
  hv::cmd::print_list(table.ctx, source, ListView::of_columns(columns));
  EXPECT_EQ(table.text(), rows);
  EXPECT_EQ(hv::cmd::list_table(Json::parse(page), ListView::of_columns(columns)).text(), rows);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"a/b", "kind", "labels", "name", "seen_at"}));

  Capture as_json(true);
  hv::cmd::print_list(as_json.ctx, source, ListView::of_columns(columns));
  EXPECT_EQ(json(as_json.text()), json(page));
  Capture filtered;
  hv::cmd::print_list(filtered.ctx, source.filtered([](const Json& item) { return item.contains("x"); }),
                      ListView::of_columns(columns));
  EXPECT_EQ(filtered.text(), "NAME   C  SEEN  KIND  S\nweb-0  1  -     -     s\n");
  Capture rows_view;
  hv::cmd::print_list(rows_view.ctx, source, ListView::of_rows({"N"}, [](const Json& item) -> std::vector<std::string> {
                        return {std::to_string(item.size())};
                      }));
  EXPECT_EQ(rows_view.text(), "N\n5\n3\n");
  EXPECT_EQ(asked, (std::vector<std::optional<std::vector<std::string>>>{
                       asked[0], std::nullopt, std::nullopt, std::nullopt}));
}

TEST(PrintList, AListThatFailsPartWayPrintsNothing) {
  // Past what a spool keeps in memory before the failure, so that its file is dropped as well.
  const ListSource failing([](const ListSource::Item& item) -> Json {
    const Json host = host_list(1).at("items").at(0);
    for (int i = 0; i < 20'000; ++i) item(host);
    throw hv::Error("page 7 failed");
  });
  for (const bool json_mode : {false, true}) {
    Capture cap(json_mode);
    EXPECT_THROW(hv::cmd::print_list(cap.ctx, failing, ListView::of_columns(kColumns)), hv::Error);
    EXPECT_EQ(cap.text(), "");
  }
}

}  // namespace

// Lists of many pages printed as they are read: every item in order, in a table and as JSON, a
// failed page printing none of them, and no more memory held for more pages.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/file_size_limit.hpp"
#include "hv/test/temp_dir.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::Answer;
using hv::cmd::testing::ApiFixture;
using hv::cmd::testing::Capture;
using hv::cmd::testing::error_text;
using hv::core::Json;

constexpr std::array<ColumnSpec, 3> kColumns = {{{"NAME", "name"}, {"SEEN", "last_seen_at"}, {"LABELS", "labels"}}};

// A host as a fleet's list holds it, about 200 bytes of JSON.
std::string host(std::size_t n) {
  return R"({"name":"web-)" + std::to_string(n) + R"(","kind":"linux","owner":"ops","last_seen_at":)"
         R"("2024-05-01T10:20:30.123456+00:00","labels":{"env":"prod","rack":")" +
         std::to_string(n % 40) + R"("},"agents":[{"kind":"telegraf","version":"1.30.0"}]})";
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(Listing, EveryItemOfManyPagesIsPrintedInOrder) {
  const std::size_t count = 20'000;
  ApiFixture fx;
  // 41 pages of 500, the last one short.
  fx.platform.generated_pages("/api/v1/hosts", count + 250, 500, host);
  const auto client = fx.client();

  Capture table;
  print_list(table.ctx, all_pages(*client, "/api/v1/hosts"), ListView::of_columns(kColumns));
  const std::vector<std::string> lines = lines_of(table.text());
  ASSERT_EQ(lines.size(), count + 251);
  EXPECT_EQ(lines[0], "NAME       SEEN                  LABELS");
  for (std::size_t n = 0; n < count + 250; ++n) {
    const std::string name = "web-" + std::to_string(n);
    ASSERT_EQ(lines[n + 1].substr(0, name.size() + 1), name + " ") << n;
  }
  EXPECT_EQ(lines.back(), "web-20249  2024-05-01T10:20:30Z  env=prod,rack=9");

  Capture json(true);
  print_list(json.ctx, all_pages(*client, "/api/v1/hosts"), ListView::of_columns(kColumns));
  const Json printed = hv::core::parse_json(json.text());
  ASSERT_EQ(printed.at("items").size(), count + 250);
  for (std::size_t n = 0; n < count + 250; ++n) {
    ASSERT_EQ(printed.at("items").at(n), hv::core::parse_json(host(n))) << n;
  }
  EXPECT_EQ(printed.at("next_cursor"), nullptr);
  // As the answer would be printed whole.
  EXPECT_EQ(json.text(), hv::core::to_pretty_json(printed) + "\n");
  EXPECT_EQ(fx.platform.requests().size(), 2 * 41u);
}

TEST(Listing, AFailedPagePrintsNoItem) {
  ApiFixture fx;
  fx.platform.generated_pages("/api/v1/hosts", 25'000, 500, host, 40);
  const auto client = fx.client();
  for (const bool json_mode : {false, true}) {
    Capture cap(json_mode);
    EXPECT_EQ(error_text([&] { print_list(cap.ctx, all_pages(*client, "/api/v1/hosts"), ListView::of_columns(kColumns)); }),
              "500 page 40 failed");
    EXPECT_EQ(cap.text(), "");
  }
  EXPECT_EQ(fx.platform.requests().size(), 2 * 40u);
}

// The heap in use now, large blocks (mapped on their own) included.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Pages of `per_page` hosts with a note of `note` bytes, made in the test's own thread as each is
// asked for, `pages` of them; the heap in use is noted as each request comes, before its page
// is made.
class PagesMadeOnRequest : public ApiTransport {
 public:
  PagesMadeOnRequest(std::size_t pages, std::size_t per_page, std::size_t note)
      : pages_(pages), per_page_(per_page), note_(note) {}
  std::optional<std::string> server() const override { return "http://pages.test"; }
  ApiResponse send(const ApiRequest&) override {
    heaps.push_back(heap_in_use());
    const std::size_t page = heaps.size();
    std::string body = R"({"items":[)";
    for (std::size_t n = 0; n < per_page_; ++n) {
      if (n != 0) body += ',';
      body += R"({"name":"web-)" + std::to_string(n) + R"(","note":")" + std::string(note_, 'a') + R"("})";
    }
    body += R"(],"next_cursor":)" + (page < pages_ ? "\"p" + std::to_string(page + 1) + "\"" : std::string("null")) + "}";
    return ApiResponse{200, {{"content-type", "application/json"}}, std::move(body), false, std::nullopt};
  }
  std::vector<std::size_t> heaps;

 private:
  std::size_t pages_, per_page_, note_;
};

TEST(Listing, APagesItemsAreFreedBeforeTheNextPageIsAskedFor) {
  // Eight pages of 100 hosts of 40 KB: each page's items take 4 MB once read.
  auto transport = std::make_shared<PagesMadeOnRequest>(8, 100, 40'000);
  const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
  std::size_t seen = 0;
  const Json rest = all_pages(client, "/api/v1/hosts").read([&](const Json&) { ++seen; });
  EXPECT_EQ(seen, 800u);
  EXPECT_EQ(rest.at("next_cursor"), nullptr);
  ASSERT_EQ(transport->heaps.size(), 8u);
  // As each later page is asked for, the heap holds no more than when the first one was.
  for (std::size_t page = 1; page < transport->heaps.size(); ++page) {
    const std::size_t first = transport->heaps.front(), now = transport->heaps[page];
    EXPECT_LT(now - std::min(now, first), std::size_t{1} << 20) << "page " << page + 1 << ": " << first << " then " << now;
  }
}

TEST(Listing, AFleetOfLargeRecordsListsWhole) {
  // 60,000 hosts of 40 KB (their facts and labels): 2.4 GB of answers in 60 pages. Nothing
  // counts the bytes of all pages: the list is read whole, with the memory of one page.
  auto transport = std::make_shared<PagesMadeOnRequest>(60, 1'000, 40'000);
  const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
  Capture table;
  constexpr std::array<ColumnSpec, 1> kNames = {{{"NAME", "name"}}};
  print_list(table.ctx, all_pages(client, "/api/v1/hosts"), ListView::of_columns(kNames));
  const std::vector<std::string> lines = lines_of(table.text());
  ASSERT_EQ(lines.size(), 60'001u);
  EXPECT_EQ(lines[1], "web-0");
  EXPECT_EQ(lines.back(), "web-999");
  ASSERT_EQ(transport->heaps.size(), 60u);
  const std::size_t first = transport->heaps.front(), most = *std::max_element(transport->heaps.begin(), transport->heaps.end());
  EXPECT_LT(most - first, std::size_t{16} << 20) << first << " then " << most;
}

TEST(Listing, ATemporaryFolderWithNoRoomLeftEndsTheListPrintingNothing) {
  // Eight pages of 100 hosts of 40 KB: what the table keeps (their notes) and the JSON text
  // pass the spool's memory, and its file may not pass 1 MiB here.
  hv::test::TempDir dir;
  const hv::test::TmpdirAt tmp(dir.path());
  constexpr std::array<ColumnSpec, 2> kNoted = {{{"NAME", "name"}, {"NOTE", "note"}}};
  for (const bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode);
    auto transport = std::make_shared<PagesMadeOnRequest>(8, 100, 40'000);
    const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
    Capture cap(json_mode);
    const hv::test::FileSizeLimit no_room(1 << 20);
    EXPECT_EQ(error_text([&] { print_list(cap.ctx, all_pages(client, "/api/v1/hosts"), ListView::of_columns(kNoted)); }),
              "cannot keep a list in a temporary file in " + dir.path().string() +
                  ": the folder is full: File too large (os error 27)");
    EXPECT_EQ(cap.text(), "");
  }
}

TEST(Listing, AListSentAsOneAnswerHoldsTheItemItReadsNotTheAnswer) {
  // One answer of 1,000 items of 40 KB: 40 MB of text, kept in a temporary file as it arrives.
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/placements",
                 Answer::repeated_json(R"({"items":[)", R"({"name":"p","note":")" + std::string(40'000, 'n') + R"("},)",
                                       999, R"({"name":"last"}],"total":1000})"));
  const auto client = fx.client();
  const std::size_t before = heap_in_use();
  std::size_t seen = 0, most = 0;
  const Json rest = one_answer_list(*client, "/api/v1/placements").read([&](const Json&) {
    ++seen;
    most = std::max(most, heap_in_use());
  });
  EXPECT_EQ(seen, 1'000u);
  EXPECT_EQ(rest, hv::core::parse_json(R"({"items":[],"total":1000})"));
  EXPECT_LT(most - std::min(most, before), std::size_t{16} << 20) << "before " << before << ", most " << most;

  // A temporary folder with no room for it ends the list, printing nothing.
  hv::test::TempDir dir;
  const hv::test::TmpdirAt tmp(dir.path());
  for (const bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode);
    Capture cap(json_mode);
    const hv::test::FileSizeLimit no_room(1 << 20);
    EXPECT_EQ(error_text([&] {
                print_list(cap.ctx, one_answer_list(*client, "/api/v1/placements"), ListView::of_columns(kColumns));
              }),
              "cannot keep a list in a temporary file in " + dir.path().string() +
                  ": the folder is full: File too large (os error 27)");
    EXPECT_EQ(cap.text(), "");
  }
}

TEST(Listing, MorePagesHoldNoMoreMemory) {
  // 100 pages of 500 hosts with a long note: about 35 MB of answers, whose rows take 20 MB and
  // whose JSON text 40 MB.
  ApiFixture fx;
  fx.platform.generated_pages("/api/v1/hosts", 50'000, 500, [](std::size_t n) {
    std::string item = host(n);
    item.insert(1, R"("note":")" + std::string(400, static_cast<char>('a' + n % 26)) + R"(",)");
    return item;
  });
  const auto client = fx.client();
  constexpr std::array<ColumnSpec, 2> kNoted = {{{"NAME", "name"}, {"NOTE", "note"}}};
  for (const bool json_mode : {false, true}) {
    SCOPED_TRACE(json_mode);
    Capture cap(json_mode);
    // The heap once the list is under way (page 10), and the most it takes from there on.
    std::size_t seen = 0, early = 0, most = 0;
    const ListSource measured = all_pages(*client, "/api/v1/hosts").filtered([&](const Json&) {
      if (seen++ % 500 == 0) {
        const std::size_t now = heap_in_use();
        if (seen < 10 * 500) early = now;
        most = std::max(most, now);
      }
      return true;
    });
    print_list(cap.ctx, measured, ListView::of_columns(kNoted));
    EXPECT_EQ(seen, 50'000u);
    EXPECT_LT(most - std::min(most, early), std::size_t{16} << 20) << "early " << early << ", most " << most;
  }
}

}  // namespace
}  // namespace hv::cmd

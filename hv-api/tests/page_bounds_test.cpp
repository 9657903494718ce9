// A page, not an item, is bounded: a page past its JSON values or bytes is asked again with
// fewer items at the same cursor, the list is read whole, and only one item alone past the
// bounds is refused, named by its place.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/api/paging.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/output/list_printer.hpp"
#include "hv/core/runtime.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::Capture;
using hv::cmd::testing::error_text;
using hv::core::Json;

// A list endpoint as a platform serves it: `limit` items a page from where the "cursor" points
// ("at-N": the first item; "page-P" when pages are numbered: page P at the request's own limit;
// the first page without one), `default_page` of them when the request names no limit or, for a
// platform that ignores it, always. Each request is logged as "{limit}@{first item}" ("-" for no
// limit). An answer past the request's byte bound fails as the HTTP transport's does, and one
// that `slow` says takes too long runs out of time half way, what arrived of it in the request's
// body sink.
class ListTransport : public ApiTransport {
 public:
  explicit ListTransport(std::vector<std::string> items) : items_(std::move(items)) {}
  std::optional<std::string> server() const override { return "http://list.test"; }

  ApiResponse send(const ApiRequest& request) override {
    std::optional<std::size_t> limit;
    std::size_t first = 0, page = 1;
    const std::size_t mark = request.path.find('?');
    for (std::size_t at = mark; at != std::string::npos && at < request.path.size();) {
      const std::size_t end = std::min(request.path.find('&', at + 1), request.path.size());
      const std::string pair = request.path.substr(at + 1, end - at - 1);
      if (pair.starts_with("limit=")) limit = std::stoul(pair.substr(6));
      if (pair.starts_with("cursor=at-")) first = std::stoul(pair.substr(10));
      if (pair.starts_with("cursor=page-")) page = std::stoul(pair.substr(12));
      at = end;
    }
    const std::size_t count = limit && !ignores_limit ? *limit : default_page;
    if (numbered) first = std::min(items_.size(), (page - 1) * count);
    asked.push_back((limit ? std::to_string(*limit) : std::string("-")) + "@" + std::to_string(first));
    const std::size_t last = std::min(items_.size(), first + count);
    std::string body = R"({"items":[)";
    for (std::size_t n = first; n < last; ++n) body += (n == first ? "" : ",") + items_[n];
    const std::string next = numbered ? "\"page-" + std::to_string(page + 1) + "\"" : "\"at-" + std::to_string(last) + "\"";
    body += R"(],"next_cursor":)" + (last < items_.size() ? next : "null") + "}";
    const auto arrived = [&](std::size_t bytes) {
      if (request.body_sink != nullptr) request.body_sink->write(std::string_view(body).substr(0, bytes));
    };
    if (request.max_body_bytes && body.size() > *request.max_body_bytes) {
      arrived(*request.max_body_bytes);
      throw hv::with_context("GET http://list.test" + request.path, AnswerTooLarge(*request.max_body_bytes));
    }
    if (slow && slow(last - first, body.size())) {
      arrived(body.size() / 2);
      throw hv::with_context("GET http://list.test" + request.path,
                             AnswerTimedOut("Timeout was reached", "GET http://list.test" + request.path));
    }
    if (request.body_sink != nullptr) {
      arrived(body.size());
      body.clear();
    }
    return ApiResponse{200, {{"content-type", "application/json"}}, std::move(body), false, std::nullopt};
  }

  std::vector<std::string> asked;
  std::size_t default_page = 1000;
  bool ignores_limit = false;
  bool numbered = false;
  // Whether a page of so many items and bytes runs out of time.
  std::function<bool(std::size_t items, std::size_t bytes)> slow;

 private:
  std::vector<std::string> items_;
};

// An item of `values` JSON values: {"id":n,"v":[0,...]}.
std::string valued(std::size_t n, std::size_t values) {
  std::string item = R"({"id":)" + std::to_string(n) + R"(,"v":[)";
  for (std::size_t i = 0; i + 3 < values; ++i) item += i == 0 ? "0" : ",0";
  return item + "]}";
}
// An item of about `bytes` bytes of JSON: {"id":n,"s":"xx..."}.
std::string sized(std::size_t n, std::size_t bytes) {
  return R"({"id":)" + std::to_string(n) + R"(,"s":")" + std::string(bytes - 20, 'x') + R"("})";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The ids of a list's items, in the order read.
std::vector<std::size_t> ids_of(const ListSource& list) {
  std::vector<std::size_t> ids;
  list.read([&](const Json& item) { ids.push_back(item.at("id").get<std::size_t>()); });
  return ids;
}

TEST(PagesPastTheirBounds, AreAskedAgainSmallerAtTheSameCursorAndTheListIsReadWhole) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    PageLimits limits;
    bool following_cursors;
    std::string asked;
  };
  std::vector<std::string> many_values, many_bytes, one_valued, one_sized;
  for (std::size_t n = 0; n < 10; ++n) {
    many_values.push_back(valued(n, 20));
    many_bytes.push_back(sized(n, 300));
  }
  // Light items of 3 values and 15 to 18 bytes; the 1,001st fits a page alone, not with another.
  for (std::size_t n = 0; n < 2'500; ++n) {
    one_valued.push_back(n == 1'000 ? valued(n, 3'095) : valued(n, 3));
    one_sized.push_back(n == 1'000 ? sized(n, 24'960) : valued(n, 3));
  }
  const std::vector<Case> cases = {
      // Each page of 20-value items fits three of them in 100 values, and the next pages ask for
      // what the last one measured.
      {"items of many values", many_values, {.page_values = 100}, false,
       "1000@0 4@0 4@4 4@8"},
      {"items of many bytes", many_bytes, {.page_bytes = 1'000}, false,
       "1000@0 3@0 3@3 3@6 3@9"},
      // One large item is asked alone at once, and no more than the rest of its page after it;
      // then full pages again.
      {"one item of many values", one_valued, {.page_values = 3'100}, false,
       "1000@0 1000@1000 1@1000 999@1001 1000@2000"},
      {"one item of many bytes", one_sized, {.page_bytes = 25'000}, false,
       "1000@0 1000@1000 1@1000 999@1001 1000@2000"},
      // A list asked without a page size names one once a page was refused, so the platform's
      // own page is not read and refused again.
      {"asked without a page size", one_valued, {.page_values = 3'100}, true,
       "-@0 -@1000 1@1000 999@1001 1000@2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<ListTransport>(c.items);
    const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
    const std::string path = "/api/v1/hosts";
    const ListSource list = c.following_cursors ? following_cursors(client, path, c.limits)
                                                : all_pages(client, path, c.limits);
    std::vector<std::size_t> expected(c.items.size());
    for (std::size_t n = 0; n < expected.size(); ++n) expected[n] = n;
    EXPECT_EQ(ids_of(list), expected);
    EXPECT_EQ(joined(transport->asked), c.asked);
  }
}

TEST(PagesPastTheirBounds, OnlyAnItemAlonePastThemIsRefusedNamedByItsPlace) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    PageLimits limits;
    std::string error;
  };
  const std::string values = "the platform answered 200 with JSON this client does not read: more than 50 JSON values";
  const std::vector<Case> cases = {
      {"the first item, of many values", {valued(0, 60), valued(1, 3)}, {.page_values = 50},
       "the page of item 1 of /api/v1/hosts, asked alone (limit=1), is past what one page may hold: " + values +
           " at line 1 column 114"},
      {"a later item, of many bytes", {sized(0, 30), sized(1, 30), sized(2, 900)}, {.page_bytes = 500},
       "the page of item 3 of /api/v1/hosts, asked alone (limit=1 at cursor \"at-2\"), is past what one page may "
       "hold: GET http://list.test/api/v1/hosts?limit=1&cursor=at-2: the answer is larger than 500 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<ListTransport>(c.items);
    const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
    for (const bool json_mode : {false, true}) {
      Capture cap(json_mode);
      EXPECT_EQ(error_text([&] {
                  print_list(cap.ctx, all_pages(client, "/api/v1/hosts", c.limits), ListView::of_columns({}));
                }),
                c.error);
      // The items read before it are not printed either.
      EXPECT_EQ(cap.text(), "");
    }
  }
}

// The ids 0 to count - 1.
std::vector<std::size_t> in_order(std::size_t count) {
  std::vector<std::size_t> ids(count);
  for (std::size_t n = 0; n < count; ++n) ids[n] = n;
  return ids;
}

TEST(PagesPastTheirBounds, AListPrintsEachItemOnceWhateverItsCursorMeans) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    PageLimits limits;
    std::string offset_asked;    // a cursor that names the next item
    std::string numbered_asked;  // a cursor that numbers pages at the request's limit
    bool numbered_lists;         // or fails, printing nothing
  };
  std::vector<std::string> light, first_large, later_large, all_large, first_heavy;
  for (std::size_t n = 0; n < 2'500; ++n) {
    light.push_back(valued(n, 3));
    first_heavy.push_back(valued(n, n < 100 ? 30 : 3));
    first_large.push_back(n == 300 ? valued(n, 3'095) : valued(n, 3));
    later_large.push_back(n == 1'200 ? valued(n, 3'095) : valued(n, 3));
  }
  for (std::size_t n = 0; n < 10; ++n) all_large.push_back(valued(n, 20));
  const std::vector<Case> cases = {
      {"no page past its bounds", light, {.page_values = 3'100}, "1000@0 1000@1000 1000@2000",
       "1000@0 1000@1000 1000@2000", true},
      // Once the first page shrank, a page-numbered list keeps its size, and the page that holds
      // the large item cannot be asked smaller.
      {"a large item on the first page", first_large, {.page_values = 3'100},
       "1000@0 300@0 300@300 1@300 299@301 1000@600 1000@1600", "1000@0 300@0 300@300 1@1", false},
      {"a large item on a later page", later_large, {.page_values = 3'100},
       "1000@0 1000@1000 200@1000 1@1200 799@1201 1000@2000", "1000@0 1000@1000 200@200", false},
      // The first page shrank for its heavier items, and the pages after it may be larger again:
      // a larger page is first asked at the cursor just read. With page numbers it begins
      // elsewhere, so the list goes on from where it was in pages of the size it had.
      {"heavier items on the first page", first_heavy, {.page_values = 5'000},
       "1000@0 500@0 500@500 1000@500 1000@1500", "1000@0 500@0 500@500 1000@1000 500@1000 500@1500 500@2000", true},
      {"every page past its bounds", all_large, {.page_values = 100}, "1000@0 4@0 4@4 4@8", "1000@0 4@0 4@4 4@8",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool numbered : {false, true}) {
      SCOPED_TRACE(numbered ? "page numbers" : "item offsets");
      auto transport = std::make_shared<ListTransport>(c.items);
      transport->numbered = numbered;
      const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
      Capture cap(true);
      const std::string error = error_text([&] { print_list_json(cap.ctx, all_pages(client, "/api/v1/hosts", c.limits)); });
      EXPECT_EQ(joined(transport->asked), numbered ? c.numbered_asked : c.offset_asked);
      if (!numbered || c.numbered_lists) {
        ASSERT_EQ(error, "(no error)");
        std::vector<std::size_t> ids;
        const Json printed = hv::core::parse_json(cap.text());
        for (const Json& each : printed.at("items")) ids.push_back(each.at("id").get<std::size_t>());
        EXPECT_EQ(ids, in_order(c.items.size()));
      } else {
        EXPECT_TRUE(error.starts_with("/api/v1/hosts: the platform's cursor does not follow \"limit\": the page at "
                                      "cursor \"page-"))
            << error;
        EXPECT_EQ(cap.text(), "");
      }
    }
  }
}

// A table's list builds of each item only the members its columns read and those that name it;
// an item named by neither "id" nor "name" is named by what is kept, on a refused page as on the
// pages asked again, so the list still checks that the cursor followed.
TEST(PagesPastTheirBounds, ATableListingBuildsOnlyTheMembersItPrints) {
  const hv::core::MemberFilter n_only({"n"});
  // Items named by their "id" (kept, though not asked for) or by nothing but what is kept.
  for (const std::string name : {"id", "n"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> items;
    for (std::size_t n = 0; n < 2'500; ++n) {
      // Three values, or 3,095 for the large one.
      std::string zeros;
      for (std::size_t i = 0; n == 1'200 && i < 3'092; ++i) zeros += i == 0 ? "0" : ",0";
      items.push_back(R"({")" + name + R"(":)" + std::to_string(n) + R"(,"v":[)" + zeros + "]}");
    }
    for (const bool numbered : {false, true}) {
      SCOPED_TRACE(numbered ? "page numbers" : "item offsets");
      auto transport = std::make_shared<ListTransport>(items);
      transport->numbered = numbered;
      const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
      std::vector<Json> handed;
      const std::string error = error_text([&] {
        all_pages(client, "/api/v1/hosts", {.page_values = 3'100}).read([&](const Json& item) { handed.push_back(item); },
                                                                          &n_only);
      });
      if (numbered) {
        EXPECT_TRUE(error.starts_with("/api/v1/hosts: the platform's cursor does not follow \"limit\"")) << error;
        continue;
      }
      ASSERT_EQ(error, "(no error)");
      EXPECT_EQ(joined(transport->asked), "1000@0 1000@1000 200@1000 1@1200 799@1201 1000@2000");
      ASSERT_EQ(handed.size(), items.size());
      for (std::size_t n = 0; n < handed.size(); ++n) ASSERT_EQ(handed[n], Json({{name, n}})) << n;
    }
  }
  // Those that name an item are kept with the members asked for; whole items without a filter.
  std::vector<std::string> named = {R"({"id":"h-1","name":"web-1","v":[1],"kind":"linux"})"};
  auto transport = std::make_shared<ListTransport>(named);
  const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
  const hv::core::MemberFilter kind({"kind"});
  for (const ListSource& list : {all_pages(client, "/api/v1/hosts"), one_answer_list(client, "/api/v1/placements")}) {
    std::vector<Json> kept, whole;
    list.read([&](const Json& item) { kept.push_back(item); }, &kind);
    list.read([&](const Json& item) { whole.push_back(item); });
    EXPECT_EQ(whole, std::vector<Json>{Json::parse(named[0])});
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at(0).at("kind"), "linux");
    EXPECT_FALSE(kept.at(0).contains("v"));
  }
}

TEST(PagesPastTheirBounds, APlatformThatIgnoresLimitIsToldSo) {
  std::vector<std::string> items;
  for (std::size_t n = 0; n < 30; ++n) items.push_back(valued(n, 3));
  auto transport = std::make_shared<ListTransport>(items);
  transport->ignores_limit = true;
  const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
  EXPECT_EQ(error_text([&] { ids_of(all_pages(client, "/api/v1/users?q=a", {.page_values = 50})); }),
            "/api/v1/users?q=a: the platform answered more than 16 items to limit=16: it does not follow \"limit\", so "
            "a page past what one page may hold cannot be asked smaller: the platform answered 200 with JSON this "
            "client does not read: more than 50 JSON values at line 1 column 273");
  EXPECT_EQ(joined(transport->asked), "1000@0 16@0");
}

TEST(PagesPastTheirBounds, APageThatRunsOutOfTimeIsAskedSmaller) {
  std::vector<std::string> items;
  for (std::size_t n = 0; n < 1'000; ++n) items.push_back(sized(n, 100));
  auto transport = std::make_shared<ListTransport>(items);
  // More than 300 items do not arrive in time.
  transport->slow = [](std::size_t count, std::size_t) { return count > 300; };
  auto sleeper = std::make_shared<hv::core::FakeSleeper>();
  const ApiClient client(transport, sleeper);
  EXPECT_EQ(ids_of(all_pages(client, "/api/v1/hosts")), in_order(items.size()));
  // Half of each refused page arrived: no page asks for more than arrived in time.
  EXPECT_EQ(joined(transport->asked), "1000@0 500@0 250@0 250@250 250@500 250@750");
  // Never asked again as it was, nor waited for.
  EXPECT_TRUE(sleeper->sleeps().empty());
  // One item alone out of time: refused by its place, with what happened.
  transport->asked.clear();
  transport->slow = [](std::size_t count, std::size_t) { return count > 0; };
  EXPECT_EQ(error_text([&] { ids_of(all_pages(client, "/api/v1/hosts")); }),
            "the page of item 1 of /api/v1/hosts, asked alone (limit=1), is past what one page may hold: GET "
            "http://list.test/api/v1/hosts?limit=1: Timeout was reached");
}

TEST(PagesPastTheirBounds, ThePageCountStillEndsAListOfSmallPages) {
  // Items that fit one a page: the list stops at its number of pages read.
  std::vector<std::string> items;
  for (std::size_t n = 0; n < 100; ++n) items.push_back(valued(n, 40));
  auto transport = std::make_shared<ListTransport>(items);
  const ApiClient client(transport, std::make_shared<hv::core::FakeSleeper>());
  EXPECT_EQ(error_text<PageLimitError>([&] { ids_of(all_pages(client, "/api/v1/hosts", {.pages = 5, .page_values = 60})); }),
            "the platform kept sending pages of /api/v1/hosts past 5 pages; narrow the list (for example with "
            "--selector)");
  EXPECT_EQ(joined(transport->asked), "1000@0 1@0 1@1 1@2 1@3 1@4");
}

TEST(PageItems, TheNextPageAsksForWhatTheLastOnesItemsMeasure) {
  const PageLimits limits{.page_values = 1'000'000, .page_bytes = 64 << 20};
  struct Case {
    std::size_t items, values, bytes, next;
  };
  const std::vector<Case> cases = {
      {1'000, 20'000, 500'000, 1'000},         // ordinary items: a full page
      {1'000, 1'000'000, 500'000, 1'000},      // a full page that just fits
      {500, 916'500, 20'000'000, 409},         // 1,833 values an item: three quarters of the values
      {200, 2'000, 40'000'000, 251},           // 200 KB an item: three quarters of the bytes
      {1, 900'000, 1'000, 1},                  // one item near the bound: at least one
      {3, 7, 30, 1'000},                       // a few light items
      {0, 3, 30, 1'000},                       // a page without items
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_items(c.items, c.values, c.bytes, limits), c.next) << c.items << " " << c.values << " " << c.bytes;
  }
}

}  // namespace
}  // namespace hv::cmd

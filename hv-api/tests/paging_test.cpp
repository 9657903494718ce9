/*
 * Checks how lists and operations of the platform's API are read, against a platform double that
 * serves scripted answers and logs the requests it gets. A test scripts answers on a fixture, runs
 * a reader through the fixture's client, and compares the JSON gathered or the error text, often
 * with the logged requests as well. Lists are read in two ways: page by page along cursors, or as
 * one answer whose items are taken one at a time. The waits for operations use a second fixture,
 * which adds a command context with captured standard error. A fixture's log grows until it is
 * cleared, so a count taken after a second script in one test needs clear_log() first.
 */
#include "hv/cmd/api/paging.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "hv/core/byte_sink.hpp"

#include "hv/test/api_fixture.hpp"
#include "hv/cmd/context.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

using hv::core::AgentKind;
using hv::core::Json;
using testing::Answer;
using testing::ApiFixture;

// Every item of the list at `path` with the rest of its answer, as a printer reads it.
Json gathered_all(const ApiClient& client, std::string_view path, const PageLimits& limits = {}) {
  return gathered(all_pages(client, path, limits));
}
// The same for a list whose first request is the path as it stands, with no limit added; the tests
// below see only the cursor added to the later ones.
Json gathered_cursors(const ApiClient& client, std::string_view path, const PageLimits& limits = {}) {
  return gathered(following_cursors(client, path, limits));
}

// Path and query of each logged request in the order of the log, so comparing the result checks
// the number and order of the requests as well as their text.
std::vector<std::string> targets(const hv::test::PlatformDouble& platform) {
  std::vector<std::string> out;
  for (const auto& r : platform.requests()) out.push_back(r.target);
  return out;
}

TEST(ListAllPages, GathersEveryPageKeepingTheLastPagesMembers) {
  ApiFixture fx;
  fx.platform.pages("/api/v1/hosts?selector=a", {Json{{{"n", 1}}, {{"n", 2}}}, Json{{{"n", 3}}}},
                    Json{{"total", 3}});
  const Json all = gathered_all(*fx.client(), "/api/v1/hosts?selector=a");
  EXPECT_EQ(all, Json({{"items", {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}}, {"next_cursor", nullptr}, {"total", 3}}));
  // The path has a query already, so limit and cursor are joined to it with "&". Both requests
  // name the same limit, and the selector stays on the second page; without it the rest of an
  // unfiltered list would be gathered.
  EXPECT_EQ(targets(fx.platform), (std::vector<std::string>{"/api/v1/hosts?selector=a&limit=1000",
                                                            "/api/v1/hosts?selector=a&limit=1000&cursor=page-2"}));
}

TEST(ListAllPages, EncodesTheCursor) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/hosts?limit=1000", Answer::json({{"items", {1}}, {"next_cursor", "a b/c+."}}));
  // The cursor's space, slash and plus arrive percent-encoded, as a bare "+" in a query may be
  // read as a space. This page's next_cursor is the number 7: a cursor that is no string ends the
  // list, and no third request is scripted.
  fx.platform.on("GET", "/api/v1/hosts?limit=1000&cursor=a%20b%2Fc%2B.",
                 Answer::json({{"items", {2}}, {"next_cursor", 7}}));
  EXPECT_EQ(gathered_all(*fx.client(), "/api/v1/hosts").at("items"), Json({1, 2}));
}

TEST(GetFollowingCursors, OnePageUnchangedMorePagesGathered) {
  ApiFixture fx;
  // One page: the answer as it is, asked without a page size.
  fx.platform.on("GET", "/api/v1/pins", Answer::json({{"items", {1}}, {"total", 1}}));
  // The answer names no next_cursor and none is added to the result, whereas a list read with
  // gathered_all ends with a null one even if the answer had none.
  EXPECT_EQ(gathered_cursors(*fx.client(), "/api/v1/pins"), Json({{"items", {1}}, {"total", 1}}));
  EXPECT_EQ(targets(fx.platform), (std::vector<std::string>{"/api/v1/pins"}));

  // A next cursor: every page, the query kept, the cursor encoded.
  fx.platform.clear_log();
  fx.platform.on("GET", "/api/v1/secrets?owner=ops", Answer::json({{"items", {1}}, {"next_cursor", "c 1"}}));
  fx.platform.on("GET", "/api/v1/secrets?owner=ops&cursor=c%201",
                 Answer::json({{"items", {2}}, {"next_cursor", nullptr}, {"total", 2}}));
  EXPECT_EQ(gathered_cursors(*fx.client(), "/api/v1/secrets?owner=ops"),
            Json({{"items", {1, 2}}, {"next_cursor", nullptr}, {"total", 2}}));
  EXPECT_EQ(targets(fx.platform),
            (std::vector<std::string>{"/api/v1/secrets?owner=ops", "/api/v1/secrets?owner=ops&cursor=c%201"}));

  // The second page hands back the cursor it was asked with. Following it would ask for the same
  // page without end, so the list fails and the items read so far are not returned.
  fx.platform.on("GET", "/api/v1/releases", Answer::json({{"items", {1}}, {"next_cursor", "x"}}));
  fx.platform.on("GET", "/api/v1/releases?cursor=x", Answer::json({{"items", {2}}, {"next_cursor", "x"}}));
  EXPECT_EQ(error_text([&] { gathered_cursors(*fx.client(), "/api/v1/releases"); }),
            "/api/v1/releases: the server repeated the cursor \"x\"");
}

// A page without an items array counts as a page of no items, not as a fault: its other members
// are still kept when it is the last page, as "total" is in the first case. Without a next cursor
// such a page ends the list, and the result still has an items array and a null next_cursor.
TEST(ListAllPages, PagesWithoutItemsAddNothing) {
  const std::string first = "/api/v1/hosts?limit=1000";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Answer>> script;
    Json all;
  };
  const std::vector<Case> cases = {
      {"last page without items",
       {{first, Answer::json({{"items", {1}}, {"next_cursor", "c"}})},
        {first + "&cursor=c", Answer::json({{"next_cursor", nullptr}, {"total", 1}})}},
       Json{{"items", {1}}, {"next_cursor", nullptr}, {"total", 1}}},
      {"items not an array", {{first, Answer::json({{"items", {{"a", 1}}}})}},
       Json{{"items", Json::array()}, {"next_cursor", nullptr}}},
      {"an array for a page", {{first, Answer::json(Json::array({1}))}},
       Json{{"items", Json::array()}, {"next_cursor", nullptr}}},
      {"an empty answer", {{first, Answer::empty(200)}}, Json{{"items", Json::array()}, {"next_cursor", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture for each case, since the cases script different answers for the same target.
    ApiFixture fx;
    for (const auto& [target, answer] : c.script) fx.platform.on("GET", target, answer);
    EXPECT_EQ(gathered_all(*fx.client(), "/api/v1/hosts"), c.all);
  }
}

TEST(ListAllPages, RefusesPagesThatAreNoListAndRepeatedCursors) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Answer>> script;
    std::string error;
  };
  const std::string first = "/api/v1/hosts?limit=1000";
  // A cursor of 5,000 characters, a line feed among them: quoted in its first 200, on one line.
  const std::string long_cursor = std::string(150, 'c') + "\n" + std::string(4'849, 'd');
  // The long cursor is cut by its own characters, before escaping: 150 "c", the line feed and 49
  // "d" make 200, though the line feed is then written as two characters. The ellipsis after the
  // closing quote marks the cut. An error on a later page fails the whole list, with no partial
  // result.
  const std::vector<Case> cases = {
      {"a proxy's page", {{first, Answer::html("<html>busy</html>", 200)}},
       "the platform answered 200 with text/html (17 bytes), not JSON"},
      {"same cursor again",
       {{first, Answer::json({{"items", {1}}, {"next_cursor", "c"}})},
        {first + "&cursor=c", Answer::json({{"items", {2}}, {"next_cursor", "c"}})}},
       "/api/v1/hosts: the server repeated the cursor \"c\""},
      {"a long cursor again",
       {{first, Answer::json({{"items", {1}}, {"next_cursor", long_cursor}})},
        {first + "&cursor=" + encode_path_segment(long_cursor),
         Answer::json({{"items", {2}}, {"next_cursor", long_cursor}})}},
       "/api/v1/hosts: the server repeated the cursor \"" + std::string(150, 'c') + "\\n" + std::string(49, 'd') +
           "\"\u2026"},
      {"error on the second page",
       {{first, Answer::json({{"items", {1}}, {"next_cursor", "c"}})},
        {first + "&cursor=c", Answer::problem(500, "Internal", "broken")}},
       "500 broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiFixture fx;
    for (const auto& [target, answer] : c.script) fx.platform.on("GET", target, answer);
    EXPECT_EQ(error_text([&] { gathered_all(*fx.client(), "/api/v1/hosts"); }), c.error);
  }
}

TEST(ListAllPages, StopsAPlatformThatKeepsSendingPagesAtItsPageBound) {
  // Small pages or large ones, the list ends at its number of pages, with its message.
  for (const std::size_t items_per_page : {std::size_t{1}, std::size_t{50'000}}) {
    SCOPED_TRACE(items_per_page);
    ApiFixture fx;
    fx.platform.endless_pages("/api/v1/hosts", items_per_page);
    // A typed error, which callers can tell from others.
    EXPECT_EQ(error_text<PageLimitError>(
                  [&] { gathered_all(*fx.client(), "/api/v1/hosts?kind=x", PageLimits{.pages = 11}); }),
              "the platform kept sending pages of /api/v1/hosts?kind=x past 11 pages; narrow the list (for example "
              "with --selector)");
    // The eleventh page still names a next one, and the list fails without making a twelfth
    // request.
    EXPECT_EQ(fx.platform.requests().size(), 11u);
  }
  // Within the limit, and the lists asked without a page size keep it as well.
  ApiFixture fx;
  // The bound includes its last page: two pages within a bound of 2 are no error, because the
  // second names no further cursor.
  fx.platform.pages("/api/v1/hosts", {Json{1, 2}, Json{3}});
  EXPECT_EQ(gathered_all(*fx.client(), "/api/v1/hosts", PageLimits{.pages = 2}).at("items"), Json({1, 2, 3}));
  fx.platform.endless_pages("/api/v1/pins", 1);
  EXPECT_EQ(error_text([&] { gathered_cursors(*fx.client(), "/api/v1/pins", PageLimits{.pages = 4}); }),
            "the platform kept sending pages of /api/v1/pins past 4 pages; narrow the list (for example with "
            "--selector)");
}

TEST(ListAllPages, OnePageIsBoundedWhileItIsRead) {
  const std::string first = "/api/v1/users?limit=1000";
  ApiFixture fx;
  // One item beyond the page's byte budget: each reading stops there, the page is asked again
  // down to the item alone, and then refused.
  fx.platform.on("GET", "/api/v1/users", Answer::text(R"({"items":[")" + std::string(100'000, 'x') + R"("]})", 200,
                                                      "application/json"));
  // The answer is scripted for the path without a query, and it serves both limit=1000 and
  // limit=1. The item has 100,000 characters against a budget of 10,000 bytes, so it fits at no
  // page size, and the error names the last request made.
  EXPECT_EQ(error_text(
                [&] { gathered_all(*fx.client(), "/api/v1/users", PageLimits{.page_bytes = 10'000}); }),
            "the page of item 1 of /api/v1/users, asked alone (limit=1), is past what one page may hold: GET " +
                fx.platform.http_url() + "/api/v1/users?limit=1: the answer is larger than 10000 bytes");
  // The item was the first: it is asked alone at once.
  EXPECT_EQ(fx.platform.requests().size(), 2u);
  // An answer that is not JSON is not asked for again.
  fx.platform.clear_log();
  // Scripted for the full target, this answer is served in place of the one set for the bare path
  // above. The stray "x" after the array makes it malformed, and its 15 bytes are well within the
  // default page bounds.
  fx.platform.on("GET", first, Answer::text(R"({"items":[1,2]x)", 200, "application/json"));
  EXPECT_EQ(error_text([&] { gathered_all(*fx.client(), "/api/v1/users"); }),
            "the platform answered 200 with application/json (15 bytes), not JSON");
  // Fewer items would not mend malformed text, so only a page past its bounds is asked again
  // smaller.
  EXPECT_EQ(fx.platform.requests().size(), 1u);
  // No pause was recorded, so the answer was not taken for a passing failure to be tried again
  // after a wait.
  EXPECT_TRUE(fx.pauses().empty());
}

// Objects, arrays and scalars each count as one value, and member names do not count. In the first
// case the outer object, the items array and the inner array are values 1 to 3, so the fourth {}
// is the seventh value, at column 21, where reading stops. The last case has three {} there and
// comes to exactly 6, which is allowed. Values beside the items count against the same bound, and
// the error still speaks of the page of item 1.
TEST(ListAllPages, APageIsBoundedInJsonValuesWhateverItsShape) {
  const std::string said = "the platform answered 200 with JSON this client does not read: more than 6 JSON values";
  const std::string alone = "the page of item 1 of /api/v1/users, asked alone (limit=1), is past what one page may hold: ";
  const PageLimits limits{.page_values = 6};
  struct Case {
    std::string name;
    std::string page;
    std::string error;
    std::size_t requests;
  };
  // Wherever the values stand, the page is asked again with one item, then refused.
  const std::vector<Case> cases = {
      {"nested in one item", R"({"items":[[{},{},{},{},{}]]})", alone + said + " at line 1 column 21", 2},
      {"beside the items", R"({"items":[],"x":[{},{},{},{}]})", alone + said + " at line 1 column 27", 2},
      {"inside a member", R"({"a":{"b":{"c":{"d":{"e":{"f":1}}}}}})", alone + said + " at line 1 column 31", 2},
      {"within the limit", R"({"items":[[{},{},{}]]})", "(no error)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiFixture fx;
    fx.platform.on("GET", "/api/v1/users", Answer::text(c.page, 200, "application/json"));
    // error_text gives "(no error)" when nothing is thrown, so one comparison serves the refused
    // pages and the one within the limit.
    EXPECT_EQ(error_text([&] { gathered_all(*fx.client(), "/api/v1/users", limits); }), c.error);
    EXPECT_EQ(fx.platform.requests().size(), c.requests);
  }
}

// The client's transport, counting the bytes of answers the client took: each whole body, and
// for an answer whose reading stopped at a limit, that limit.
class CountingTransport : public ApiTransport {
 public:
  explicit CountingTransport(std::shared_ptr<ApiTransport> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> server() const override { return inner_->server(); }
  ApiResponse send(const ApiRequest& request) override {
    // What reaches the request's body sink counts as well.
    struct Counted : hv::core::ByteSink {
      // Stands between the transport and the request's own sink, adding up the bytes that pass. It
      // holds a reference to a local of send(), so it must not outlive that call.
      Counted(hv::core::ByteSink* inner, std::size_t& taken) : inner(inner), taken(taken) {}
      void write(std::string_view piece) override {
        taken += piece.size();
        inner->write(piece);
      }
      // The count is not set back here: bytes written before a restart were taken from the
      // platform too and stay counted.
      void restart() override { inner->restart(); }
      hv::core::ByteSink* inner;
      std::size_t& taken;
    };
    // The request is const, so a copy carries the counting sink. Without a body sink the copy's
    // pointer stays null, and the transport sees the same kind of request as it would without this
    // wrapper.
    ApiRequest counted = request;
    std::size_t got = 0;
    std::optional<Counted> sink;
    if (request.body_sink != nullptr) counted.body_sink = &sink.emplace(request.body_sink, got);
    try {
      ApiResponse response = inner_->send(counted);
      // The part that went to the sink and the part returned as body are added, so the count is
      // right whichever way an answer arrives.
      taken += got + response.body.size();
      return response;
    } catch (const hv::Error& e) {
      // The limit is added in place of `got`, not on top of it; adding both would count the bytes
      // that had reached the sink twice. Other errors add nothing to the count.
      if (const auto* stopped = e.find<AnswerTooLarge>()) taken += stopped->limit();
      // Rethrown as it came, so the caller still finds the AnswerTooLarge in it and can ask for a
      // smaller page.
      throw;
    }
  }
  // Adds up over the calls of send() until a test sets it to 0.
  std::size_t taken = 0;

 private:
  std::shared_ptr<ApiTransport> inner_;
};

TEST(ListAllPages, EachPageIsReadWithinItsOwnBudgetAndNoTotal) {
  // Pages of 6,000 and 6,500 bytes within a page budget of 7,000: the list takes far more than
  // any one page may, and is read whole. A third page of 8,000 (one item) is read up to its
  // budget alone each time it is asked.
  ApiFixture fx;
  // A page of exactly `size` bytes with one string item padded to fit. `cursor` is raw JSON, so a
  // string brings its own quotes and null has none. For 6,000 bytes and "c" the head takes 11 and
  // the tail 21, leaving 5,968 for the item. A `size` below head and tail together would wrap
  // around in the unsigned subtraction.
  const auto page = [](std::size_t size, const std::string& cursor) {
    const std::string head = R"({"items":[")";
    const std::string tail = R"("],"next_cursor":)" + cursor + "}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  // The pages by their cursor, whatever the limit asked.
  std::map<std::string, std::string> pages = {{"", page(6'000, "\"c\"")}, {"c", page(6'500, "null")}};
  // The handler refers to `pages` itself, so the changes made to the map further down alter what
  // is served without scripting again.
  fx.platform.on("GET", "/api/v1/hosts", [&](const hv::test::LoggedRequest& r) {
    // All that follows "cursor=" is taken as the key, which works because the cursor is the last
    // parameter of the query. A cursor with no page in the map makes at() throw.
    const std::size_t at = r.query.find("cursor=");
    return Answer::text(pages.at(at == std::string::npos ? "" : r.query.substr(at + 7)), 200, "application/json");
  });
  auto transport = std::make_shared<CountingTransport>(
      std::make_shared<HttpTransport>(fx.platform.http_url(), "hvt_test", std::nullopt));
  // Built here and not taken from the fixture, so that its requests pass through the counting
  // transport; it shares the fixture's sleeper.
  const ApiClient client(transport, fx.sleeper);
  const PageLimits limits{.page_bytes = 7'000};
  EXPECT_EQ(gathered_all(client, "/api/v1/hosts", limits).at("items").size(), 2u);
  EXPECT_EQ(transport->taken, 12'500u);

  transport->taken = 0;
  // The second page keeps its 6,500 bytes and now leads on to "d", so the first two pages again
  // take 12,500 bytes. Each holds one item, which makes the item of "d" the third of the list, as
  // the error says.
  pages["c"] = page(6'500, "\"d\"");
  pages["d"] = page(8'000, "null");
  EXPECT_EQ(error_text([&] { gathered_all(client, "/api/v1/hosts", limits); }),
            "the page of item 3 of /api/v1/hosts, asked alone (limit=1 at cursor \"d\"), is past what one page may "
            "hold: GET " + fx.platform.http_url() + "/api/v1/hosts?limit=1&cursor=d: the answer is larger than 7000 bytes");
  // Read up to its budget twice: as the page it was, then alone.
  EXPECT_EQ(transport->taken, 12'500u + 2 * 7'000u);
}

// What reading the list sent as one answer `answer` gives (as `read` shows it), or its error,
// the platform's URL written "{url}"; the list is asked for once, as it is.
std::string one_answer_outcome(const std::string& answer, const PageLimits& limits,
                               const std::function<std::string(const ListSource&)>& read) {
  // The fixture ends with this function, and its platform with it, so the list is read in here
  // through `read` and only text is returned.
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/placements", Answer::text(answer, 200, "application/json"));
  std::string got;
  try {
    got = read(one_answer_list(*fx.client(), "/api/v1/placements", limits));
  } catch (const hv::Error& e) {
    got = e.full();
  }
  if (const auto at = got.find(fx.platform.http_url()); at != std::string::npos) {
    got.replace(at, fx.platform.http_url().size(), "{url}");
  }
  // Checked for the failing cases too: unlike a page, a list sent as one answer is not asked again
  // with a limit when it is past a bound.
  EXPECT_EQ(targets(fx.platform), (std::vector<std::string>{"/api/v1/placements"}));
  return got;
}

TEST(OneAnswerList, ItemsAreReadOneAtATimeEachWithinAPagesValues) {
  struct Case {
    std::string name;
    std::string answer;
    std::string gathered;  // or the error
  };
  const PageLimits limits{.page_values = 6};
  const std::string said = "the platform answered 200 with JSON this client does not read: more than 6 JSON values";
  // The bound applies to each item and each other member by itself, and the columns count from
  // that item's or member's own start. In [1,2,3,4,5,6,7] the array is the first value, so the 6
  // is the seventh, at column 12 of the item. An answer that is no object, or whose items are no
  // array, comes back as it is, where the paged reading gives an empty list.
  const std::vector<Case> cases = {
      // Twelve values in all, no more than six in an item: read whole.
      {"items within the bound each", R"({"total":3,"items":[[1,2,3,4],[5,6,7,8],{"a":[9]}],"x":{"y":1}})",
       R"({"items":[[1,2,3,4],[5,6,7,8],{"a":[9]}],"total":3,"x":{"y":1}})"},
      {"an item past it", R"({"items":[[1],[1,2,3,4,5,6,7]]})", "item 2 of /api/v1/placements: " + said + " at line 1 column 12"},
      {"a member past it", R"({"items":[],"x":[1,2,3,4,5,6,7]})", said + " at line 1 column 12"},
      {"no object", "[1,2]", "[1,2]"},
      {"items no array", R"({"items":{"a":1}})", R"({"items":{"a":1}})"},
      {"an empty body", "", "null"},
      {"not JSON", R"({"items":[1,)", "the platform answered 200 with application/json (12 bytes), not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_answer_outcome(c.answer, limits, [](const ListSource& list) { return gathered(list).dump(); }),
              c.gathered);
  }
}

TEST(OneAnswerList, AnAnswerOfAnyLengthListsWithEachItemAndTheRestBoundedAsAPage) {
  // 6,000 items of about 1 KB: an answer past what the text held in memory may take, and past
  // a page's bytes many times over.
  const std::string item = R"({"name":"p","hosts":[")" + std::string(1'000, 'h') + R"("]})";
  // One item is 1,025 bytes, so 6,000 of them with their commas and the object around them make
  // 6,156,024 bytes. That is past the 5,000,000 that one case sets as answer_bytes, while the
  // first case reads the same text whole.
  std::string long_answer = R"({"total":6000,"items":[)";
  for (std::size_t n = 0; n < 6'000; ++n) long_answer += (n == 0 ? "" : ",") + item;
  long_answer += "]}";
  const std::string big_item = R"({"name":"q","hosts":[")" + std::string(3'000, 'h') + R"("]})";
  struct Case {
    std::string name;
    std::string answer;
    PageLimits limits;
    std::string gathered;  // the items' count and the rest, or the error
  };
  // Several cases pass a bound only in sum. Two members of 1,000 characters each fit 2,000 bytes
  // alone but not together, and two arrays of 7 values each, the array itself included, fit 10
  // values alone but not together. The answer without a list is 2,053 bytes: two items of 1,025, a
  // comma and two brackets. The last case lacks just its closing brace, and is still refused
  // although its items are complete.
  const std::vector<Case> cases = {
      {"long, each item within a page", long_answer, {.page_bytes = 2'000}, "6000 {\"items\":[],\"total\":6000}"},
      {"an item past a page's bytes", R"({"items":[)" + item + "," + big_item + "]}", {.page_bytes = 2'000},
       "item 2 of /api/v1/placements: the item is larger than 2000 bytes"},
      {"members beside the items past a page's bytes", R"({"a":")" + std::string(1'000, 'x') + R"(","items":[],"b":")" +
           std::string(1'000, 'x') + R"("})", {.page_bytes = 2'000},
       "/api/v1/placements: the answer's members beside its items are larger than 2000 bytes"},
      {"members beside the items, each within a page's values, together past them",
       R"({"a":[1,2,3,4,5,6],"items":[],"b":[1,2,3,4,5,6]})", {.page_values = 10},
       "/api/v1/placements: the answer's members beside its items hold more than 10 JSON values"},
      {"no list past a page's bytes", "[" + item + "," + item + "]", {.page_bytes = 2'000},
       "/api/v1/placements: the answer, which holds no list, is larger than 2000 bytes"},
      {"past the answer's bytes", long_answer, {.answer_bytes = 5'000'000},
       "/api/v1/placements: the list is larger than 5,000,000 bytes, the most a list sent as one answer may keep in "
       "the temporary folder: GET {url}/api/v1/placements: the answer is larger than 5000000 bytes"},
      {"not JSON, long", long_answer.substr(0, long_answer.size() - 1), {},
       "the platform answered 200 with application/json (" + std::to_string(long_answer.size() - 1) +
           " bytes), not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_answer_outcome(c.answer, c.limits,
                                 [](const ListSource& list) {
                                   std::size_t count = 0;
                                   // read() hands the items to the callback and returns the other
                                   // members, with items left as an empty array; that is the text
                                   // after the count in the expected results. The size check would
                                   // also fail if the item of 3,000 characters were handed over
                                   // before being refused.
                                   const Json rest = list.read([&](const Json& each) {
                                     EXPECT_EQ(each.at("hosts").at(0).get_ref<const std::string&>().size(), 1'000u);
                                     ++count;
                                   });
                                   return std::to_string(count) + " " + rest.dump();
                                 }),
              c.gathered);
  }
}

// Gives a command context the fixture's client, so a wait's requests land in the platform's log,
// its pauses in pauses() and its progress lines in err().
struct OperationFixture : ApiFixture {
  cmd::testing::Capture capture;
  OperationFixture() {
    capture.ctx.client = client();
    capture.ctx.poll_interval = std::chrono::milliseconds(2000);
  }
  std::string err() const { return capture.err->text(); }
};

TEST(WaitForOperation, PollsUntilTheEndShowingChangedProgress) {
  OperationFixture fx;
  // The id is encoded as one path segment.
  fx.platform.operation("op%2F1", {
                                      {{"id", "op/1"}, {"kind", "rollout"}, {"state", "running"}, {"progress", 0.5}},
                                      {{"id", "x"}, {"kind", "rollout"}, {"state", "running"}, {"progress", 0.504}},
                                      {{"kind", "rollout"}, {"state", "running"}, {"progress", 1}},
                                      {{"kind", "rollout"}, {"state", "failed"}},
                                  });
  // The given record is shown first, as "operation queued" for want of a kind. A progress of 0.504
  // reads 50% like the 0.5 before it, so that line is not repeated, and the state that ends the
  // wait gets no line. The second answer's id "x" changes nothing: polling goes on with the id of
  // the record passed in. A failed operation is returned, not thrown.
  const Json result = wait_for_operation(fx.capture.ctx, Json{{"id", "op/1"}, {"state", "queued"}});
  EXPECT_EQ(result.at("state"), "failed");
  EXPECT_EQ(fx.err(), "operation queued\nrollout running: 50%\nrollout running: 100%\n");
  // Four pauses for four polls: the wait pauses before each poll, the first included.
  EXPECT_EQ(fx.pauses(), (std::vector<long long>{2000, 2000, 2000, 2000}));
  EXPECT_EQ(fx.platform.requests().size(), 4u);
}

TEST(WaitForOperation, ProgressTextsOfTheAnswerReachStandardErrorEscaped) {
  OperationFixture fx;
  fx.platform.operation("op", {{{"kind", "roll\x1b]0;x\x07out"}, {"state", "succeeded"}}});
  // Written raw, ESC [2J would clear a terminal's screen. U+009B, a control character of two bytes
  // in UTF-8, is escaped as one code point. The kind in the polled answer does not show, as its
  // state ends the wait.
  wait_for_operation(fx.capture.ctx, Json{{"id", "op"}, {"kind", "k\x1b[2J\x7f\xc2\x9b"}, {"state", "running"}});
  EXPECT_EQ(fx.err(), "k\\u{1b}[2J\\u{7f}\\u{9b} running\n");
  // A line feed or tab in them cannot add a line to the progress.
  fx.capture.err->clear();
  // The one scripted answer is served again to this second wait, which therefore ends at its first
  // poll as well.
  wait_for_operation(fx.capture.ctx, Json{{"id", "op"}, {"kind", "a\nb\tc\r"}, {"state", "running"}});
  EXPECT_EQ(fx.err(), "a\\nb\\tc\\r running\n");
}

TEST(WaitForOperation, FinishedOrIdlessRecords) {
  OperationFixture fx;
  // A record that has already ended comes back unchanged without a request. Otherwise the id must
  // be a string that is not empty: the number 1 is refused like "", before any progress is printed
  // or anything is asked.
  const Json done{{"id", "1"}, {"state", "succeeded"}};
  EXPECT_EQ(wait_for_operation(fx.capture.ctx, done), done);
  EXPECT_EQ(error_text([&] { wait_for_operation(fx.capture.ctx, Json{{"id", 1}, {"state", "x"}}); }),
            R"(no operation id in {"id":1,"state":"x"})");
  EXPECT_EQ(error_text([&] { wait_for_operation(fx.capture.ctx, Json{{"id", ""}}); }), R"(no operation id in {"id":""})");
  EXPECT_EQ(fx.err(), "");
  EXPECT_TRUE(fx.platform.requests().empty());
}

TEST(WaitForOperation, AnyStateButTheRunningOnesEndsTheWaitWhichHasADeadline) {
  // States are compared exactly, and one that is not known as running ends the wait: "Failed" does
  // so despite its capital, while "queued" and "pending" lead to another poll.
  for (const char* ended : {"cancelled", "timed_out", "Failed"}) {
    OperationFixture fx;
    fx.platform.operation("op", {{{"state", "pending"}}, {{"state", ended}}});
    EXPECT_EQ(wait_for_operation(fx.capture.ctx, Json{{"id", "op"}, {"state", "queued"}}).at("state"), ended);
    EXPECT_EQ(fx.platform.requests().size(), 2u);
  }
  // An operation that never ends: the polls stop at the deadline.
  OperationFixture fx;
  // A long interval reaches the deadline in few polls: they fall at 30, 60, 90 and 120 minutes,
  // which makes the four requests. The record has no state at all and is polled nevertheless, and
  // the single scripted answer serves all four polls.
  fx.capture.ctx.poll_interval = std::chrono::minutes(30);
  fx.platform.operation("op", {{{"state", "running"}}});
  EXPECT_EQ(error_text([&] { wait_for_operation(fx.capture.ctx, Json{{"id", "op"}}); }),
            "operation op did not end within 120 minutes (last state running)");
  EXPECT_EQ(fx.platform.requests().size(), 4u);
}

TEST(OperationProgressLine, Forms) {
  EXPECT_EQ(operation_progress_line(Json{{"kind", "rollout"}, {"state", "running"}, {"progress", 0.5}}),
            "rollout running: 50%");
  EXPECT_EQ(operation_progress_line(Json{{"kind", "rollout"}, {"state", "running"}}), "rollout running");
  // A missing kind is written "operation". A missing state leaves its place empty with the space
  // before it kept, hence the blank before the colon here and at the end of the next form.
  EXPECT_EQ(operation_progress_line(Json{{"progress", 1}}), "operation : 100%");
  EXPECT_EQ(operation_progress_line(Json::object()), "operation ");
  // The platform's texts as a message quotes them: on one line, at most 200 characters each.
  EXPECT_EQ(operation_progress_line(Json{{"kind", "a\nb"}, {"state", std::string(300, 's')}}),
            "a\\nb " + std::string(200, 's') + "\u2026");
}

// Without a kind the host must have exactly one agent; with one, exactly one agent must be of that
// kind. Kinds are compared with their case, so an agent of kind "Telegraf" is not found as
// telegraf. A host without an agents member is treated as having none, and the space in its name
// is encoded in the request's path.
TEST(ResolveHostAgent, PicksTheOneAgent) {
  const Json telegraf{{"kind", "telegraf"}, {"id", "a1"}};
  const Json vector{{"kind", "vector"}, {"id", "a2"}};
  const Json vector2{{"kind", "vector"}, {"id", "a3"}};
  struct Case {
    Json host;
    std::optional<AgentKind> kind;
    std::string expected;  // the agent id, or the error
  };
  const std::vector<Case> cases = {
      {{{"agents", {telegraf}}}, std::nullopt, "a1"},
      {{{"agents", {telegraf, vector}}}, std::nullopt, "host web 1 has several agents; give --kind"},
      {{{"agents", {telegraf, vector}}}, AgentKind::Vector, "a2"},
      {{{"agents", {vector, vector2}}}, AgentKind::Vector, "host web 1 has several vector agents"},
      {Json::object(), std::nullopt, "host web 1 has no agents"},
      {Json::object(), AgentKind::Telegraf, "host web 1 has no telegraf agent"},
      {{{"agents", {{{"kind", "Telegraf"}}}}}, AgentKind::Telegraf, "host web 1 has no telegraf agent"},
  };
  for (const auto& c : cases) {
    OperationFixture fx;
    fx.platform.on("GET", "/api/v1/hosts/web%201", Answer::json(c.host));
    std::string got;
    try {
      got = resolve_host_agent(fx.capture.ctx, "web 1", c.kind).at("id").get<std::string>();
    } catch (const hv::Error& e) {
      got = e.full();
      // Only the missing --kind is the user's to mend (exit code 2).
      EXPECT_EQ(dynamic_cast<const hv::UsageError*>(&e) != nullptr, got.ends_with("give --kind")) << got;
    }
    EXPECT_EQ(got, c.expected) << c.host.dump();
  }
}

}  // namespace
}  // namespace hv::cmd

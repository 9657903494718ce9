/*
 * Runs the list and show handlers of `changeset` against a platform double instead of a server. A
 * test builds a ViewFixture, registers answers on its platform and calls the handler directly with
 * a ready-made argument record. It then inspects the captured output, the requests that reached
 * the double, or the error thrown. The command-line parser is not involved, so an empty argument
 * record stands for a command given without arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hv/test/api_fixture.hpp"
#include "changeset/changeset.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

namespace fs = std::filesystem;
using hv::core::Json;
using testing::Answer;

// A command context in `dir` (a working copy when a base record is given) against a platform
// double.
struct ViewFixture {
  testing::TempDir dir;
  testing::ApiFixture api;
  testing::Capture cap;

  explicit ViewFixture(bool json = false, std::optional<std::string> base_record = std::nullopt) : cap(json) {
    // The text is written as given, without parsing, so a test can also plant a malformed record.
    if (base_record) testing::put(dir.path() / ".halvorn" / "base.json", *base_record);
    cap.ctx.cwd = dir.path();
    cap.ctx.client = api.client();
  }

  // Gives each recorded request as "METHOD target", for example "GET /api/v1/me". Comparing the
  // whole vector catches an extra, missing or reordered request as well as a wrong address.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : api.platform.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST(ChangesetList, FilterQueryInOrderAndEveryPage) {
  struct Case {
    const char* name;
    ChangesetCommand::List args;
    Json me;
    std::string query;  // before the paging parameters
    bool asks_me;
  };
  // The second row carries the encoding rule: a space becomes + and a slash %2F, so the id "u/1 2"
  // is sent as author=u%2F1+2.
  const Case cases[] = {
      {"no filter", {}, nullptr, "", false},
      {"all three, encoded", {"in review", true, true}, Json{{"id", "u/1 2"}},
       "state=in+review&author=u%2F1+2&needs_review_by_me=true", true},
      {"me without a text id", {std::nullopt, true, false}, Json{{"id", 5}}, "", true},
      {"needs review alone", {std::nullopt, false, true}, nullptr, "needs_review_by_me=true", false},
  };
  for (const Case& c : cases) {
    ViewFixture fx;
    // Registered for every row, including those that must not ask; the comparison of targets below
    // is what proves the request was not made.
    fx.api.platform.on("GET", "/api/v1/me", Answer::json(c.me));
    const std::string path = "/api/v1/change-sets" + (c.query.empty() ? "" : "?" + c.query);
    fx.api.platform.pages(path, {Json{{{"number", 1}}}, Json{{{"number", 2}, {"title", "t"}}}});
    EXPECT_EQ(changeset_list(fx.cap.ctx, c.args), 0) << c.name;
    // The paging parameters join whatever query is there: limit=1000 follows ? when there are no
    // filters and & when there are.
    const std::string sep = c.query.empty() ? "?" : "&";
    std::vector<std::string> expected;
    if (c.asks_me) expected.push_back("GET /api/v1/me");
    expected.push_back("GET " + path + sep + "limit=1000");
    // The second request repeats the filters and adds the cursor, so the later page is drawn from
    // the same selection.
    expected.push_back("GET " + path + sep + "limit=1000&cursor=page-2");
    EXPECT_EQ(fx.targets(), expected) << c.name;
    EXPECT_EQ(fx.cap.text(),
              "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE   TITLE\n"
              "CS-1        -      -         -          -       rnull  -\n"
              "CS-2        -      -         -          -       rnull  t\n")
        << c.name;
  }
}

TEST(ChangesetList, JsonIsTheGatheredPage) {
  ViewFixture fx(true);
  // The third argument adds a member beside the items. The merged output must keep it, join the
  // items of both pages in order and end with a null next_cursor.
  fx.api.platform.pages("/api/v1/change-sets", {Json{{{"number", 1}}}, Json{{{"number", 2}}}}, Json{{"total", 2}});
  changeset_list(fx.cap.ctx, {});
  // Both sides are parsed first, so spacing and member order in the printed text do not matter.
  EXPECT_EQ(hv::core::parse_json(fx.cap.text()),
            hv::core::parse_json(R"({"items": [{"number": 1}, {"number": 2}], "next_cursor": null, "total": 2})"));
}

TEST(ChangesetShow, ReferenceRule) {
  struct Case {
    const char* name;
    std::optional<std::string> base_record;
    std::optional<std::string> cs;
    std::string path;
  };
  // The id and the number differ on purpose: the path must be built from the number, 12, and not
  // from cs_9.
  const std::string recorded = R"({"revision": 40, "change_set": {"id": "cs_9", "number": 12, "state": "open"}})";
  // A typed reference wins over the recorded one and is passed on unchanged except for
  // percent-encoding. Slashes and dots are encoded too, so "a b/c" stays one segment and ".."
  // cannot climb out of the collection.
  const Case cases[] = {
      {"recorded in the working copy", recorded, std::nullopt, "/api/v1/change-sets/12"},
      {"given as typed", recorded, "CS-12", "/api/v1/change-sets/CS-12"},
      {"one path segment", std::nullopt, "a b/c", "/api/v1/change-sets/a%20b%2Fc"},
      {"dot segments stay in the collection", std::nullopt, "..", "/api/v1/change-sets/%2E%2E"},
  };
  for (const Case& c : cases) {
    ViewFixture fx(true, c.base_record);
    fx.api.platform.on("GET", c.path, Answer::json({{"number", 12}, {"title", "t"}}));
    fx.api.platform.on("GET", c.path + "/reviews", Answer::json({{"items", Json::array()}}));
    EXPECT_EQ(changeset_show(fx.cap.ctx, {c.cs}), 0) << c.name;
    // The record must be asked for before its reviews, and nothing else may be requested.
    EXPECT_EQ(fx.targets(), (std::vector<std::string>{"GET " + c.path, "GET " + c.path + "/reviews"})) << c.name;
    EXPECT_EQ(hv::core::parse_json(fx.cap.text()),
              hv::core::parse_json(R"({"change_set": {"number": 12, "title": "t"}, "reviews": {"items": []}})"))
        << c.name;
  }
}

// The answers leave out several members on purpose, to pin the "-" that the text shows for each of
// them.
TEST(ChangesetShow, DetailTextWithTheWebLink) {
  ViewFixture fx;
  fx.api.platform.on("GET", "/api/v1/change-sets/12",
                     Answer::json({{"number", 12}, {"title", "tune"}, {"state", "open"}, {"base_revision", 40}}));
  fx.api.platform.on("GET", "/api/v1/change-sets/12/reviews",
                     Answer::json({{"items", {{{"reviewer", "bo"}, {"decision", "approve"}}}}}));
  changeset_show(fx.cap.ctx, {"12"});
  EXPECT_EQ(fx.cap.text(),
            "change set:   CS-12 tune\n"
            "state:        open\n"
            "external ref: -\n"
            "author:       -\n"
            "base:         r40\n"
            "files:        -\n"
            "validated:    -\n"
            "approved:     -\n"
            "link:         " +
                fx.api.platform.http_url() +
                "/delivery/changes/12\n"
                "\n"
                "reviews:\n"
                "  REVIEWER  DECISION  CURRENT  AS  AT  COMMENT\n"
                "  bo        approve   -        -   -   -\n");
}

TEST(ChangesetShow, Failures) {
  const std::string no_change_set = R"({"revision": 40})";
  // No record at all and a record without a change set must end in the same usage error, before
  // any request is sent.
  for (const auto& base : {std::optional<std::string>(), std::optional<std::string>(no_change_set)}) {
    ViewFixture fx(false, base);
    EXPECT_EQ(error_text<hv::UsageError>([&] { changeset_show(fx.cap.ctx, {}); }),
              "no change set given and the working copy has none");
    EXPECT_TRUE(fx.targets().empty());
  }
  // An unreadable record is reported as a reading failure and not treated as an absent one.
  ViewFixture broken(false, std::string("{"));
  EXPECT_NE(error_text([&] { changeset_show(broken.cap.ctx, {}); }).find("reading "), std::string::npos);

  ViewFixture missing;
  missing.api.platform.on("GET", "/api/v1/change-sets/12", Answer::problem(404, "Not Found", "no change set 12"));
  // The reviews would be answered, so their absence from the targets shows that the 404 on the
  // record stopped the command.
  missing.api.platform.on("GET", "/api/v1/change-sets/12/reviews", Answer::json({{"items", Json::array()}}));
  EXPECT_EQ(error_text([&] { changeset_show(missing.cap.ctx, {"12"}); }), "404 no change set 12");
  EXPECT_EQ(missing.targets(), std::vector<std::string>{"GET /api/v1/change-sets/12"});
  EXPECT_EQ(missing.cap.text(), "");
}

}  // namespace
}  // namespace hv::cmd

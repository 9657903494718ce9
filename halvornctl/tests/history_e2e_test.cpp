// `log`, `restore`, `changeset list` and `changeset show` run as the built program against
// the platform double.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::get;
using hv::test::Json;
using hv::test::RunResult;

// Checks the history commands by their printed tables, their exit codes and the exact requests
// they send. The fixture writes a real working copy through the program's own checkout code, so
// commands started inside it find their revision and change set on disk. Tests register answers by
// full target, query included, which fixes how paths and names are encoded. The request log grows
// across runs until it is cleared, so the checks on it depend on where that happens.
class HistoryE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;

  // r7 with two files, attached to change set 12.
  void working_copy() {
    // Tests rely on these values: 12 is the change set that `changeset show` uses when none is
    // given, and old.toml is the only file in routes, so removing it leaves that folder empty.
    hv::cmd::WorkingCopy wc =
        hv::cmd::write_checkout(root(), {{"layers/web.toml", "a = 1\n"}, {"routes/old.toml", "r = 1\n"}}, 7,
                                {.change_set = hv::cmd::ChangeSetRef{"cs-id", 12, "open"}});
  }
};

TEST_F(HistoryE2e, LogOfTheSpecAndOfOneFile) {
  working_copy();
  // No limit is given on the command line, so 20 is the default. The time has a +02:00 offset and
  // is printed in UTC: 10:20:30 becomes 08:20:30Z.
  platform_.on("GET", "/api/v1/spec/revisions?limit=20",
               Answer::json(Json::parse(R"({"items": [{"revision": 7, "created_at": "2024-05-01T10:20:30+02:00",
                   "created_by": "ana", "change_set": 12, "message": "tune"}]})")));
  platform_.on("GET", "/api/v1/spec/history?path=layers%2Fweb.toml&limit=3",
               Answer::json(Json::parse(R"({"items": [{"revision": 7, "created_by": "ana", "change_set": null,
                   "change": "modified", "message": "tune"}]})")));
  RunResult r = run({"log"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "REVISION  CREATED               AUTHOR  CHANGE SET  MESSAGE\n"
            "r7        2024-05-01T08:20:30Z  ana     CS-12       tune\n");
  // The file is named relative to the current folder, so web.toml in layers is requested as
  // layers/web.toml, with the slash encoded as %2F. The missing created_at and the null change_set
  // both print as a dash.
  r = run({"log", "web.toml", "--limit", "3"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "REVISION  CREATED  AUTHOR  CHANGE SET  CHANGE    MESSAGE\n"
            "r7        -        ana     -           modified  tune\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions?limit=20",
                                                 "GET /api/v1/spec/history?path=layers%2Fweb.toml&limit=3"}));
  platform_.clear_log();
  // From layers, the first .. leads to the root and the second above it, so the path is refused
  // without a request.
  r = run({"log", "../../x.toml"}, root() / "layers");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: ../../x.toml is outside the working copy " + root().string() + "\n");
  EXPECT_TRUE(targets().empty());
}

TEST_F(HistoryE2e, RestoreWritesRemovesAndRefusesTheRecords) {
  working_copy();
  platform_.on("GET", "/api/v1/spec/revisions/5/files?path=layers%2Fweb.toml", Answer::text("a = 0\n"));
  // A 404 for a file does not tell whether the file or the whole revision is missing. The answer
  // for revision 5 itself settles that, so the file counts as absent there and is removed locally.
  platform_.on("GET", "/api/v1/spec/revisions/5/files?path=routes%2Fold.toml", Answer::problem(404, "Not Found"));
  platform_.on("GET", "/api/v1/spec/revisions/5", Answer::json({{"revision", 5}}));
  RunResult r = run({"restore", "--revision", "5", "layers/web.toml", "routes/old.toml"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "restored layers/web.toml from r5\nremoved (absent at) routes/old.toml from r5\n");
  EXPECT_EQ(get(root() / "layers" / "web.toml"), "a = 0\n");
  // The folder is checked, not just the file: a folder emptied by the restore is removed as well.
  EXPECT_FALSE(fs::exists(root() / "routes"));
  // Two file requests and one for the revision. The ASSERT also guards the index on the next line.
  ASSERT_EQ(platform_.requests().size(), 3u);
  EXPECT_EQ(platform_.requests()[0].header("accept"), "application/toml");

  // The working copy's own records are never a restore target.
  const std::string record = get(root() / ".halvorn" / "base.json");
  platform_.clear_log();
  // The valid path comes first on purpose of the check: one bad path refuses the whole command
  // before anything is requested.
  r = run({"restore", "--revision", "5", "layers/web.toml", ".halvorn/base.json"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: invalid spec path \".halvorn/base.json\"\n");
  EXPECT_TRUE(targets().empty());
  EXPECT_EQ(get(root() / ".halvorn" / "base.json"), record);

  r = run({"-o", "json", "restore", "--revision", "9", "layers/web.toml"}, root());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: revision 9 does not exist\n");
}

TEST_F(HistoryE2e, ChangesetListAndShow) {
  working_copy();
  platform_.on("GET", "/api/v1/me", Answer::json({{"id", "u 1"}}));
  // The id "u 1" from /me is encoded as u+1 in the query. The list comes in two pages, and the
  // second is fetched with the cursor page-2; rows of both end up in one table.
  platform_.pages("/api/v1/change-sets?state=open&author=u+1",
                  {Json::parse(R"([{"number": 12, "state": "open", "approved": false, "validated": true,
                                    "author": "u 1", "base_revision": 7, "title": "tune"}])"),
                   Json::parse(R"([{"number": 13, "state": "open", "title": "more"}])")});
  RunResult r = run({"changeset", "list", "--state", "open", "--mine"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "CHANGE SET  STATE  APPROVED  VALIDATED  AUTHOR  BASE   TITLE\n"
            "CS-12       open   no        yes        u 1     r7     tune\n"
            "CS-13       open   -         -          -       rnull  more\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/me",
                           "GET /api/v1/change-sets?state=open&author=u+1&limit=1000",
                           "GET /api/v1/change-sets?state=open&author=u+1&limit=1000&cursor=page-2",
                       }));

  const Json cs = Json::parse(R"({"number": 12, "title": "tune", "state": "open", "base_revision": 7,
      "files_changed": 1, "validated": true, "approved": false, "author": "ana"})");
  const Json reviews = Json::parse(R"({"items": [{"reviewer": "bo", "decision": "comment", "current": true,
      "created_at": "2024-05-01T10:20:30Z", "comment": "why?"}]})");
  platform_.on("GET", "/api/v1/change-sets/12", Answer::json(cs));
  platform_.on("GET", "/api/v1/change-sets/12/reviews", Answer::json(reviews));
  platform_.clear_log();
  // Started in a subfolder and without a number, the command still finds the working copy and
  // takes change set 12 from its records.
  r = run({"changeset", "show"}, root() / "layers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "change set:   CS-12 tune\n"
            "state:        open\n"
            "external ref: -\n"
            "author:       ana\n"
            "base:         r7\n"
            "files:        1\n"
            "validated:    yes\n"
            "approved:     no\n"
            "link:         " +
                platform_.http_url() +
                "/delivery/changes/12\n"
                "\n"
                "reviews:\n"
                "  REVIEWER  DECISION  CURRENT  AS  AT                    COMMENT\n"
                "  bo        comment   yes      -   2024-05-01T10:20:30Z  why?\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/change-sets/12", "GET /api/v1/change-sets/12/reviews"}));

  r = run({"changeset", "show", "12", "--output", "json"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  // Both sides are compared as parsed JSON, so spacing does not matter, while a field lost or
  // changed from either answer would show.
  EXPECT_EQ(Json::parse(r.out), (Json{{"change_set", cs}, {"reviews", reviews}}));

  platform_.clear_log();
  // This folder is outside the working copy, so there is no recorded change set to fall back on;
  // that ends with 2 before a request is sent.
  r = run({"changeset", "show"}, dir_.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no change set given and the working copy has none\n");
  EXPECT_TRUE(targets().empty());
}

}  // namespace

/*
 * Runs log_cmd and restore_cmd against a temporary working copy and a platform double, without a
 * network. A test registers answers by method and target, runs the command, then compares the
 * printed text, the files on disk and the requests the double received. The request checks matter
 * as much as the files: they show which paths were sent, that refused arguments cause no request,
 * and that a failed restore stops before the next file.
 */
#include "spec_repo/history.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hv/test/api_fixture.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

namespace fs = std::filesystem;
using hv::core::Json;
using testing::Answer;

using testing::get;

// A working copy on r40 at `root` (when asked for), a platform double, and a command context
// pointed at both.
struct HistoryFixture {
  // Declared before root because members are initialized in declaration order and root is built
  // from it. The working copy is a subdirectory, which leaves room beside it for things moved out
  // of the way.
  testing::TempDir dir;
  fs::path root = dir.path() / "wc";
  testing::ApiFixture api;
  testing::Capture cap;

  // root is created in both cases; with_working_copy decides whether it is recognized as a working
  // copy or is just a plain directory. With json set, the commands print JSON instead of text.
  explicit HistoryFixture(bool with_working_copy = true, bool json = false) : cap(json) {
    fs::create_directories(root);
    // This base record alone is enough for the commands to find the root; no pristine tree is
    // needed for log or restore.
    if (with_working_copy) testing::put(root / ".halvorn" / "base.json", "{\"revision\": 40}\n");
    cap.ctx.cwd = root;
    cap.ctx.client = api.client();
  }

  // Method and target in the order received, query included, so one comparison covers both what
  // was asked and how often.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : api.platform.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// One body serves both routes. It carries "change" even for the whole-spec log, so a table without
// that column shows that the command left it out.
constexpr const char* kRevisions = R"({"items": [
    {"revision": 12, "created_at": "2024-05-01T10:20:30Z", "created_by": "ana", "change_set": 4,
     "change": "added", "message": "m"}]})";

// The path must reach the platform relative to the root, wherever the command is run. From
// `layers`, "../routes/./r.toml" is resolved to routes/r.toml and sent as routes%2Fr.toml. Without
// a working copy there is no root to resolve against, so "../x/a&b.toml" keeps its dots; its "&"
// still becomes %26, or it would split the query.
TEST(LogCmd, SendsThePathRelativeToTheRootOrAsTyped) {
  struct Case {
    const char* name;
    bool working_copy;
    const char* cwd;  // below the root
    std::optional<std::string> path;
    std::uint64_t limit;
    std::string target;
  };
  const Case cases[] = {
      {"whole spec", true, "", std::nullopt, 20, "/api/v1/spec/revisions?limit=20"},
      {"from a subdirectory", true, "layers", "web prod.toml", 5,
       "/api/v1/spec/history?path=layers%2Fweb+prod.toml&limit=5"},
      {"dot segments", true, "layers", "../routes/./r.toml", 20, "/api/v1/spec/history?path=routes%2Fr.toml&limit=20"},
      {"no working copy: as typed", false, "layers", "../x/a&b.toml", 20,
       "/api/v1/spec/history?path=..%2Fx%2Fa%26b.toml&limit=20"},
  };
  for (const Case& c : cases) {
    // A new fixture per case keeps the recorded requests to the single one this case sends.
    HistoryFixture fx(c.working_copy);
    fs::create_directories(fx.root / c.cwd);
    fx.cap.ctx.cwd = fx.root / c.cwd;
    // Registered without the query, so a wrong query still gets an answer and shows up in the
    // comparison of targets below.
    fx.api.platform.on("GET", c.path ? "/api/v1/spec/history" : "/api/v1/spec/revisions",
                       Answer::json(hv::core::parse_json(kRevisions)));
    EXPECT_EQ(log_cmd(fx.cap.ctx, LogArgs{c.path, c.limit}), 0) << c.name;
    EXPECT_EQ(fx.targets(), std::vector<std::string>{"GET " + c.target}) << c.name;
  }
}

TEST(LogCmd, ChangeColumnOnlyForOneFileAndJsonUnchanged) {
  HistoryFixture fx;
  fx.api.platform.on("GET", "/api/v1/spec/revisions", Answer::json(hv::core::parse_json(kRevisions)));
  fx.api.platform.on("GET", "/api/v1/spec/history", Answer::json(hv::core::parse_json(kRevisions)));
  // Both logs print into the same capture, so the expected text is two tables in a row, with
  // column widths worked out for each.
  log_cmd(fx.cap.ctx, LogArgs{std::nullopt, 20});
  log_cmd(fx.cap.ctx, LogArgs{"a.toml", 20});
  EXPECT_EQ(fx.cap.text(),
            "REVISION  CREATED               AUTHOR  CHANGE SET  MESSAGE\n"
            "r12       2024-05-01T10:20:30Z  ana     CS-4        m\n"
            "REVISION  CREATED               AUTHOR  CHANGE SET  CHANGE  MESSAGE\n"
            "r12       2024-05-01T10:20:30Z  ana     CS-4        added   m\n");

  // JSON mode passes the platform's answer through whole, "change" included, with no table layout.
  HistoryFixture json(true, true);
  json.api.platform.on("GET", "/api/v1/spec/revisions", Answer::json(hv::core::parse_json(kRevisions)));
  log_cmd(json.cap.ctx, LogArgs{std::nullopt, 20});
  EXPECT_EQ(json.cap.text(), hv::core::to_pretty_json(hv::core::parse_json(kRevisions)) + "\n");
}

TEST(LogCmd, Failures) {
  HistoryFixture fx;
  // The path is resolved before a request is built, so one that leaves the root fails locally.
  EXPECT_EQ(error_text([&] { log_cmd(fx.cap.ctx, LogArgs{"../elsewhere.toml", 20}); }),
            "../elsewhere.toml is outside the working copy " + fx.root.string());
  EXPECT_TRUE(fx.targets().empty());
  // A refused request surfaces as its status and detail, and nothing has been printed by then.
  fx.api.platform.on("GET", "/api/v1/spec/revisions", Answer::problem(403, "Forbidden", "no access"));
  EXPECT_EQ(error_text([&] { log_cmd(fx.cap.ctx, LogArgs{std::nullopt, 20}); }), "403 no access");
  EXPECT_EQ(fx.cap.text(), "");
}

// Four files cover the outcomes: a changed file overwritten, a new one written along with its
// directory, a local one removed, and one missing both locally and at the revision, which still
// counts as removed.
TEST(RestoreCmd, WritesAndRemovesAsTheRevisionHasThem) {
  for (const bool json : {false, true}) {
    HistoryFixture fx(true, json);
    // The sole file in routes/old, so removing it leaves the directory empty.
    testing::put(fx.root / "routes" / "old" / "gone.toml", "local\n");
    testing::put(fx.root / "layers" / "web.toml", "local edit\n");
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=layers%2Fweb.toml", Answer::text("at r7\n"));
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=layers%2Fnew%2Fdeep.toml",
                       Answer::text("new dir\n"));
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=routes%2Fold%2Fgone.toml",
                       Answer::problem(404, "Not Found"));
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=routes%2Fmissing.toml",
                       Answer::problem(404, "Not Found"));
    // Without this answer the two 404s above would mean that revision 7 does not exist, and the
    // restore would fail instead of removing files.
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7", Answer::json({{"revision", 7}}));

    // The arguments below are relative to `layers`: "web.toml" is layers/web.toml, and
    // "../routes/old/gone.toml" is routes/old/gone.toml.
    fx.cap.ctx.cwd = fx.root / "layers";
    EXPECT_EQ(restore_cmd(fx.cap.ctx, RestoreArgs{7, {"web.toml", "new/deep.toml", "../routes/old/gone.toml",
                                                      "../routes/missing.toml"}}),
              0);
    EXPECT_EQ(get(fx.root / "layers" / "web.toml"), "at r7\n");
    EXPECT_EQ(get(fx.root / "layers" / "new" / "deep.toml"), "new dir\n");
    EXPECT_FALSE(fs::exists(fx.root / "routes" / "old")) << "the emptied directory goes too";
    EXPECT_TRUE(fs::exists(fx.root / ".halvorn" / "base.json"));
    EXPECT_EQ(get(fx.root / ".halvorn" / "base.json"), "{\"revision\": 40}\n") << "the base record is untouched";
    if (json) {
      EXPECT_EQ(hv::core::parse_json(fx.cap.text()), hv::core::parse_json(R"({"items": [
          {"deleted": false, "path": "layers/web.toml", "revision": 7},
          {"deleted": false, "path": "layers/new/deep.toml", "revision": 7},
          {"deleted": true, "path": "routes/old/gone.toml", "revision": 7},
          {"deleted": true, "path": "routes/missing.toml", "revision": 7}]})"));
    } else {
      EXPECT_EQ(fx.cap.text(),
                "restored layers/web.toml from r7\n"
                "restored layers/new/deep.toml from r7\n"
                "removed (absent at) routes/old/gone.toml from r7\n"
                "removed (absent at) routes/missing.toml from r7\n");
    }
    const auto files = fx.api.platform.requests("GET", "/api/v1/spec/revisions/7/files?path=layers%2Fweb.toml");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header("accept"), "application/toml");
    // One lookup of the revision for each of the two files answered with 404; the files that were
    // found need none, and the result is not kept between files.
    EXPECT_EQ(fx.api.platform.requests("GET", "/api/v1/spec/revisions/7").size(), 2u);
  }

  // The command line demands a path, but a record built directly may have none: the result is then
  // an empty list, not missing output.
  HistoryFixture none(true, true);
  EXPECT_EQ(restore_cmd(none.cap.ctx, RestoreArgs{7, {}}), 0);
  EXPECT_EQ(none.cap.text(), "{\n  \"items\": []\n}\n");
}

// A file restored where the working copy has a folder waits for the removals of that folder's
// files the same restore asks for, in either order; a folder the user keeps there is left as it
// is and named with the way out, and once it is moved aside the restore run again ends.
TEST(RestoreCmd, RemovesBeforeItWritesAndNamesWhatIsInTheWay) {
  // With the folder's path first, the write is blocked by x.toml and succeeds on the second try,
  // after the removal. In the other order the removal has already emptied the folder, so the first
  // try works.
  for (const bool folder_first : {true, false}) {
    HistoryFixture fx(true, true);
    testing::put(fx.root / "conf" / "d.toml" / "x.toml", "x\n");
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=conf%2Fd.toml", Answer::text("d7\n"));
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=conf%2Fd.toml%2Fx.toml",
                       Answer::problem(404, "Not Found"));
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7", Answer::json({{"revision", 7}}));
    std::vector<std::string> paths = {"conf/d.toml", "conf/d.toml/x.toml"};
    if (!folder_first) std::swap(paths[0], paths[1]);
    EXPECT_EQ(restore_cmd(fx.cap.ctx, RestoreArgs{7, paths}), 0);
    EXPECT_EQ(get(fx.root / "conf" / "d.toml"), "d7\n");
    const Json items = hv::core::parse_json(fx.cap.text()).at("items");
    ASSERT_EQ(items.size(), 2u);
    // Results are stored by argument index, not by completion, so a write that had to wait still
    // appears in its own place.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(items[i].at("path"), paths[i]);
  }

  HistoryFixture fx;
  // notes.txt is not among the restored paths, so no removal empties the folder and the second try
  // is blocked too.
  testing::put(fx.root / "conf" / "d.toml" / "notes.txt", "n\n");
  fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=conf%2Fd.toml", Answer::text("d7\n"));
  fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=conf%2Fe.toml", Answer::text("e7\n"));
  const RestoreArgs args{7, {"conf/d.toml", "conf/e.toml"}};
  EXPECT_EQ(error_text([&] { restore_cmd(fx.cap.ctx, args); }),
            "1 path(s) in the way of the restore from r7 were left as they are: conf/d.toml (a folder); move them aside "
            "and run `halvornctl restore` again");
  // The blocked path comes first in the arguments, yet e.toml is still restored: the error is
  // raised after the other files are done.
  EXPECT_EQ(fx.cap.text(), "restored conf/e.toml from r7\n");
  EXPECT_EQ(get(fx.root / "conf" / "d.toml" / "notes.txt"), "n\n");
  // Moved out of the working copy altogether. The second run asks for both files again, and
  // rewriting the already restored e.toml does no harm.
  fs::rename(fx.root / "conf" / "d.toml", fx.dir.path() / "notes");
  EXPECT_EQ(restore_cmd(fx.cap.ctx, args), 0);
  EXPECT_EQ(get(fx.root / "conf" / "d.toml"), "d7\n");
}

// The first of three files succeeds, the second fails in a different way per case, and the third
// must never be asked for. Finished files are not rolled back.
TEST(RestoreCmd, FailuresEndTheLoopAndKeepWhatWasDone) {
  struct Case {
    const char* name;
    std::vector<Answer> file;  // the answers for the second file, in order
    // Consulted when the file is answered with 404; in the other cases it is just a filler.
    Answer revision;
    std::string error;
    bool asks_again = false;   // a second request for the file, without the accept header
  };
  // A 404 is settled by looking up the revision, whose own failure is reported if it has one.
  // Other statuses cause a second request: 403 then 410 reports the 410, while 202 then 200 leaves
  // no second error, so the first status is reported as "HTTP 202".
  const Case cases[] = {
      {"no such revision", {Answer::problem(404, "Not Found")}, Answer::problem(404, "Not Found"),
       "revision 7 does not exist"},
      {"revision lookup fails", {Answer::problem(404, "Not Found")}, Answer::problem(500, "Oops", "db down"),
       "500 db down"},
      {"not UTF-8", {Answer::text("a\xff\n")}, Answer::json({}), "layers/b.toml: stream did not contain valid UTF-8"},
      {"other status: the error of a second request",
       {Answer::problem(403, "Forbidden", "not yours"), Answer::problem(410, "Gone", "second")}, Answer::json({}),
       "410 second", true},
      {"other status, then a success", {Answer::text("x", 202), Answer::text("x", 200)}, Answer::json({}),
       "HTTP 202", true},
  };
  for (const Case& c : cases) {
    HistoryFixture fx;
    testing::put(fx.root / "layers" / "b.toml", "local\n");
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7/files?path=layers%2Fa.toml", Answer::text("a7\n"));
    const std::string second = "/api/v1/spec/revisions/7/files?path=layers%2Fb.toml";
    fx.api.platform.on("GET", second, c.file);
    fx.api.platform.on("GET", "/api/v1/spec/revisions/7", c.revision);
    const RestoreArgs args{7, {"layers/a.toml", "layers/b.toml", "layers/c.toml"}};
    EXPECT_EQ(error_text([&] { restore_cmd(fx.cap.ctx, args); }), c.error)
        << c.name;
    // A line is printed after its file is written, so the output names just the file that was
    // finished.
    EXPECT_EQ(fx.cap.text(), "restored layers/a.toml from r7\n") << c.name;
    EXPECT_EQ(get(fx.root / "layers" / "a.toml"), "a7\n") << c.name;
    // The failure comes while fetching, before the writer is called, so the local text survives.
    EXPECT_EQ(get(fx.root / "layers" / "b.toml"), "local\n") << c.name;
    const auto seconds = fx.api.platform.requests("GET", second);
    ASSERT_EQ(seconds.size(), c.asks_again ? 2u : 1u) << c.name;
    EXPECT_EQ(seconds[0].header("accept"), "application/toml") << c.name;
    // Dropping the accept header is the point of the second request: it lets the platform answer
    // with its own error document.
    if (c.asks_again) EXPECT_NE(seconds[1].header("accept"), "application/toml") << c.name;
    EXPECT_TRUE(fx.api.platform.requests("GET", "/api/v1/spec/revisions/7/files?path=layers%2Fc.toml").empty());
  }
}

TEST(RestoreCmd, RefusesPathsOutsideTheSpecTreeBeforeAnyRequest) {
  HistoryFixture fx;
  testing::put(fx.root / ".halvorn" / "base" / "layers" / "web.toml", "pristine\n");
  testing::put(fx.root / "layers" / "web.toml", "mine\n");
  // A link into the records: linked/layers/web.toml looks like an ordinary spec path, but writing
  // it would change the pristine copy. The alias below covers a link as the last component instead
  // of a parent.
  fs::create_directory_symlink(fx.root / ".halvorn" / "base", fx.root / "linked");
  fs::create_symlink(fx.root / "layers" / "web.toml", fx.root / "layers" / "alias.toml");
  const std::string root = fx.root.string();
  // "." and "layers/.." both resolve to the root itself. The backslash case holds one backslash in
  // the argument and two in the expected text, because quoting escapes it. The directory wc2
  // begins with the same letters as the root wc, so comparing paths as plain strings would wrongly
  // take it as inside.
  const std::pair<std::string, std::string> cases[] = {
      {".halvorn/base.json", R"(invalid spec path ".halvorn/base.json")"},
      {".halvorn/base/layers/web.toml", R"(invalid spec path ".halvorn/base/layers/web.toml")"},
      {"layers/.hidden.toml", R"(invalid spec path "layers/.hidden.toml")"},
      {".", R"(invalid spec path ".")"},
      {"layers/..", R"(invalid spec path "layers/..")"},
      {"layers/notes.txt", R"(invalid spec path "layers/notes.txt")"},
      {"layers/a\\b.toml", R"(invalid spec path "layers/a\\b.toml")"},
      {"linked/layers/web.toml",
       R"(invalid spec path "linked/layers/web.toml": )" + root + "/linked is a symbolic link"},
      {"layers/alias.toml",
       R"(invalid spec path "layers/alias.toml": )" + root + "/layers/alias.toml is a symbolic link"},
      {"../wc2/a.toml", "../wc2/a.toml is outside the working copy " + root},
      {"/etc/hosts.toml", "/etc/hosts.toml is outside the working copy " + root},
  };
  // 2^63, one more than the largest signed 64-bit value; it is refused although the path given
  // with it is valid.
  EXPECT_EQ(error_text([&] { restore_cmd(fx.cap.ctx, RestoreArgs{9223372036854775808u, {"layers/web.toml"}}); }),
            "revision 9223372036854775808 is out of range");
  for (const auto& [path, error] : cases) {
    // A good path first: nothing at all happens, not even for it.
    EXPECT_EQ(error_text([&, &path = path] { restore_cmd(fx.cap.ctx, RestoreArgs{7, {"layers/web.toml", path}}); }),
              error)
        << path;
  }
  // Checked once after the loop: the fixture is shared, so a request or write from any case would
  // show here.
  EXPECT_TRUE(fx.targets().empty());
  EXPECT_EQ(fx.cap.text(), "");
  EXPECT_EQ(get(fx.root / ".halvorn" / "base.json"), "{\"revision\": 40}\n");
  EXPECT_EQ(get(fx.root / ".halvorn" / "base" / "layers" / "web.toml"), "pristine\n");
  EXPECT_EQ(get(fx.root / "layers" / "web.toml"), "mine\n");
}

// The directory exists but has no base record, so taking the lock fails before the revision or the
// paths are looked at.
TEST(RestoreCmd, NeedsAWorkingCopy) {
  HistoryFixture fx(false);
  EXPECT_EQ(error_text([&] { restore_cmd(fx.cap.ctx, RestoreArgs{7, {"layers/a.toml"}}); }),
            "not in a working copy (run `halvornctl spec pull` first)");
  EXPECT_TRUE(fx.targets().empty());
}

}  // namespace
}  // namespace hv::cmd

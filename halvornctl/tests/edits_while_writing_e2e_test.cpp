// A user saving files while a pull or a rebase runs, as the built program meets it: the command
// is held after its checks (or with a file's new text written beside it, right before the
// rename) while the test saves, and then let go. What the user saved stays; the files the
// command would have replaced are named with the way out, and running it again finishes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "working_copy_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;

// r2 changes l014's first line, removes l016 and adds l017; l013 and l015 stay as they are.
const Files kR1 = {{"layers/l013.toml", "a = 1\n"},
                   {"layers/l014.toml", "x = 1\ny = 1\nz = 1\n"},
                   {"layers/l015.toml", "k = 1\n"},
                   {"layers/l016.toml", "g = 1\n"}};
const Files kR2 = {{"layers/l013.toml", "a = 1\n"},
                   {"layers/l014.toml", "x = 2\ny = 1\nz = 1\n"},
                   {"layers/l015.toml", "k = 1\n"},
                   {"layers/l017.toml", "n = 2\n"}};
// The user's saves: the last line of a file r2 changes, and a file r2 leaves alone.
constexpr const char* kSavedL014 = "x = 1\ny = 1\nz = 9\n";
constexpr const char* kMergedL014 = "x = 2\ny = 1\nz = 9\n";

// Where the command is held while the user saves: after its checks, and with the new text of
// l014 written beside it (right before the rename that would replace the file).
const std::vector<std::string> kHoldPoints = {"working-copy-checked", "temporary-written/l014.toml"};

class EditsWhileWritingE2e : public hv::test::WorkingCopyE2e {
 protected:
  void SetUp() override {
    serve_revision(1, kR1);
    ASSERT_EQ(run({"spec", "pull", "wc"}).code, 0);
    serve_revision(2, kR2);
  }
  // Runs `args` in the working copy, held at `point` while the user saves `saves`, and returns
  // its result.
  RunResult held_while(const std::vector<std::string>& args, const std::string& point, const Files& saves) {
    const auto run = held(args, root(), point);
    EXPECT_GT(run->reached(), 0) << point;
    for (const auto& [path, text] : saves) put(root() / path, text);
    return run->release();
  }
  // The command stopped with `error` (exit 1, nothing on stdout), what the user saved is there as
  // saved, and no temporary of a stopped write is left beside the files.
  void expect_stopped_keeping(const RunResult& r, const std::string& error, const Files& saves) {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + error + "\n");
    for (const auto& [path, text] : saves) EXPECT_EQ(get(root() / path), text) << path;
    expect_no_temporaries();
  }
  // The changed paths `status -o json` lists, with their kind, and the base revision.
  std::string status() {
    const RunResult r = run({"status", "-o", "json"}, root());
    EXPECT_EQ(r.code, 0) << r.err;
    const hv::core::Json j = hv::core::parse_json(r.out);
    std::string out = "r" + std::to_string(j.at("base_revision").get<std::int64_t>());
    for (const hv::core::Json& f : j.at("files"))
      out += " " + f.at("change").get<std::string>() + ":" + f.at("path").get<std::string>();
    return out;
  }
  // `body` once for each point of kHoldPoints, each time from a working copy freshly pulled at r1.
  void at_each_hold_point(const std::function<void(const std::string&)>& body) {
    for (const std::string& point : kHoldPoints) {
      SCOPED_TRACE(point);
      if (point != kHoldPoints.front()) {
        fs::remove_all(root());
        SetUp();
      }
      body(point);
    }
  }
  // No temporary of a stopped write is left beside the files.
  void expect_no_temporaries() {
    for (const auto& e : fs::directory_iterator(root() / "layers"))
      EXPECT_FALSE(hv::core::is_write_temporary(e.path().filename().native())) << e.path();
  }
};

TEST_F(EditsWhileWritingE2e, APullKeepsWhatTheUserSavesWhileItRuns) {
  at_each_hold_point([&](const std::string& point) {
    const Files saves = {{"layers/l014.toml", kSavedL014}, {"layers/l015.toml", "k = 9\n"}};
    const RunResult r = held_while({"spec", "pull", "--revision", "2"}, point, saves);
    expect_stopped_keeping(r,
                           "1 file(s) changed while the pull of r2 ran and were left as they are: layers/l014.toml; "
                           "run `halvornctl rebase` to merge them, or move them aside and run `halvornctl spec pull` "
                           "again",
                           saves);
    EXPECT_EQ(get(root() / "layers/l017.toml"), "n = 2\n");
    EXPECT_FALSE(fs::exists(root() / "layers/l016.toml"));

    // Pulling again names both saves; a rebase merges them onto r2.
    RunResult again = run({"spec", "pull", "--revision", "2"}, root());
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err,
              "error: cannot finish the interrupted pull of r2: 2 file(s) hold neither r1's text nor r2's: "
              "layers/l014.toml, layers/l015.toml; move them aside and run `halvornctl spec pull` again, or use "
              "`halvornctl rebase`\n");
    again = run({"rebase"}, root());
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(get(root() / "layers/l014.toml"), kMergedL014);
    EXPECT_EQ(get(root() / "layers/l015.toml"), "k = 9\n");
    EXPECT_EQ(status(), "r2 modified:layers/l014.toml modified:layers/l015.toml");
  });
}

TEST_F(EditsWhileWritingE2e, ARebaseKeepsWhatTheUserSavesWhileItRuns) {
  at_each_hold_point([&](const std::string& point) {
    // A change of the user's own before the rebase, which it carries over.
    put(root() / "layers/l015.toml", "k = 1\nlocal = 1\n");
    const Files saves = {{"layers/l014.toml", kSavedL014}, {"layers/l013.toml", "a = 9\n"}};
    const RunResult r = held_while({"rebase"}, point, saves);
    expect_stopped_keeping(r,
                           "1 file(s) changed while the rebase to r2 ran and were left as they are: layers/l014.toml; "
                           "run `halvornctl rebase` again to merge them",
                           saves);

    // Run again, it merges the saved file from the old base and ends as one rebase would.
    const RunResult again = run({"rebase"}, root());
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "rebased:       r1 \u2192 r2\nfiles updated: 3\n");
    EXPECT_EQ(get(root() / "layers/l014.toml"), kMergedL014);
    EXPECT_EQ(get(root() / "layers/l013.toml"), "a = 9\n");
    EXPECT_EQ(get(root() / "layers/l015.toml"), "k = 1\nlocal = 1\n");
    EXPECT_EQ(get(root() / "layers/l017.toml"), "n = 2\n");
    EXPECT_FALSE(fs::exists(root() / "layers/l016.toml"));
    EXPECT_EQ(status(), "r2 modified:layers/l013.toml modified:layers/l014.toml modified:layers/l015.toml");
  });
}

}  // namespace

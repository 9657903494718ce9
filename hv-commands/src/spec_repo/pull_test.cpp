#include "spec_repo/pull.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "hv/test/api_fixture.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/core/error.hpp"
#include "hv/test/revision_archive.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::put;
using hv::test::revision_archive;
using testing::get;
using testing::TempDir;

const SpecTree kRevision7 = {{"layers/web.toml", "a = 1\n"}, {"routes/r.toml", "r = 1\n"}};

struct Outcome {
  std::uint8_t code = 0;
  std::string out;
  std::string error;  // the full error text, or "" on success
};

class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 7}}));
    serve_revision(7, kRevision7);
  }

  void serve_revision(std::int64_t revision, const SpecTree& tree) {
    api_.platform.on("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
                     Answer::text(revision_archive(tree), 200, "application/gzip"));
  }

  Outcome pull(const fs::path& cwd, PullArgs args = {}, bool json = false) {
    testing::Capture c(json);
    c.ctx.client = api_.client();
    c.ctx.cwd = cwd;
    Outcome o;
    try {
      o.code = pull_cmd(c.ctx, args);
    } catch (const hv::Error& e) {
      o.error = e.full();
    }
    o.out = c.text();
    return o;
  }

  // The targets of the logged requests, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : api_.platform.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  testing::ApiFixture api_;
  TempDir tmp_;
  fs::path root_ = tmp_.path() / "wc";
};

TEST_F(PullTest, WritesTheRevisionAsAWorkingCopy) {
  fs::create_directories(root_);
  Outcome o = pull(root_);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "r7: 2 files in " + root_.string() + "/.\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/7/archive"}));
  const std::optional<WorkingCopy> wc = find_working_copy(root_);
  ASSERT_TRUE(wc);
  EXPECT_EQ(read_working_tree(*wc), kRevision7);
  EXPECT_EQ(read_base_tree(*wc), kRevision7);
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), "{\n  \"revision\": 7\n}\n");
  // The stat cache of every file written, each with its base text.
  const std::optional<StatCache> cache = parse_stat_cache(get(root_ / ".halvorn" / "stat-cache"));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->entries.size(), kRevision7.size());
  for (const StatCacheEntry& e : cache->entries) {
    EXPECT_TRUE(kRevision7.contains(e.path) && e.in_base && e.in_working && e.written &&
                e.outcome == StatCacheEntry::Outcome::Same)
        << e.path;
  }

  // A named revision is fetched without asking for the latest; JSON names the directory as
  // given (relative to the working directory) and nothing else.
  api_.platform.clear_log();
  serve_revision(5, {{"tests/t.toml", "t\n"}});
  o = pull(tmp_.path(), PullArgs{fs::path("out"), 5}, true);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "{\n  \"dir\": \"" + (tmp_.path() / "out").string() + "\",\n  \"files\": 1,\n  \"revision\": 5\n}\n");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/spec/revisions/5/archive"});
  EXPECT_EQ(get(tmp_.path() / "out" / "tests" / "t.toml"), "t\n");

  // A revision number the base record cannot hold never reaches the platform.
  api_.platform.clear_log();
  o = pull(tmp_.path(), PullArgs{fs::path("big"), 9223372036854775808u});
  EXPECT_EQ(o.error, "revision 9223372036854775808 is out of range");
  EXPECT_TRUE(targets().empty());
}

TEST_F(PullTest, LeavesWorkAlone) {
  struct Case {
    const char* what;
    std::function<fs::path()> setup;  // gives the working directory of the pull
    std::string error;                // "{dir}" stands for the working directory
  };
  const std::vector<Case> cases = {
      {"edited working copy",
       [&] {
         write_checkout(root_, kRevision7, 7);
         put(root_ / "layers" / "web.toml", "a = 2\n");
         return root_;
       },
       "the working copy has 1 changed file(s); submit them, or use `halvornctl rebase`"},
      {"deleted and added files count too",
       [&] {
         write_checkout(root_, kRevision7, 7);
         fs::remove(root_ / "routes" / "r.toml");
         put(root_ / "layers" / "new.toml", "n\n");
         return root_;
       },
       "the working copy has 2 changed file(s); submit them, or use `halvornctl rebase`"},
      {"inside a working copy",
       [&] {
         write_checkout(root_, kRevision7, 7);
         return root_ / "layers";
       },
       "{dir}/. is inside the working copy " + root_.string()},
      {"spec file at the top",
       [&] {
         put(root_ / "web.toml", "w\n");
         return root_;
       },
       "{dir}/. already contains spec files"},
      {"spec file below",
       [&] {
         put(root_ / "layers" / "web.toml", "w\n");
         return root_;
       },
       "{dir}/. already contains spec files"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    const fs::path cwd = c.setup();
    const SpecTree before = walk_spec_files(root_);
    const std::string record = get(root_ / ".halvorn" / "base.json");
    api_.platform.clear_log();
    const Outcome o = pull(cwd);
    std::string expected = c.error;
    if (const auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, cwd.string());
    EXPECT_EQ(o.error, expected) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    // (Changes are refused once the record they were judged against was checked against the
    // platform's copy of the base revision: its archive is the one request.)
    if (o.error.find("changed file(s)") != std::string::npos) {
      ASSERT_EQ(targets().size(), 1u) << c.what;
      EXPECT_TRUE(targets().front().starts_with("GET /api/v1/spec/revisions/")) << c.what;
      EXPECT_TRUE(targets().front().ends_with("/archive")) << c.what;
    } else {
      EXPECT_TRUE(targets().empty()) << c.what;
    }
    EXPECT_EQ(walk_spec_files(root_), before) << c.what;
    EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), record) << c.what;
  }

  // Other files, hidden ones included, do not stand in the way, and stay.
  for (const char* name : {"README.md", ".notes.toml"}) {
    fs::remove_all(root_);
    put(root_ / name, "mine\n");
    const Outcome o = pull(root_);
    EXPECT_EQ(o.error, "") << name;
    EXPECT_EQ(get(root_ / name), "mine\n") << name;
    EXPECT_EQ(walk_spec_files(root_), kRevision7) << name;
  }
}

TEST_F(PullTest, PullingTheBaseRevisionAgainKeepsOnlyAnOpenChangeSet) {
  const ChangeSetRef recorded{"cs 1/x", 3, "open"};
  const std::string cs_target = "/api/v1/change-sets/cs%201%2Fx";
  struct Case {
    const char* what;
    std::optional<Answer> answer;  // none: the platform does not know it (404)
    bool kept;
  };
  const std::vector<Case> cases = {
      {"open", Answer::json({{"state", "open"}}), true},
      {"no state text", Answer::json({{"state", nullptr}}), true},
      {"merged", Answer::json({{"state", "merged"}}), false},
      {"closed", Answer::json({{"state", "closed"}}), false},
      {"unknown", std::nullopt, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    // A clean working copy whose files differ from what the platform now hands out for r7:
    // the pull rewrites them whatever happens to the change set.
    WorkingCopy wc = write_checkout(root_, {{"layers/web.toml", "a = 0\n"}, {"layers/gone.toml", "g\n"}}, 7, {.change_set = recorded});
    if (c.answer) {
      api_.platform.on("GET", cs_target, *c.answer);
    } else {
      api_.platform.on("GET", cs_target, Answer::problem(404, "Not Found"));
    }
    api_.platform.clear_log();
    const Outcome o = pull(root_);
    ASSERT_EQ(o.error, "") << c.what;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                   "GET /api/v1/spec/revisions/7/archive", "GET " + cs_target}))
        << c.what;
    const BaseInfo expected{7, c.kept ? std::optional<ChangeSetRef>(recorded) : std::nullopt};
    EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), base_info_text(expected)) << c.what;
    EXPECT_EQ(walk_spec_files(root_), kRevision7) << c.what;
    EXPECT_EQ(read_base_tree(require_working_copy(root_)), kRevision7) << c.what;
  }

  // Another revision never keeps it, and the platform is not asked.
  fs::remove_all(root_);
  WorkingCopy wc = write_checkout(root_, kRevision7, 6, {.change_set = recorded});
  api_.platform.clear_log();
  ASSERT_EQ(pull(root_).error, "");
  EXPECT_EQ(targets().size(), 2u);
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), "{\n  \"revision\": 7\n}\n");

  // A failed look-up ends the command before anything is written.
  wc = write_checkout(root_, kRevision7, 7, {.change_set = recorded});
  const std::string record = get(root_ / ".halvorn" / "base.json");
  api_.platform.on("GET", cs_target, Answer::problem(500, "Internal Server Error", "database down"));
  EXPECT_EQ(pull(root_).error, "500 database down");
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), record);
}

// A pull stopped half way (here by a folder in the way of its last file) is finished by the
// next one, of the same revision or a later one. A file changed since, which that would
// overwrite, is refused by name, and nothing is written.
// A revision the platform serves again with other content (a text of the same length changed,
// a file added, one gone): the pull of the revision the working copy stands on compares the
// archive's digests with the pristine tree's and writes what differs, working files and pristine
// tree alike; the status that follows trusts its caches and finds nothing changed.
TEST_F(PullTest, TheRevisionThereServedAgainWithOtherContentIsWritten) {
  write_checkout(root_, kRevision7, 7);
  ASSERT_TRUE(cached_working_copy_status(*find_working_copy(root_)).changes.empty());
  const SpecTree same_paths = {{"layers/web.toml", "a = 2\n"}, {"routes/r.toml", "r = 1\n"}};
  const SpecTree other_paths = {{"layers/web.toml", "a = 2\n"}, {"tests/t.toml", "t = 1\n"}};
  for (const SpecTree* again : {&same_paths, &other_paths}) {
    serve_revision(7, *again);
    Outcome o = pull(root_);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.out, "r7: 2 files in " + root_.string() + "/.\n");
    EXPECT_EQ(walk_spec_files(root_), *again);
    EXPECT_EQ(read_base_tree(*find_working_copy(root_)), *again);
    EXPECT_TRUE(cached_working_copy_status(*find_working_copy(root_)).changes.empty());
    EXPECT_FALSE(fs::exists(root_ / ".halvorn" / "pull.json"));
    EXPECT_FALSE(fs::exists(root_ / ".halvorn" / "base-update.json"));
  }

  // Served as it is now, nothing is written again.
  const std::string record = get(root_ / ".halvorn" / "base.json");
  struct stat before {};
  ASSERT_EQ(::stat((root_ / "layers" / "web.toml").c_str(), &before), 0);
  ASSERT_EQ(pull(root_).error, "");
  struct stat after {};
  ASSERT_EQ(::stat((root_ / "layers" / "web.toml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), record);
}

TEST_F(PullTest, AnInterruptedPullIsFinishedByTheNext) {
  const SpecTree r8 = {{"layers/web.toml", "a = 8\n"}, {"routes/r.toml", "r = 8\n"}, {"tests/z.toml", "z = 8\n"}};
  const SpecTree r9 = {{"layers/web.toml", "a = 9\n"}, {"tests/z.toml", "z = 9\n"}};
  serve_revision(8, r8);
  serve_revision(9, r9);
  const fs::path obstacle = root_ / "tests" / "z.toml";
  auto interrupted_pull = [&] {
    fs::create_directories(obstacle);
    api_.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 8}}));
    // (The pull writes into the working directory joined with ".".)
    EXPECT_EQ(pull(root_).error,
              "1 path(s) in the way of the pull of r8 were left as they are: tests/z.toml (a folder); move them aside "
              "and run `halvornctl spec pull` again");
  };

  // The first pull of a directory.
  interrupted_pull();
  EXPECT_EQ(find_working_copy(root_)->pull, (InterruptedPull{8, true}));
  fs::remove(obstacle);
  api_.platform.clear_log();
  Outcome o = pull(root_);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, "r8: 3 files in " + root_.string() + "/.\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/8/archive"}));
  EXPECT_EQ(walk_spec_files(root_), r8);
  EXPECT_EQ(*find_working_copy(root_), (WorkingCopy{root_, BaseInfo{8, std::nullopt}, std::nullopt}));

  // A pull over r7, finished with r9 once the file the user changed since holds a text of
  // one of them again.
  fs::remove_all(root_);
  write_checkout(root_, kRevision7, 7);
  interrupted_pull();
  put(root_ / "routes" / "r.toml", "mine\n");
  api_.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 9}}));
  const SpecTree before = walk_spec_files(root_);
  o = pull(root_);
  EXPECT_EQ(o.error,
            "cannot finish the interrupted pull of r8: 1 file(s) hold neither r7's text nor r8's: routes/r.toml; "
            "move them aside and run `halvornctl spec pull` again, or use `halvornctl rebase`");
  EXPECT_EQ(walk_spec_files(root_), before);
  EXPECT_EQ(find_working_copy(root_)->pull, (InterruptedPull{8, false}));

  put(root_ / "routes" / "r.toml", "r = 1\n");
  fs::remove(obstacle);
  api_.platform.clear_log();
  o = pull(root_);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/spec/revisions/latest",
                                                 "GET /api/v1/spec/revisions/9/archive",
                                                 "GET /api/v1/spec/revisions/8/archive"}));
  EXPECT_EQ(walk_spec_files(root_), r9);
  EXPECT_EQ(read_base_tree(*find_working_copy(root_)), r9);
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), "{\n  \"revision\": 9\n}\n");
  EXPECT_FALSE(fs::exists(root_ / ".halvorn" / "pull.json"));
}

TEST_F(PullTest, LatestRevisionMustBeASigned64BitInteger) {
  struct Case {
    std::string body;
    std::optional<std::int64_t> revision;  // none: refused
  };
  const std::vector<Case> cases = {
      {R"({"revision":12,"created_at":"x"})", 12},
      {R"({"revision":-4})", -4},
      {R"({"revision":9223372036854775807})", 9223372036854775807},
      {R"({"revision":9223372036854775808})", std::nullopt},
      {R"({"revision":1.5})", std::nullopt},
      {R"({"revision":7.0})", std::nullopt},
      {R"({"revision":"7"})", std::nullopt},
      {R"({"latest":7})", std::nullopt},
      {R"([7])", std::nullopt},
  };
  const std::shared_ptr<ApiClient> client = api_.client();
  for (const Case& c : cases) {
    api_.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::text(c.body, 200, "application/json"));
    if (c.revision) {
      EXPECT_EQ(fetch_latest_revision(*client), *c.revision) << c.body;
      continue;
    }
    try {
      fetch_latest_revision(*client);
      ADD_FAILURE() << c.body;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), "no revision in " + c.body) << c.body;
    }
  }
}

}  // namespace
}  // namespace hv::cmd

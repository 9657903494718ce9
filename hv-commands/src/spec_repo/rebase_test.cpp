#include "spec_repo/rebase.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "hv/test/api_fixture.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/core/error.hpp"
#include "hv/spec/load.hpp"
#include "hv/test/revision_archive.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/folder_watch.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::put;
using hv::test::revision_archive;
using testing::get;
using testing::TempDir;

using Updates = std::map<std::string, std::optional<std::string>>;
using Paths = std::vector<std::string>;

TEST(RebaseOverlayFiles, EachPathFollowsTheSidesThatChangedIt) {
  // A Layer as an editor leaves it: only its key order and blanks differ from the canonical
  // base, so it counts as unchanged.
  const std::string reformatted =
      "kind   =  \"Layer\"\napiVersion = 'v1'\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
      "[metadata]\nowner = \"ops\"\nname = \"web\"\n";
  const std::string layer = *hv::spec::canonicalize_spec_text("layers/web.toml", reformatted).canonical;
  ASSERT_NE(layer, reformatted);

  struct Row {
    std::string path;
    std::optional<std::string> b, w, t;
  };
  const std::vector<Row> rows = {
      {"a01.toml", "a\n", "a\n", "b\n"},                  // ours unchanged: take theirs
      {"a02.toml", "a\n", "a\n", "a\n"},                  // nobody changed it
      {"a03.toml", "a\n", "a\n", std::nullopt},           // ours unchanged, theirs deleted: remove
      {"a04.toml", "a\n", std::nullopt, std::nullopt},    // both deleted
      {"a05.toml", "a\n", std::nullopt, "a\n"},           // ours deleted, theirs unchanged: stays deleted
      {"a06.toml", "a\n", std::nullopt, "b"},             // ours deleted, theirs changed
      {"a07.toml", "a\n", "c", std::nullopt},             // ours changed, theirs deleted
      {"a08.toml", "a\n", "c\n", "a\n"},                  // ours changed, theirs unchanged: keep ours
      {"a09.toml", "1\n2\n3\n4\n5\n6\n", "1\nX\n3\n4\n5\n6\n", "1\n2\n3\n4\n5\nY\n"},  // clean merge
      {"a10.toml", "a\n", "same\n", "same\n"},            // both made the same change
      {"a11.toml", "a\n", "o\n", "t\n"},                  // both changed the line
      {"a12.toml", std::nullopt, "n\n", "n\n"},           // added alike on both sides
      {"a13.toml", std::nullopt, "o\n", "t\n"},           // added differently: merged on an empty base
      {"a14.toml", std::nullopt, "local\n", std::nullopt},  // a new local file
      {"a15.toml", std::nullopt, std::nullopt, "new\n"},  // a new file of the revision
      {"a16.toml", "1\n2\n3\n4\n5\n6\n", "1\nX\n3\n4\n5\nY\n", "1\n2\n3\n4\n5\nY\n"},  // merges to ours: no write
      {"layers/web.toml", layer, reformatted, layer},     // reformatting only: takes theirs
  };
  SpecTree base, working, latest;
  for (const Row& r : rows) {
    if (r.b) base[r.path] = *r.b;
    if (r.w) working[r.path] = *r.w;
    if (r.t) latest[r.path] = *r.t;
  }
  const RebaseUpdates got = rebase_overlay_files(base, working, latest, 8);
  const Updates expected = {
      {"a01.toml", "b\n"},
      {"a03.toml", std::nullopt},
      {"a06.toml", "<<<<<<< working copy\n# (deleted)\n=======\nb\n>>>>>>> r8\n"},
      {"a07.toml", "<<<<<<< working copy\nc\n=======\n# (deleted)\n>>>>>>> r8\n"},
      {"a09.toml", "1\nX\n3\n4\n5\nY\n"},
      {"a11.toml", "<<<<<<< working copy\no\n=======\nt\n>>>>>>> r8\n"},
      {"a13.toml", "<<<<<<< working copy\no\n=======\nt\n>>>>>>> r8\n"},
      {"a15.toml", "new\n"},
      {"layers/web.toml", layer},
  };
  EXPECT_EQ(got.updates, expected);
  EXPECT_EQ(got.conflicts, (Paths{"a06.toml", "a07.toml", "a11.toml", "a13.toml"}));
}

// After a pull from r3 to r4 was stopped part way: which base each file merges from, and so
// which files can conflict with r5 (those the user changed, or deleted while the pull ran).
TEST(RebaseOverlayFiles, AfterAnInterruptedPullOnlyTheUsersChangesConflict) {
  struct Row {
    std::string path;
    std::optional<std::string> b, i, w, t;
    std::optional<std::string> merged_from;  // the base the file merges from
  };
  const std::vector<Row> rows = {
      {"a01.toml", "a3\n", "a4\n", "a4\n", "a5\n", "a4\n"},              // written by the pull
      {"a02.toml", "a3\n", "a4\n", "a3\n", "a5\n", "a3\n"},              // not reached yet
      {"a03.toml", "a3\n", "a4\n", "mine\n", "a5\n", "a3\n"},            // changed by the user
      {"a04.toml", "a3\n", std::nullopt, std::nullopt, "a5\n", std::nullopt},  // removed by the pull
      {"a05.toml", std::nullopt, "a4\n", std::nullopt, "a5\n", std::nullopt},  // not written yet
      {"a06.toml", "a3\n", "a4\n", std::nullopt, "a5\n", "a3\n"},  // deleted by the user, not recorded yet
      {"a07.toml", std::nullopt, "a4\n", "a4\n", "a5\n", "a4\n"},         // added by the pull
      {"a08.toml", "a3\n", std::nullopt, "a3\n", "a5\n", "a3\n"},         // to be removed, not yet
      {"a09.toml", std::nullopt, std::nullopt, "local\n", std::nullopt, std::nullopt},  // the user's own
      {"a10.toml", "a3\n", "a4\n", std::nullopt, "a5\n", "a3\n"},       // deleted by the user while it ran
  };
  SpecTree base, interrupted, working, latest, expected;
  for (const Row& r : rows) {
    if (r.b) base[r.path] = *r.b;
    if (r.i) interrupted[r.path] = *r.i;
    if (r.w) working[r.path] = *r.w;
    if (r.t) latest[r.path] = *r.t;
    if (r.merged_from) expected[r.path] = *r.merged_from;
  }
  const SpecTree merged_from = base_after_interrupted_pull(base, interrupted, working, {"a10.toml"});
  EXPECT_EQ(merged_from, expected);
  // Every file but the user's takes r5 (or stays as it is); only the user's conflicts.
  const RebaseUpdates got = rebase_overlay_files(merged_from, working, latest, 5);
  EXPECT_EQ(got.updates, (Updates{{"a01.toml", "a5\n"},
                                  {"a02.toml", "a5\n"},
                                  {"a03.toml", "<<<<<<< working copy\nmine\n=======\na5\n>>>>>>> r5\n"},
                                  {"a04.toml", "a5\n"},
                                  {"a05.toml", "a5\n"},
                                  {"a06.toml", "<<<<<<< working copy\n# (deleted)\n=======\na5\n>>>>>>> r5\n"},
                                  {"a07.toml", "a5\n"},
                                  {"a08.toml", "a5\n"},
                                  {"a10.toml", "<<<<<<< working copy\n# (deleted)\n=======\na5\n>>>>>>> r5\n"}}));
  EXPECT_EQ(got.conflicts, (Paths{"a03.toml", "a06.toml", "a10.toml"}));
}

struct Outcome {
  std::uint8_t code = 0;
  std::string out;
  std::string error;
};

class RebaseTest : public ::testing::Test {
 protected:
  void SetUp() override { serve_latest(8, kTheirs); }

  void serve_latest(std::int64_t revision, const SpecTree& tree) {
    api_.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", revision}}));
    api_.platform.on("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
                     Answer::text(revision_archive(tree), 200, "application/gzip"));
  }

  // r7 with local edits: a.toml edited at the top (r8 edits its end), c.toml edited where r8
  // edits it too, d.toml unchanged (r8 deletes it), b.toml unchanged (r8 changes it).
  WorkingCopy edited_working_copy(std::optional<ChangeSetRef> change_set = std::nullopt) {
    WorkingCopy wc = write_checkout(root_, kBase, 7, {.change_set = std::move(change_set)});
    put(root_ / "layers" / "a.toml", "1\nX\n3\n4\n5\n6\n");
    put(root_ / "layers" / "c.toml", "mine\n");
    return wc;
  }

  Outcome rebase(bool json = false) {
    testing::Capture c(json);
    c.ctx.client = api_.client();
    c.ctx.cwd = root_ / "layers";
    Outcome o;
    try {
      o.code = rebase_cmd(c.ctx);
    } catch (const hv::Error& e) {
      o.error = e.full();
    }
    o.out = c.text();
    return o;
  }

  const SpecTree kBase = {{"layers/a.toml", "1\n2\n3\n4\n5\n6\n"},
                          {"layers/b.toml", "old\n"},
                          {"layers/c.toml", "x\n"},
                          {"routes/d.toml", "gone\n"}};
  const SpecTree kTheirs = {{"layers/a.toml", "1\n2\n3\n4\n5\nY\n"},
                            {"layers/b.toml", "new\n"},
                            {"layers/c.toml", "theirs\n"}};
  testing::ApiFixture api_;
  TempDir tmp_;
  fs::path root_ = tmp_.path() / "wc";
};

TEST_F(RebaseTest, CarriesTheOverlayOntoTheLatestRevision) {
  edited_working_copy();
  Outcome o = rebase();
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.out,
            "rebased:       r7 \u2192 r8\n"
            "files updated: 4\n"
            "conflict: layers/c.toml\n");
  EXPECT_EQ(walk_spec_files(root_), (SpecTree{{"layers/a.toml", "1\nX\n3\n4\n5\nY\n"},
                                              {"layers/b.toml", "new\n"},
                                              {"layers/c.toml",
                                               "<<<<<<< working copy\nmine\n=======\ntheirs\n>>>>>>> r8\n"}}));
  EXPECT_FALSE(fs::exists(root_ / "routes"));
  EXPECT_EQ(read_base_tree(require_working_copy(root_)), kTheirs);
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), "{\n  \"revision\": 8\n}\n");

  // Once there, the command only says so.
  api_.platform.clear_log();
  o = rebase();
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "already at the latest revision r8\n");
  EXPECT_EQ(api_.platform.requests().size(), 1u);
}

TEST_F(RebaseTest, LeavesTheStatCacheOfWhatItWroteAndRead) {
  edited_working_copy();
  put(root_ / "layers" / "local.toml", "only here\n");
  ASSERT_EQ(rebase().error, "");
  const WorkingCopy wc = require_working_copy(root_);
  const std::optional<StatCache> cache = parse_stat_cache(get(root_ / ".halvorn" / "stat-cache"));
  ASSERT_TRUE(cache);
  std::map<std::string, StatCacheEntry> entries;
  for (const StatCacheEntry& e : cache->entries) entries.emplace(e.path, e);
  using Outcome = StatCacheEntry::Outcome;
  struct Row {
    std::string path;
    bool in_base, in_working, written;
    Outcome outcome;
  };
  // Merged, taken from the revision, conflicted; a local file left alone; no routes/d.toml.
  for (const Row& r : std::vector<Row>{{"layers/a.toml", true, true, true, Outcome::Changed},
                                       {"layers/b.toml", true, true, true, Outcome::Same},
                                       {"layers/c.toml", true, true, true, Outcome::Changed},
                                       {"layers/local.toml", false, true, false, Outcome::Unknown}}) {
    ASSERT_EQ(entries.count(r.path), 1u) << r.path;
    const StatCacheEntry& e = entries.at(r.path);
    EXPECT_EQ(std::tuple(e.in_base, e.in_working, e.written, e.outcome),
              std::tuple(r.in_base, r.in_working, r.written, r.outcome))
        << r.path;
  }
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_TRUE(cache->base_written);
  EXPECT_EQ(cached_working_copy_status(wc).changes, working_copy_status(wc));
}

TEST_F(RebaseTest, JsonForms) {
  edited_working_copy();
  Outcome o = rebase(true);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.out,
            "{\n"
            "  \"changed\": [\n    \"layers/a.toml\",\n    \"layers/b.toml\",\n    \"layers/c.toml\",\n"
            "    \"routes/d.toml\"\n  ],\n"
            "  \"conflicts\": [\n    \"layers/c.toml\"\n  ],\n"
            "  \"from\": 7,\n"
            "  \"revision\": 8\n"
            "}\n");
  o = rebase(true);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "{\n  \"changed\": [],\n  \"conflicts\": [],\n  \"revision\": 8\n}\n");
}

TEST_F(RebaseTest, ForgetsAChangeSetThePlatformMergedOrClosed) {
  const ChangeSetRef recorded{"cs/../7", 3, "open"};
  const std::string cs_target = "/api/v1/change-sets/cs%2F..%2F7";
  struct Case {
    const char* what;
    Answer answer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"open", Answer::json({{"state", "open"}}), true},
      {"merged", Answer::json({{"state", "merged"}}), false},
      {"closed", Answer::json({{"state", "closed"}}), false},
      {"unknown to the platform", Answer::problem(404, "Not Found"), true},
  };
  for (const bool at_latest : {true, false}) {
    for (const Case& c : cases) {
      fs::remove_all(root_);
      edited_working_copy(recorded);
      serve_latest(at_latest ? 7 : 8, at_latest ? kBase : kTheirs);
      api_.platform.on("GET", cs_target, c.answer);
      api_.platform.clear_log();
      const Outcome o = rebase();
      ASSERT_EQ(o.error, "") << c.what;
      EXPECT_EQ(api_.platform.requests("GET", cs_target).size(), 1u) << c.what;
      const BaseInfo expected{at_latest ? 7 : 8, c.kept ? std::optional<ChangeSetRef>(recorded) : std::nullopt};
      EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), base_info_text(expected)) << c.what << at_latest;
    }
  }
  // A failed look-up ends the command before anything is written.
  fs::remove_all(root_);
  edited_working_copy(recorded);
  const SpecTree before = walk_spec_files(root_);
  api_.platform.on("GET", cs_target, Answer::problem(500, "Internal Server Error", "database down"));
  EXPECT_EQ(rebase().error, "500 database down");
  EXPECT_EQ(walk_spec_files(root_), before);
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), base_info_text({7, recorded}));
}

// A revision that turns a folder into a file and a file into a folder, and the way back: the
// rebase removes before it writes (with the folders its removals empty), so it ends in one run
// with the user's change carried over.
TEST_F(RebaseTest, SwapsFoldersAndFilesInOneRun) {
  const std::string lines = "1\n2\n3\n4\n5\n6\n";
  const SpecTree r7 = {{"conf/d.toml/sub/x.toml", "x = 7\n"}, {"conf/e.toml", "e = 7\n"}, {"layers/a.toml", lines}};
  const SpecTree r8 = {{"conf/d.toml", "d = 8\n"}, {"conf/e.toml/y.toml", "y = 8\n"}, {"layers/a.toml", lines + "7\n"}};
  write_checkout(root_, r7, 7);
  put(root_ / "layers" / "a.toml", "0\n" + lines);
  for (const auto& [revision, tree] : {std::pair{8, &r8}, std::pair{9, &r7}}) {
    serve_latest(revision, *tree);
    const Outcome o = rebase();
    ASSERT_EQ(o.error, "") << revision;
    EXPECT_EQ(o.code, 0);
    SpecTree want = *tree;
    want["layers/a.toml"] = "0\n" + tree->at("layers/a.toml");
    EXPECT_EQ(walk_spec_files(root_), want);
    EXPECT_EQ(read_base_tree(require_working_copy(root_)), *tree);
  }
}

// What the user put where the rebase must write (a folder holding a file of theirs where the
// revision puts a file, a file or a link where it makes a folder) is left as it is and named
// with the way out, run after run: the rest is written and the base stays. Moved aside, the
// rebase run again ends as one run would have.
TEST_F(RebaseTest, WhatTheUserPutInTheWayIsLeftAndNamedUntilMovedAside) {
  const std::string lines = "1\n2\n3\n4\n5\n6\n";
  const SpecTree r7 = {{"conf/d.toml/x.toml", "x = 7\n"}, {"layers/a.toml", lines}};
  const SpecTree r8 = {{"conf/d.toml", "d = 8\n"}, {"layers/a.toml", lines + "7\n"}, {"routes/r.toml", "r = 8\n"}};
  serve_latest(8, r8);
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& outside)> put_there;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"a folder holding a file of the user's",
       [](const fs::path& r, const fs::path&) { put(r / "conf/d.toml/mine.toml", "m = 1\n"); }, "conf/d.toml (a folder)"},
      {"a file where a folder goes", [](const fs::path& r, const fs::path&) { put(r / "routes", "notes\n"); },
       "routes (a file)"},
      {"a link where a folder goes",
       [](const fs::path& r, const fs::path& o) { fs::create_directory_symlink(o, r / "routes"); },
       "routes (a symbolic link)"},
  };
  // The same rebase with nothing in the way.
  write_checkout(root_, r7, 7);
  put(root_ / "layers" / "a.toml", "0\n" + lines);
  const Outcome want = rebase();
  ASSERT_EQ(want.error, "");
  const SpecTree want_files = walk_spec_files(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const fs::path outside = tmp_.path() / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    write_checkout(root_, r7, 7);
    put(root_ / "layers" / "a.toml", "0\n" + lines);
    c.put_there(root_, outside);
    const fs::path in_the_way = root_ / c.named.substr(0, c.named.find(' '));
    for (int run = 0; run < 2; ++run) {
      const Outcome o = rebase();
      EXPECT_EQ(o.error, "1 path(s) in the way of the rebase to r8 were left as they are: " + c.named +
                             "; move them aside and run `halvornctl rebase` again");
      EXPECT_TRUE(fs::exists(fs::symlink_status(in_the_way)));
      EXPECT_EQ(get(root_ / "layers" / "a.toml"), "0\n" + lines + "7\n");
      EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), "{\n  \"revision\": 7\n}\n");
    }
    EXPECT_TRUE(fs::is_empty(outside));
    fs::rename(in_the_way, tmp_.path() / "moved aside");
    const Outcome o = rebase();
    EXPECT_EQ(std::tuple(o.error, o.code, o.out), std::tuple(want.error, want.code, want.out));
    EXPECT_EQ(walk_spec_files(root_), want_files);
    EXPECT_EQ(read_base_tree(require_working_copy(root_)), r8);
    fs::remove_all(tmp_.path() / "moved aside");
  }
}

// The spec paths whose files (working or pristine) a run read, as the system reported it.
std::set<std::string> spec_files_read(const std::vector<hv::test::FolderWatch::Event>& events) {
  std::set<std::string> out;
  const std::string pristine = ".halvorn/base/";
  for (const hv::test::FolderWatch::Event& e : events) {
    if ((e.mask & IN_ACCESS) == 0 || (e.mask & IN_ISDIR) != 0 || !e.name.ends_with(".toml")) continue;
    std::string path = e.folder + "/" + e.name;
    out.insert(path.starts_with(pristine) ? path.substr(pristine.size()) : path);
  }
  return out;
}

// Moves the records a checkout left (the stat cache, the base's digests) to a later time, as a
// later command finds them: every file written before them is settled.
void settle_records(const fs::path& root) {
  struct timespec later {};
  ::clock_gettime(CLOCK_REALTIME, &later);
  later.tv_sec += 3600;
  const struct timespec times[2] = {later, later};
  for (const char* record : {"stat-cache", "base-digests"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / ".halvorn" / record).c_str(), times, 0), 0) << record;
}

// A rebase reads the files the revision changes and those the user changed, nothing else: of 240
// files, the eight either side changed (or that a tree-wide edit damaged in the pristine tree),
// whatever the size of the trees. Each side's change comes out as one run of the whole merge
// would leave it: a file only the revision changed takes its text, one only the user changed (or
// only reformatted) stays as the user left it, one both changed is merged; the damaged pristine
// file is put right with the rest of the new base, and the stat cache left answers as the trees do.
TEST_F(RebaseTest, ReadsOnlyWhatEitherSideChanged) {
  const std::string lines = "2\n3\n4\n5\n6\n";
  auto file = [](int i) { return "layers/d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".toml"; };
  auto layer = [](const std::string& owner) {
    return *hv::spec::canonicalize_spec_text(
                "layers/web.toml", "apiVersion = \"v1\"\nkind = \"Layer\"\n[metadata]\nname = \"web\"\nowner = \"" +
                                       owner + "\"\n[spec]\nagentKind = \"telegraf\"\nprecedence = 10\nselector = {}\n")
                .canonical;
  };
  const std::string reformatted = "kind = \"Layer\"\napiVersion = \"v1\"\n[spec]\nagentKind = \"telegraf\"\n"
                                  "precedence = 10\nselector = {}\n[metadata]\nowner = \"ops\"\nname = \"web\"\n";
  ASSERT_EQ(*hv::spec::canonicalize_spec_text(file(8), reformatted).canonical, layer("ops"));
  SpecTree r7;
  for (int i = 0; i < 240; ++i) r7[file(i)] = std::to_string(i) + "\n" + lines;
  r7[file(8)] = r7[file(9)] = layer("ops");
  SpecTree r8 = r7;
  r8[file(1)] = "1\n" + lines + "r8\n";   // the revision's
  r8[file(2)] = "2\n" + lines + "r8\n";   // both: merged
  r8.erase(file(3));                        // removed by the revision
  r8[file(5)] = "5 r8\n" + lines;          // both, the same line: a conflict
  r8[file(9)] = layer("dev");               // the revision's; the user only reformatted it
  r8["layers/new.toml"] = "new\n";
  serve_latest(8, r8);
  write_checkout(root_, r7, 7);
  settle_records(root_);
  put(root_ / file(2), "2 mine\n" + lines);
  put(root_ / file(4), "4 mine\n" + lines);
  put(root_ / file(5), "5 mine\n" + lines);
  fs::remove(root_ / file(6));
  put(root_ / ".halvorn" / "base" / file(7), "damaged\n");
  put(root_ / file(8), reformatted);
  put(root_ / file(9), reformatted);

  hv::test::FolderWatch watch(root_);
  const Outcome o = rebase();
  const std::set<std::string> read = spec_files_read(watch.drain());
  EXPECT_EQ(o.code, 3) << o.error;
  EXPECT_EQ(o.out, "rebased:       r7 \u2192 r8\nfiles updated: 6\nconflict: " + file(5) + "\n");
  std::set<std::string> changed;
  for (int i = 1; i <= 9; ++i) changed.insert(file(i));
  EXPECT_TRUE(std::includes(changed.begin(), changed.end(), read.begin(), read.end()))
      << ::testing::PrintToString(read);

  SpecTree want = r8;
  want[file(2)] = "2 mine\n" + lines + "r8\n";
  want[file(4)] = "4 mine\n" + lines;
  want[file(5)] = "<<<<<<< working copy\n5 mine\n=======\n5 r8\n>>>>>>> r8\n" + lines;
  want.erase(file(6));
  want[file(8)] = reformatted;
  EXPECT_EQ(walk_spec_files(root_), want);
  const WorkingCopy wc = require_working_copy(root_);
  // The record of the new base's digests holds its pristine files' stats as they are, those it
  // wrote and those it left: a later look at the whole pristine tree (a pull of the revision
  // already there) reads only the file damaged before, which the rebase neither read nor wrote
  // (it looks at no other pristine file) and which that pull puts right.
  settle_records(root_);
  hv::test::FolderWatch later(root_);
  EXPECT_EQ(check_pristine_tree(wc, RecordedBase(wc)).damaged(RecordedBase(wc)), std::vector<std::string>{file(7)});
  EXPECT_EQ(spec_files_read(later.drain()), std::set<std::string>{file(7)});
  SpecTree base = r8;
  base.erase(file(7));
  EXPECT_EQ(read_checked_base_tree(wc).texts, base);
  EXPECT_EQ(cached_working_copy_status(wc).changes, working_copy_status(wc));
}

// Lowers the largest file this process may write, for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_;
};

TEST_F(RebaseTest, AFailedWriteLeavesTheUsersFileWholeAndTheOldBase) {
  // r8 puts a long header in front of a.toml; the user edited its last line. The merged text
  // is larger than the process may write.
  const std::string lines = "1\n2\n3\n4\n5\n6\n";
  const std::string header(600, '#');
  serve_latest(8, {{"layers/a.toml", header + "\n" + lines}});
  write_checkout(root_, {{"layers/a.toml", lines}}, 7);
  const std::string mine = "1\n2\n3\n4\n5\nmine\n";
  put(root_ / "layers" / "a.toml", mine);

  Outcome o;
  {
    FileSizeLimit limit(256);
    o = rebase();
  }
  EXPECT_EQ(o.error, "writing " + (root_ / "layers" / "a.toml").string() + ": " + hv::os_error_text(EFBIG));
  EXPECT_EQ(get(root_ / "layers" / "a.toml"), mine);
  EXPECT_FALSE(fs::exists(root_ / "layers" / "a.toml.tmp"));
  EXPECT_EQ(get(root_ / ".halvorn" / "base.json"), "{\n  \"revision\": 7\n}\n");
  EXPECT_EQ(read_base_tree(*find_working_copy(root_)), (SpecTree{{"layers/a.toml", lines}}));

  // With room to write, the same command completes.
  o = rebase();
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(get(root_ / "layers" / "a.toml"), header + "\n1\n2\n3\n4\n5\nmine\n");
}

}  // namespace
}  // namespace hv::cmd

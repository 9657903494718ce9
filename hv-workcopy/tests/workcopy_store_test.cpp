#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/tree_writer.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "hv/cmd/workcopy/changes.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/working_files.hpp"
#include "hv/core/error.hpp"
#include "hv/core/private_file.hpp"
#include "hv/test/temp_tree.hpp"
#include "hv/test/error_text.hpp"
#include <sstream>

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

namespace fs = std::filesystem;

using testing::get;
using testing::put;
using testing::TempDir;

// ---- The base record

TEST(BaseRecord, WrittenFormAndRoundTrip) {
  EXPECT_EQ(base_info_text({5, std::nullopt}), "{\n  \"revision\": 5\n}\n");
  const BaseInfo full{-3, ChangeSetRef{"cs-\"1\"\n", 42, "open"}};
  EXPECT_EQ(base_info_text(full),
            "{\n  \"revision\": -3,\n  \"change_set\": {\n    \"id\": \"cs-\\\"1\\\"\\n\",\n"
            "    \"number\": 42,\n    \"state\": \"open\"\n  }\n}\n");
  EXPECT_EQ(base_info_text({1, ChangeSetRef{"x", 2, std::nullopt}}),
            "{\n  \"revision\": 1,\n  \"change_set\": {\n    \"id\": \"x\",\n    \"number\": 2\n  }\n}\n");
  EXPECT_EQ(parse_base_info(base_info_text(full)), full);
  EXPECT_EQ(parse_base_info(base_info_text({5, std::nullopt})), (BaseInfo{5, std::nullopt}));
}

TEST(BaseRecord, Reading) {
  struct Case {
    std::string text;
    BaseInfo expected;
  };
  const ChangeSetRef cs{"a", 7, std::nullopt};
  const std::vector<Case> good = {
      {R"({"revision": 4, "change_set": null})", {4, std::nullopt}},
      {R"( {"change_set": {"number": 7, "id": "a", "x": [1]}, "revision": 4, "other": {"revision": 1}} )", {4, cs}},
      {R"({"revision": 4, "change_set": {"id": "a", "number": 7, "state": null}})", {4, cs}},
      {R"({"revision": 9223372036854775807})", {9223372036854775807, std::nullopt}},
      {R"({"revision": 4, "revision2": 4, "unknown": 1, "unknown": 2})", {4, std::nullopt}},
      {R"([4])", {4, std::nullopt}},
      {R"([4, ["a", 7]])", {4, cs}},
      {R"([4, ["a", 7, "merged"]])", {4, ChangeSetRef{"a", 7, "merged"}}},
  };
  for (const Case& c : good) EXPECT_EQ(parse_base_info(c.text), c.expected) << c.text;

  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"revision": 1, "revision": 2})", "duplicate field `revision`"},
      {R"({"revision": 1, "change_set": {"id": "a", "id": "b", "number": 1}})", "duplicate field `id`"},
      {R"({"change_set": null})", "missing field `revision`"},
      {R"({"revision": 1, "change_set": {"id": "a"}})", "missing field `number`"},
      {R"({"revision": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"revision": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"revision": "1"})", "invalid type: string \"1\", expected i64"},
      {R"([])", "invalid length 0, expected struct BaseInfo with 2 elements"},
      {R"([1, ["a"]])", "invalid length 1, expected struct ChangeSetRef with 3 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct BaseInfo"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_EQ(error_text([&text = text] { parse_base_info(text); }), message) << text;
  }
  EXPECT_NE(error_text([] { parse_base_info(R"({"revision": 1} x)"); }).find(" at line 1 column"), std::string::npos);
}

// A pull record names the files the user deleted while the pull ran, when there are any.
TEST(PullRecord, WrittenFormAndRoundTrip) {
  EXPECT_EQ(pull_record_text(2, 1), "{\n  \"from\": 1,\n  \"revision\": 2,\n  \"state\": \"in progress\"\n}\n");
  const std::vector<std::string> deleted = {"a \"b\".toml", "c/d.toml"};
  const std::string text = pull_record_text(2, 1, deleted);
  EXPECT_EQ(text,
            "{\n  \"deleted\": [\n    \"a \\\"b\\\".toml\",\n    \"c/d.toml\"\n  ],\n  \"from\": 1,\n  \"revision\": 2,\n"
            "  \"state\": \"in progress\"\n}\n");
  const PullRecord record = parse_pull_record(text);
  EXPECT_EQ(std::tuple(record.revision, record.from, record.deleted), std::tuple(2, std::optional<std::int64_t>(1), deleted));
  EXPECT_TRUE(parse_pull_record(pull_record_text(2)).deleted.empty());
  EXPECT_EQ(error_text([] { parse_pull_record(R"({"revision": 2, "deleted": "a.toml"})"); }),
            "invalid type: string \"a.toml\", expected a sequence");
  EXPECT_EQ(error_text([] { parse_pull_record(R"({"revision": 2, "deleted": [1]})"); }),
            "invalid type: integer `1`, expected a string");
}

// ---- Finding the working copy

TEST(FindWorkingCopy, WalksUpToTheFirstRecord) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  put(root / ".halvorn" / "base.json", "{\"revision\": 12}\n");
  // A marker without a record, and a record that is a directory, are passed over.
  fs::create_directories(root / "layers" / ".halvorn");
  fs::create_directories(root / "layers" / "team" / ".halvorn" / "base.json");
  fs::create_directories(root / "layers" / "team" / "deep");

  const auto wc = find_working_copy(root / "layers" / "team" / "deep");
  ASSERT_TRUE(wc);
  EXPECT_EQ(wc->root, root);
  EXPECT_EQ(wc->base.revision, 12);
  EXPECT_EQ(require_working_copy(root).root, root);

  EXPECT_FALSE(find_working_copy(dir.path()));
  EXPECT_EQ(error_text([&] { require_working_copy(dir.path()); }),
            "not in a working copy (run `halvornctl spec pull` first)");

  put(root / ".halvorn" / "base.json", "{\"revision\": true}");
  EXPECT_EQ(error_text([&] { find_working_copy(root / "layers"); }),
            "reading " + (root / ".halvorn" / "base.json").string() +
                ": invalid type: boolean `true`, expected i64");
}

// ---- Trees

TEST(WalkSpecFiles, KeepsOnlySpecFiles) {
  TempDir dir;
  const fs::path d = dir.path();
  EXPECT_TRUE(walk_spec_files(d / "missing").empty());
  put(d / "file.toml", "x");
  EXPECT_TRUE(walk_spec_files(d / "file.toml").empty());
  fs::remove(d / "file.toml");

  put(d / "layers" / "web.toml", "web");
  put(d / "layers" / "team" / "a.toml", "a");
  put(d / "a.toml" / "inner.toml", "inner");  // a directory named like a spec file
  put(d / "notes.txt", "n");
  put(d / "x.TOML", "upper");
  put(d / ".hidden" / "h.toml", "h");
  put(d / "layers" / ".h.toml", "h");
  put(d / "layers" / "back\\slash.toml", "b");
  put(d / "outside" / "o.toml", "o");
  fs::create_symlink(d / "layers" / "web.toml", d / "layers" / "link.toml");
  fs::create_directory_symlink(d / "outside", d / "linked");
  ::mkfifo((d / "fifo.toml").c_str(), 0600);

  const SpecTree tree = walk_spec_files(d);
  const SpecTree expected = {{"a.toml/inner.toml", "inner"},
                             {"layers/team/a.toml", "a"},
                             {"layers/web.toml", "web"},
                             {"outside/o.toml", "o"}};
  EXPECT_EQ(tree, expected);
}

TEST(WalkSpecFiles, FileThatIsNotUtf8FailsTheWalk) {
  TempDir dir;
  put(dir.path() / "layers" / "ok.toml", "ok");
  put(dir.path() / "layers" / "bad.toml", std::string("a\xff", 2));
  EXPECT_EQ(error_text([&] { walk_spec_files(dir.path()); }),
            "reading " + (dir.path() / "layers" / "bad.toml").string() + ": stream did not contain valid UTF-8");
}

TEST(WalkSpecFiles, ManyDirectoriesAndLargeFiles) {
  // Enough directories for the walk to share them out, files larger than one read, and two
  // unreadable files: the one under the first path is reported, whoever read it.
  TempDir dir;
  SpecTree expected;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 12; ++f) {
      const std::string path =
          "kind" + std::to_string(d % 4) + "/dir" + std::to_string(d) + "/f" + std::to_string(f) + ".toml";
      const std::string text = path + "\n" + std::string(static_cast<std::size_t>(d * f), 'x');
      put(dir.path() / path, text);
      expected[path] = text;
    }
  }
  const std::string large = std::string(3 << 20, 'a') + "\xc3\xa9";
  put(dir.path() / "kind0" / "large.toml", large);
  expected["kind0/large.toml"] = large;
  EXPECT_EQ(walk_spec_files(dir.path()), expected);

  put(dir.path() / "kind3" / "dir39" / "bad.toml", "\xff");
  put(dir.path() / "kind1" / "dir9" / "bad.toml", std::string(200000, 'a') + "\xff");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error_text([&] { walk_spec_files(dir.path()); }),
              "reading " + (dir.path() / "kind1" / "dir9" / "bad.toml").string() +
                  ": stream did not contain valid UTF-8");
  }
}

// ---- Paths

TEST(WorkingCopyPaths, ArgumentsBecomePathsBelowTheRoot) {
  const WorkingCopy wc{"/w/root", {}};
  struct Case {
    fs::path cwd;
    std::string arg;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/w/root", "layers/./a/../web.toml", "layers/web.toml"},
      {"/w/root", ".", ""},
      {"/w/root/layers", "web.toml", "layers/web.toml"},
      {"/w/root/layers", "..", ""},
      {"/elsewhere", "/w/root/tests/a.toml", "tests/a.toml"},
      {"/w/root/layers/", "../tests//x.toml", "tests/x.toml"},
  };
  for (const Case& c : cases) EXPECT_EQ(spec_path_in_working_copy(wc, c.cwd, c.arg), c.expected) << c.arg;
  EXPECT_EQ(error_text([&] { spec_path_in_working_copy(wc, "/w/root", "../x.toml"); }),
            "../x.toml is outside the working copy /w/root");
  EXPECT_EQ(error_text([&] { spec_path_in_working_copy(wc, "/w", "rootless/x.toml"); }),
            "rootless/x.toml is outside the working copy /w/root");

  EXPECT_EQ(normalize_path_lexically("/a/./b/../../../c"), fs::path("/c"));
  EXPECT_EQ(normalize_path_lexically("a/../../b/."), fs::path("b"));
  EXPECT_EQ(relative_slash_path("/a/b", "/a/b/c/d.toml"), "c/d.toml");
  EXPECT_EQ(relative_slash_path("/a/b", "/a/b"), "");
  EXPECT_EQ(relative_slash_path("/a/b", "/x/y"), "/x/y");
}

// ---- Writes

TEST(WorkingCopyWrites, RemovingPrunesEmptyParentsButNeverTheRoot) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  put(root / "layers" / "team" / "a.toml", "a");
  put(root / "tests" / "t.toml", "t");
  {
    const WorkingCopyLock lock = WorkingCopyLock::take(root);
    remove_file_and_empty_dirs(lock.permit(), "layers/team/a.toml");
    EXPECT_FALSE(fs::exists(root / "layers"));
    EXPECT_TRUE(fs::exists(root / "tests" / "t.toml"));

    // A missing file is no error; its emptied parents still go.
    fs::create_directories(root / "monitors" / "empty");
    remove_file_and_empty_dirs(lock.permit(), "monitors/empty/gone.toml");
    EXPECT_FALSE(fs::exists(root / "monitors"));

    // A folder in the file's place is no file: it stays, empty or not.
    fs::create_directories(root / "routes" / "r.toml" / "sub");
    remove_file_and_empty_dirs(lock.permit(), "routes/r.toml/sub");
    remove_file_and_empty_dirs(lock.permit(), "routes/r.toml");
    EXPECT_TRUE(fs::is_directory(root / "routes" / "r.toml" / "sub"));
    fs::remove_all(root / "routes");

    // A removal stopped between its file and its folders is finished by pruning them.
    fs::create_directories(root / "conf" / "d.toml" / "sub");
    put(root / "conf" / "keep.toml", "k");
    prune_empty_dirs(lock.permit(), "conf/d.toml/sub/x.toml");
    EXPECT_FALSE(fs::exists(root / "conf" / "d.toml"));
    EXPECT_TRUE(fs::exists(root / "conf" / "keep.toml"));
    remove_file_and_empty_dirs(lock.permit(), "conf/keep.toml");

    remove_file_and_empty_dirs(lock.permit(), "tests/t.toml");
  }
  // (The marker the lock made for itself went with it.)
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(WorkingCopyWrites, WriteOrRemoveAndLinks) {
  TempDir dir;
  const WorkingCopy wc{dir.path() / "root", {}};
  const WorkingCopyLock lock = WorkingCopyLock::take(wc.root);
  const WritePermit& permit = lock.permit();
  WorkingFilesWriter files(permit, wc);
  files.write_or_remove( "layers/new/web.toml", std::string("text"));
  EXPECT_EQ(get(wc.root / "layers" / "new" / "web.toml"), "text");
  files.write_or_remove("layers/new/web.toml", std::string("shorter"));
  EXPECT_EQ(get(wc.root / "layers" / "new" / "web.toml"), "shorter");
  files.write_or_remove("layers/new/web.toml", std::nullopt);
  EXPECT_FALSE(fs::exists(wc.root / "layers"));

  // A link at the target is never written through.
  put(dir.path() / "victim.txt", "keep");
  fs::create_directories(wc.root / "layers");
  fs::create_symlink(dir.path() / "victim.txt", wc.root / "layers" / "web.toml");
  const std::string message = error_text([&] { write_file_creating_dirs(permit, "layers/web.toml", "x"); });
  EXPECT_EQ(message.rfind("writing " + (wc.root / "layers" / "web.toml").string() + ": ", 0), 0u) << message;
  EXPECT_EQ(get(dir.path() / "victim.txt"), "keep");

  // Nor a linked folder below the root, or a path leaving it: nothing outside is written or removed.
  fs::create_directories(dir.path() / "elsewhere");
  put(dir.path() / "elsewhere" / "a.toml", "keep");
  fs::create_directory_symlink(dir.path() / "elsewhere", wc.root / "routes");
  EXPECT_EQ(error_text([&] { write_file_creating_dirs(permit, "routes/a.toml", "x"); }),
            "writing " + (wc.root / "routes").string() + ": refusing to write through a symbolic link");
  EXPECT_EQ(error_text([&] { remove_file_and_empty_dirs(permit, "routes/a.toml"); }),
            "removing " + (wc.root / "routes" / "a.toml").string() + ": " + (wc.root / "routes").string() +
                " is a symbolic link");
  EXPECT_EQ(error_text([&] { write_file_creating_dirs(permit, "../elsewhere/a.toml", "x"); }),
            "writing " + (wc.root / "../elsewhere/a.toml").string() + ": leads outside " + wc.root.string());
  EXPECT_EQ(get(dir.path() / "elsewhere" / "a.toml"), "keep");

  // A FIFO at the target is refused at once, without waiting for a reader, and stays a FIFO
  // (a pull, restore or rebase would otherwise hang on it); so is a device.
  fs::create_directories(wc.root / "tests");
  ASSERT_EQ(::mkfifo((wc.root / "tests" / "t.toml").c_str(), 0600), 0);
  EXPECT_EQ(error_text([&] { write_file_creating_dirs(permit, "tests/t.toml", "x"); }),
            "writing " + (wc.root / "tests" / "t.toml").string() + ": not a regular file; refusing to replace it");
  EXPECT_TRUE(fs::is_fifo(wc.root / "tests" / "t.toml"));
  EXPECT_EQ(error_text([&] { hv::core::FilesBeneath("/dev", hv::core::WriteOptions::user_file()).write("null", "x"); }),
            "/dev/null: not a regular file; refusing to replace it");
}

TEST(WorkingCopyWrites, FilesAreReplacedWholeAndStoppedWritesLeaveNothingBehind) {
  TempDir dir;
  const fs::path root = dir.path();
  put(root / "layers" / "web.toml", "old text\n");
  ASSERT_EQ(::chmod((root / "layers" / "web.toml").c_str(), 0640), 0);
  // What a write stopped before its rename leaves: hidden from every walk, and removed by the
  // next write into its folder. A name of the user's that only looks alike stays.
  const fs::path leftover = root / "layers" / ".web.toml.0123456789ab.tmp";
  put(leftover, "half a fi");
  put(root / "layers" / ".notes.tmp", "mine");
  EXPECT_EQ(walk_spec_files(root), (SpecTree{{"layers/web.toml", "old text\n"}}));
  // A second name for the old file keeps the old bytes: the new one is a new file.
  fs::create_hard_link(root / "layers" / "web.toml", root / "old-web");

  const WrittenStamp stamp =
      write_file_creating_dirs(WorkingCopyLock::take(root).permit(), "layers/web.toml", "new text\n");
  struct stat st {};
  ASSERT_EQ(::lstat((root / "layers" / "web.toml").c_str(), &st), 0);
  EXPECT_EQ(get(root / "layers" / "web.toml"), "new text\n");
  EXPECT_EQ(get(root / "old-web"), "old text\n");
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permission bits of the file replaced";
  EXPECT_EQ(stamp.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(stamp.size, 9u);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(get(root / "layers" / ".notes.tmp"), "mine");
  EXPECT_TRUE(hv::core::is_write_temporary(".web.toml.0123456789ab.tmp"));
  for (const char* name : {".notes.tmp", ".web.toml.0123456789AB.tmp", "web.toml.0123456789ab.tmp", ".0123456789ab.tmp"})
    EXPECT_FALSE(hv::core::is_write_temporary(name)) << name;
}

TEST(Checkout, PullOverAnExistingWorkingCopy) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  WorkingCopy wc = write_checkout(root, {{"layers/a.toml", "a1"}, {"layers/old/b.toml", "b1"}}, 3);
  EXPECT_EQ(wc.base, (BaseInfo{3, std::nullopt}));
  EXPECT_EQ(get(root / ".halvorn" / "base.json"), "{\n  \"revision\": 3\n}\n");

  // Local state: an edit, a local-only file, and a recorded change set.
  put(root / "layers" / "a.toml", "a-local");
  put(root / "layers" / "mine.toml", "mine");
  wc.base.change_set = ChangeSetRef{"id", 1, "open"};
  write_base_info(WorkingCopyLock::take(root).permit(), wc);
  EXPECT_EQ(require_working_copy(root).base.change_set->number, 1);

  const SpecTree next = {{"layers/a.toml", "a2"}, {"routes/r.toml", "r2"}};
  wc = write_checkout(root, next, 4);
  EXPECT_EQ(get(root / "layers" / "a.toml"), "a2");
  EXPECT_FALSE(fs::exists(root / "layers" / "old"));
  EXPECT_EQ(get(root / "layers" / "mine.toml"), "mine");
  EXPECT_EQ(read_base_tree(wc), next);
  EXPECT_EQ(require_working_copy(root / "routes").base, (BaseInfo{4, std::nullopt}));
  // Nothing of the old base is left: the one pristine tree, the stat cache of what it wrote,
  // the pristine tree's digests, and the lock its cache writes took.
  for (const auto& e : fs::directory_iterator(root)) EXPECT_NE(e.path().filename(), ".halvorn.new");
  for (const auto& e : fs::directory_iterator(root / ".halvorn")) {
    const fs::path name = e.path().filename();
    EXPECT_TRUE(name == "base" || name == "base.json" || name == "stat-cache" || name == "base-digests" ||
                name == "lock")
        << e.path();
  }
  EXPECT_EQ(pristine_dir(wc), root / ".halvorn" / "base");
  EXPECT_EQ(walk_spec_files(root / ".halvorn" / "base"), next);
  EXPECT_FALSE(fs::exists(root / ".halvorn" / "base" / "layers" / "old"));
}

TEST(Checkout, AnInterruptedPullLeavesRecordAndPristineTreeTogether) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  const SpecTree first = {{"layers/a.toml", "a1"}, {"layers/b.toml", "b1"}};
  write_checkout(root, first, 3);
  // A leftover of an earlier interrupted pull is ignored and replaced.
  put(root / ".halvorn.new" / "base.json", "{\"revision\": 99}");
  put(root / ".halvorn.new" / "base" / "junk.toml", "junk");
  EXPECT_EQ(require_working_copy(root).base.revision, 3);

  // The new revision cannot be written where the working copy has a directory: the pull
  // stops before the base record or the pristine tree changes, and says it was interrupted.
  fs::create_directories(root / "layers" / "c.toml" / "sub");
  const SpecTree interrupted = {{"layers/a.toml", "a2"}, {"layers/b2.toml", "n2"}, {"layers/c.toml", "c2"}};
  EXPECT_EQ(error_text([&] { write_checkout(root, interrupted, 4); }),
            "1 path(s) in the way of the pull of r4 were left as they are: layers/c.toml (a folder); move them aside "
            "and run `halvornctl spec pull` again");
  const std::optional<WorkingCopy> wc = find_working_copy(root / "layers");
  ASSERT_TRUE(wc);
  EXPECT_EQ(wc->base.revision, 3);
  EXPECT_EQ(wc->pull, (InterruptedPull{4, false}));
  EXPECT_EQ(read_base_tree(*wc), first);
  EXPECT_EQ(get(root / "layers" / "b2.toml"), "n2");
  EXPECT_EQ(error_text([&] { require_working_copy(root); }),
            "a pull of r4 was interrupted; run `halvornctl spec pull` again to finish it");
  // What merges the working files with the base can go on: the base is whole.
  EXPECT_EQ(require_whole_base(root).base.revision, 3);

  // Finished with another tree: what the old base and the interrupted revision had and it
  // lacks goes.
  fs::remove_all(root / "layers" / "c.toml");
  write_checkout(root, {{"layers/c.toml", "c2"}}, 4, {.interrupted = &interrupted});
  EXPECT_EQ(read_working_tree(require_working_copy(root)), (SpecTree{{"layers/c.toml", "c2"}}));
  EXPECT_EQ(read_base_tree(require_working_copy(root)), (SpecTree{{"layers/c.toml", "c2"}}));
  EXPECT_FALSE(fs::exists(root / ".halvorn" / kPullRecordFile));
  EXPECT_FALSE(fs::exists(root / ".halvorn.new"));
}

// A first pull records itself before it writes a file: stopped half way, the directory is a
// working copy of no base that says so (not a directory that merely holds spec files).
TEST(Checkout, AnInterruptedFirstPullIsRecordedBeforeItsFiles) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  fs::create_directories(root / "layers" / "b.toml");
  EXPECT_EQ(error_text([&] { write_checkout(root, {{"layers/a.toml", "a"}, {"layers/b.toml", "b"}}, 7); }),
            "1 path(s) in the way of the pull of r7 were left as they are: layers/b.toml (a folder); move them aside "
            "and run `halvornctl spec pull` again");
  EXPECT_EQ(get(root / "layers" / "a.toml"), "a");
  EXPECT_EQ(get(root / ".halvorn" / kPullRecordFile),
            "{\n  \"from\": null,\n  \"revision\": 7,\n  \"state\": \"in progress\"\n}\n");
  EXPECT_FALSE(fs::exists(root / ".halvorn" / kBaseRecordFile));
  const std::optional<WorkingCopy> wc = find_working_copy(root / "layers");
  ASSERT_TRUE(wc);
  EXPECT_EQ(wc->root, root);
  EXPECT_EQ(wc->pull, (InterruptedPull{7, true}));
  for (const auto& require : {require_working_copy, require_whole_base}) {
    EXPECT_EQ(error_text([&] { require(root); }),
              "a pull of r7 was interrupted; run `halvornctl spec pull` again to finish it");
  }

  // A record that does not read, or is far larger than one, is named by every command that
  // needs the working files, with the way out.
  const std::string record = (root / ".halvorn" / kPullRecordFile).string();
  const std::string way_out = "); run `halvornctl spec pull` to finish it with the latest revision";
  put(root / ".halvorn" / kPullRecordFile, "{\"state\": \"in progress\"}");
  const std::optional<WorkingCopy> unreadable = find_working_copy(root);
  ASSERT_TRUE(unreadable && unreadable->pull);
  EXPECT_EQ(unreadable->pull->unreadable, "reading " + record + ": missing field `revision`");
  EXPECT_EQ(error_text([&] { require_whole_base(root); }),
            "a pull was interrupted and its record cannot be read (reading " + record + ": missing field `revision`" +
                way_out);
  fs::resize_file(record, std::uintmax_t{1} << 30);
  EXPECT_EQ(error_text([&] { require_working_copy(root); }),
            "a pull was interrupted and its record cannot be read (reading " + record +
                ": file is larger than 67108864 bytes" + way_out);
}

TEST(Checkout, APullWritesOnlyTheFilesWhoseTextItChanges) {
  TempDir dir;
  const fs::path root = dir.path() / "wc";
  write_checkout(root, {{"layers/same.toml", "same\n"}, {"layers/edited.toml", "one\n"}, {"top.toml", "t\n"}}, 1);
  auto inode = [&](const char* path) {
    struct stat st {};
    EXPECT_EQ(::lstat((root / path).c_str(), &st), 0) << path;
    return st.st_ino;
  };
  const ino_t same = inode("layers/same.toml");
  const ino_t top = inode("top.toml");
  const ino_t edited = inode("layers/edited.toml");
  const ino_t pristine_same = inode(".halvorn/base/layers/same.toml");
  const ino_t pristine_edited = inode(".halvorn/base/layers/edited.toml");
  // A text the new revision changes is replaced, even by one of the same length, in the working
  // files and in the pristine tree alike.
  write_checkout(root, {{"layers/same.toml", "same\n"}, {"layers/edited.toml", "two\n"}, {"top.toml", "t\n"}}, 2);
  EXPECT_EQ(inode("layers/same.toml"), same);
  EXPECT_EQ(inode("top.toml"), top);
  EXPECT_NE(inode("layers/edited.toml"), edited);
  EXPECT_EQ(inode(".halvorn/base/layers/same.toml"), pristine_same);
  EXPECT_NE(inode(".halvorn/base/layers/edited.toml"), pristine_edited);
  EXPECT_EQ(get(root / "layers" / "edited.toml"), "two\n");
  EXPECT_EQ(get(pristine_dir(require_working_copy(root)) / "layers" / "edited.toml"), "two\n");
  // What the pull left alone is known to hold the base's text.
  EXPECT_TRUE(working_copy_status(require_working_copy(root)).empty());
}

TEST(Checkout, RecordIsReplacedNotRewrittenInPlace) {
  TempDir dir;
  WorkingCopy wc = write_checkout(dir.path(), {}, 1);
  const fs::path record = dir.path() / ".halvorn" / "base.json";
  // A second name for the old record keeps the old bytes: the new one is a new file.
  fs::create_hard_link(record, dir.path() / "old-record");
  wc.base.revision = 2;
  write_base_info(WorkingCopyLock::take(dir.path()).permit(), wc);
  EXPECT_EQ(get(dir.path() / "old-record"), "{\n  \"revision\": 1\n}\n");
  EXPECT_EQ(get(record), "{\n  \"revision\": 2\n}\n");
  for (const auto& e : fs::directory_iterator(dir.path() / ".halvorn"))
    EXPECT_FALSE(hv::core::is_write_temporary(e.path().filename().native())) << e.path();
}

}  // namespace
}  // namespace hv::cmd

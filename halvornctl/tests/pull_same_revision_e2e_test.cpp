// A pull of the revision the working copy already has, run as the built program against the
// platform double: it downloads the revision and compares, and writes only what differs. Files
// are told apart by their inodes: a file written again (whole, by a rename) has a new one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/base_check.hpp"
#include "hv/cmd/workcopy/base_info.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/pristine_tree.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::get;
using hv::test::put;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;
using Inodes = std::map<std::string, std::uint64_t>;

// Every file below `dir` (the marker's included) with its inode.
Inodes inodes(const fs::path& dir) {
  Inodes out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (e.is_regular_file() && ::lstat(e.path().c_str(), &st) == 0)
      out[fs::relative(e.path(), dir).string()] = static_cast<std::uint64_t>(st.st_ino);
  }
  return out;
}

// The paths of `after` that are new or hold another inode than in `before`.
std::vector<std::string> made(const Inodes& before, const Inodes& after) {
  std::vector<std::string> out;
  for (const auto& [path, inode] : after) {
    const auto it = before.find(path);
    if (it == before.end() || it->second != inode) out.push_back(path);
  }
  return out;
}

class PullSameRevisionE2e : public hv::test::PlatformE2e {
 protected:
  void SetUp() override {
    for (int f = 0; f < 20; ++f) {
      for (int i = 0; i < 5; ++i)
        r5_["layers/f" + std::to_string(f) + "/x" + std::to_string(i) + ".toml"] = "a = " + std::to_string(i) + "\n";
    }
    hv::cmd::write_checkout(root(), r5_, 5);
    serve_revision(5, r5_);
    // The first status leaves the stat cache.
    ASSERT_EQ(run({"status"}, root()).out, "base r5\nno changes\n");
  }
  Files r5_;
};

TEST_F(PullSameRevisionE2e, CreatesNoPristineFileWhenNothingDiffers) {
  const Inodes before = inodes(root());
  const RunResult r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "r5: 100 files in " + root().string() + "/.\n");
  // Nothing is made: no pristine file, no working file, no base record, and the caches that
  // vouched for them hold as they are.
  EXPECT_EQ(made(before, inodes(root())), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root() / ".halvorn" / "pull.json"));
  EXPECT_EQ(run({"status"}, root()).out, "base r5\nno changes\n");
}

// What differs is mended, file by file: a pull of r6 from r5 was stopped after its first file,
// and a file was added to the pristine tree by hand; `spec pull --revision 5` goes back.
// Everything else keeps its inode.
TEST_F(PullSameRevisionE2e, WritesOnlyWhatDiffers) {
  Files r6 = r5_;
  r6["layers/f3/x1.toml"] = "a = 6\n";
  serve_revision(6, r6, false);
  hv::cmd::write_pull_record(hv::cmd::WorkingCopyLock::take(root()).permit(), 6);
  put(root() / "layers" / "f3" / "x1.toml", "a = 6\n");
  const fs::path pristine = hv::cmd::pristine_dir(*hv::cmd::find_working_copy(root()));
  put(pristine / "layers" / "f4" / "extra.toml", "x = 1\n");
  const Inodes before = inodes(root());

  const RunResult r = run({"spec", "pull", "--revision", "5"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  // (The caches go before the pristine tree changes and are made again after it: a new one may
  // be given the number of the one that went.)
  std::vector<std::string> made_files = made(before, inodes(root()));
  std::erase_if(made_files, [](const std::string& f) { return f == ".halvorn/base-digests" || f == ".halvorn/stat-cache"; });
  EXPECT_EQ(made_files, (std::vector<std::string>{"layers/f3/x1.toml"}));
  EXPECT_FALSE(fs::exists(pristine / "layers" / "f4" / "extra.toml"));
  EXPECT_FALSE(fs::exists(root() / "layers" / "f4" / "extra.toml"));
  EXPECT_FALSE(fs::exists(root() / ".halvorn" / "pull.json"));
  EXPECT_EQ(hv::cmd::read_base_tree(*hv::cmd::find_working_copy(root())), r5_);
  EXPECT_EQ(get(root() / "layers" / "f3" / "x1.toml"), "a = 1\n");
  EXPECT_EQ(run({"status"}, root()).out, "base r5\nno changes\n");
}

// Of the revision already there, the files are compared by their digests; where they all hold,
// only the base record is written, and only when the change set it keeps is finished.
TEST_F(PullSameRevisionE2e, ForgetsAFinishedChangeSetAndWritesNothingElse) {
  hv::cmd::write_checkout(root(), r5_, 5, {.change_set = hv::cmd::ChangeSetRef{"cs/7", 12, "open"}});
  platform_.on("GET", "/api/v1/change-sets/cs%2F7", hv::test::Answer::json({{"state", "closed"}, {"number", 12}}));
  ASSERT_EQ(run({"status"}, root()).code, 0);
  const Inodes before = inodes(root());

  const RunResult r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(made(before, inodes(root())), std::vector<std::string>{".halvorn/base.json"});
  EXPECT_EQ(get(root() / ".halvorn" / "base.json"), "{\n  \"revision\": 5\n}\n");
}

// A file put into the pristine tree by hand is no file of the base (its record of digests
// lacks it): status is as it was, the same file in the working tree is the user's addition, and
// the pull, which the revision's digests alone no longer satisfy, removes it from the pristine
// tree (named), the working files left as they are.
TEST_F(PullSameRevisionE2e, RemovesWhatTheRevisionLacks) {
  const fs::path pristine = hv::cmd::pristine_dir(*hv::cmd::find_working_copy(root()));
  put(pristine / "layers" / "f4" / "extra.toml", "x = 1\n");
  ASSERT_EQ(run({"status"}, root()).out, "base r5\nno changes\n");
  put(root() / "layers" / "f4" / "extra.toml", "x = 1\n");
  ASSERT_EQ(run({"status"}, root()).out, "base r5\nA layers/f4/extra.toml  (1 syntax error(s))\n");
  fs::remove(root() / "layers" / "f4" / "extra.toml");
  const Inodes before = inodes(root());

  const RunResult r = run({"spec", "pull"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "warning: 1 file(s) of the pristine tree " + (root() / "." / ".halvorn" / "base").string() +
                       " do not match r5 as recorded: layers/f4/extra.toml; put right from the platform\n");
  EXPECT_FALSE(fs::exists(pristine / "layers" / "f4" / "extra.toml"));
  EXPECT_EQ(hv::cmd::read_base_tree(*hv::cmd::find_working_copy(root())), r5_);
  std::vector<std::string> made_files = made(before, inodes(root()));
  std::erase_if(made_files, [](const std::string& f) { return f.starts_with(".halvorn/"); });
  EXPECT_EQ(made_files, std::vector<std::string>{});
  EXPECT_EQ(run({"status"}, root()).out, "base r5\nno changes\n");
}

// A pristine folder the working copy's user cannot list (its permissions taken away) holds nothing
// the base vouches for: the user's pull of the revision already there, a pull of another one and a
// rebase give it back and write its files, naming them by their working-copy paths, never the
// program's descriptor. The user's edits, one beneath the folder and one elsewhere, are judged
// against the base's record and the platform's texts: a pull refuses them (and still puts the
// pristine tree right), a rebase merges them. A folder of another user cannot be given back: one
// line names it and the way out, and nothing is written.
TEST_F(PullSameRevisionE2e, PutsAnUnlistablePristineFolderRight) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // r6 changes a file beneath the folder and one elsewhere, adds one beneath it and removes one; of
  // another folder it only removes a file.
  Files r6 = r5_;
  r6["layers/f4/x1.toml"] = "a = 1\nb = 6\n";
  r6["layers/f7/x0.toml"] = "a = 0\nb = 6\n";
  r6["layers/f4/new.toml"] = "n = 6\n";
  r6.erase("layers/f4/x4.toml");
  r6.erase("layers/f9/x4.toml");
  const std::string pristine = (root() / "." / ".halvorn" / "base").string();
  const std::string all_of_f4 = "warning: 5 file(s) of the pristine tree " + pristine +
                                " do not match r5 as recorded: layers/f4/x0.toml, layers/f4/x1.toml, "
                                "layers/f4/x2.toml, layers/f4/x3.toml, layers/f4/x4.toml; put right from the "
                                "platform\n";
  const std::string refused =
      "error: the working copy has 2 changed file(s); submit them, or use `halvornctl rebase`\n";
  // (A pull names the pristine tree below the folder it was given, a rebase below the root.)
  const auto foreign = [](const std::string& tree) {
    return "error: the pristine folder " + tree +
           "/layers/f4 cannot be listed and its permissions cannot be given back; have its owner or root give it "
           "back to you (`chown -R`), then run the command again: Operation not permitted (os error 1)\n";
  };
  // (Status names each edited file with the error it finds in it.)
  const std::string both_changed =
      "M layers/f4/x1.toml  (1 syntax error(s))\nM layers/f7/x0.toml  (1 syntax error(s))\n";
  const std::string pulled_r6 = "r6: 99 files in " + root().string() + "/.\n";
  const std::string rebased = "rebased:       r5 \u2192 r6\nfiles updated: 5\n";
  struct Case {
    const char* what;
    const char* unlistable;  // below the pristine tree
    std::vector<std::string> args;
    bool edits;
    bool others_folder;
    int code;
    std::string out;
    std::string err;
    std::int64_t revision;  // the base afterwards
    // The edited files afterwards (beneath the folder, elsewhere), and status.
    std::string beneath;
    std::string elsewhere;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"the revision already there", "layers/f4", {"spec", "pull", "--revision", "5"}, false, false, 0,
       "r5: 100 files in " + root().string() + "/.\n", all_of_f4, 5, "a = 1\n", "a = 0\n", "base r5\nno changes\n"},
      {"another revision", "layers/f4", {"spec", "pull", "--revision", "6"}, false, false, 0,
       pulled_r6, "", 6, r6["layers/f4/x1.toml"], r6["layers/f7/x0.toml"],
       "base r6\nno changes\n"},
      {"another revision, the folder above", "layers", {"spec", "pull", "--revision", "6"}, false, false, 0,
       pulled_r6, "", 6, r6["layers/f4/x1.toml"], r6["layers/f7/x0.toml"],
       "base r6\nno changes\n"},
      {"another revision, a folder it only removes from", "layers/f9", {"spec", "pull", "--revision", "6"}, false,
       false, 0, pulled_r6, "", 6, r6["layers/f4/x1.toml"],
       r6["layers/f7/x0.toml"], "base r6\nno changes\n"},
      {"another revision over edits", "layers/f4", {"spec", "pull", "--revision", "6"}, true, false, 1, "",
       all_of_f4 + refused, 5, "# mine\na = 1\n", "# mine\na = 0\n", "base r5\n" + both_changed},
      {"a rebase over edits", "layers/f4", {"rebase"}, true, false, 0, rebased,
       "warning: 1 file(s) of the pristine tree " + (root() / ".halvorn" / "base").string() +
           " do not match r5 as recorded: layers/f4/x1.toml; the rebase puts them right\n",
       6, "# mine\na = 1\nb = 6\n", "# mine\na = 0\nb = 6\n", "base r6\n" + both_changed},
      {"another user's, the revision already there", "layers/f4", {"spec", "pull", "--revision", "5"}, false, true,
       1, "", foreign(pristine), 5, "a = 1\n", "a = 0\n", "base r5\nno changes\n"},
      {"another user's, another revision over edits", "layers/f4", {"spec", "pull", "--revision", "6"}, true, true,
       1, "", foreign(pristine), 5, "# mine\na = 1\n", "# mine\na = 0\n", "base r5\n" + both_changed},
      {"another user's, a rebase over edits", "layers/f4", {"rebase"}, true, true, 1, "",
       foreign((root() / ".halvorn" / "base").string()),
       5, "# mine\na = 1\n", "# mine\na = 0\n", "base r5\n" + both_changed},
  };
  auto as_user = [&](std::vector<std::string> args) {
    hv::test::RunOptions opt = options(root());
    opt.program = kSetpriv;
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups", HALVORNCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return hv::test::run_program(argv, opt);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    hv::cmd::write_checkout(root(), r5_, 5);
    // (The latest revision is the one a rebase goes to.)
    serve_revision(5, r5_, c.args[0] != "rebase");
    serve_revision(6, r6, c.args[0] == "rebase");
    if (c.edits) {
      put(root() / "layers" / "f4" / "x1.toml", "# mine\na = 1\n");
      put(root() / "layers" / "f7" / "x0.toml", "# mine\na = 0\n");
    }
    for (const auto& e : fs::recursive_directory_iterator(root()))
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(root().c_str(), kNobody, kNobody), 0);
    const fs::path folder = hv::cmd::pristine_dir(*hv::cmd::find_working_copy(root())) / c.unlistable;
    if (c.others_folder) ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    const Inodes before = inodes(root());

    const RunResult r = as_user(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IRWXU, c.others_folder ? 0 : static_cast<mode_t>(S_IRWXU));
    if (c.others_folder) EXPECT_EQ(made(before, inodes(root())), std::vector<std::string>{});
    EXPECT_EQ(hv::cmd::read_base_tree(*hv::cmd::find_working_copy(root())), c.revision == 5 ? r5_ : r6);
    EXPECT_EQ(get(root() / "layers" / "f4" / "x1.toml"), c.beneath);
    EXPECT_EQ(get(root() / "layers" / "f7" / "x0.toml"), c.elsewhere);
    EXPECT_EQ(as_user({"status"}).out, c.status);
  }
}

}  // namespace

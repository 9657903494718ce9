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
// the base vouches for: the user's pull of the revision already there gives it back and writes its
// files again, naming them by their working-copy paths, never the program's descriptor.
TEST_F(PullSameRevisionE2e, PutsAnUnlistablePristineFolderRight) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  for (const auto& e : fs::recursive_directory_iterator(root())) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(root().c_str(), kNobody, kNobody), 0);
  const fs::path folder = hv::cmd::pristine_dir(*hv::cmd::find_working_copy(root())) / "layers" / "f4";
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  auto as_user = [&](std::vector<std::string> args) {
    hv::test::RunOptions opt = options(root());
    opt.program = kSetpriv;
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups", HALVORNCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return hv::test::run_program(argv, opt);
  };

  const RunResult r = as_user({"spec", "pull"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "warning: 5 file(s) of the pristine tree " + (root() / "." / ".halvorn" / "base").string() +
                       " do not match r5 as recorded: layers/f4/x0.toml, layers/f4/x1.toml, layers/f4/x2.toml, "
                       "layers/f4/x3.toml, layers/f4/x4.toml; put right from the platform\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
  EXPECT_EQ(hv::cmd::read_base_tree(*hv::cmd::find_working_copy(root())), r5_);
  EXPECT_EQ(as_user({"status"}).out, "base r5\nno changes\n");
}

}  // namespace

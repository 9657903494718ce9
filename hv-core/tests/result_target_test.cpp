#include "hv/core/result_target.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/test/as_user.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::ResultTarget;

struct Case {
  ResultTarget target;
  std::string refusal;  // what follows "{option} {given} cannot be written: "; "" when accepted
};

// What the check says of `c`: "" when it accepts the target, else the refusal's message, and
// a usage error (exit code 2) always.
std::string verdict(const fs::path& cwd, const Case& c) {
  try {
    hv::core::check_result_targets(cwd, {c.target});
    return "";
  } catch (const hv::UsageError& e) {
    const std::string head = c.target.option + " " + c.target.given.string() + " cannot be written: ";
    return e.full().rfind(head, 0) == 0 ? e.full().substr(head.size()) : "(not named) " + e.full();
  } catch (const hv::Error& e) {
    return "(no usage error) " + e.full();
  }
}

// The cases that do not match, each said on standard error (from a child process too).
int mismatches(const fs::path& cwd, const std::vector<Case>& cases) {
  int bad = 0;
  for (const Case& c : cases) {
    const std::string got = verdict(cwd, c);
    if (got == c.refusal) continue;
    ++bad;
    std::cerr << c.target.option << " " << c.target.given << ": expected \"" << c.refusal << "\", got \"" << got
              << "\"\n";
  }
  return bad;
}

ResultTarget file(const char* given) { return ResultTarget::file("--junit", given); }
ResultTarget folder(const char* given, std::vector<std::string> names = {}) {
  return ResultTarget::folder("--out", given, std::move(names));
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The shapes a place can have, whoever runs the command: what the write could not go through is
// refused, named, and nothing is made on the way.
TEST(ResultTargets, ShapesThatCannotTakeAResultAreRefusedByName) {
  hv::test::TempDir tmp;
  const fs::path d = tmp.path();
  std::ofstream(d / "file") << "x";
  std::ofstream(d / "old.xml") << "old";
  fs::create_directories(d / "folder" / "result.json");
  fs::create_symlink(d / "nowhere", d / "dangling");
  fs::create_symlink("nowhere/deeper", d / "dangling-deep");
  fs::create_symlink(d / "folder", d / "to-folder");
  fs::create_symlink(d / "old.xml", d / "to-file");
  const std::string not_a_folder = ": " + hv::os_error_text(ENOTDIR);
  const std::string dangling = (d / "dangling").string() + ": a symbolic link to " + (d / "nowhere").string() +
                               ", which does not exist";
  const std::vector<Case> cases = {
      // Accepted: a new file, one of this user's replaced, missing folders made on the way, a
      // folder or a link to one taking files.
      {file("new.xml"), ""},
      {file("old.xml"), ""},
      {file("missing/deeper/new.xml"), ""},
      {folder("folder"), ""},
      {folder("missing/ev", {"result.json"}), ""},
      {folder("to-folder"), ""},
      // A folder where the file is meant, or a file (or a link to one) where a folder is.
      {file("folder"), (d / "folder").string() + ": " + hv::os_error_text(EISDIR)},
      {file("file/x.xml"), (d / "file").string() + not_a_folder},
      {folder("file"), (d / "file").string() + not_a_folder},
      {folder("file/ev"), (d / "file").string() + not_a_folder},
      {folder("to-file"), (d / "to-file").string() + not_a_folder},
      {folder("folder", {"result.json"}), (d / "folder" / "result.json").string() + ": " + hv::os_error_text(EISDIR)},
      // A link where the file is meant, whatever it leads to.
      {file("dangling"), (d / "dangling").string() + ": refusing to write through a symbolic link"},
      {file("to-folder"), (d / "to-folder").string() + ": refusing to write through a symbolic link"},
      {file("to-file"), (d / "to-file").string() + ": refusing to write through a symbolic link"},
      // A link that leads nowhere where a folder is to be made: none could be made through it.
      {folder("dangling"), dangling},
      {folder("dangling/ev"), dangling},
      {file("dangling/x.xml"), dangling},
      {folder("dangling-deep"),
       (d / "dangling-deep").string() + ": a symbolic link to nowhere/deeper, which does not exist"},
  };
  EXPECT_EQ(mismatches(d, cases), 0);
  EXPECT_EQ(entries(d), 7u);
  EXPECT_FALSE(fs::exists(d / "nowhere"));
  // An absolute path stays as it is; the first target refused ends the check.
  EXPECT_EQ(verdict("/elsewhere", Case{ResultTarget::file("--report", d / "file" / "r.html"), ""}),
            (d / "file").string() + not_a_folder);
  try {
    hv::core::check_result_targets(d, {file("new.xml"), folder("file"), file("folder")});
    ADD_FAILURE();
  } catch (const hv::UsageError& e) {
    EXPECT_EQ(e.full(), "--out file cannot be written: " + (d / "file").string() + not_a_folder);
  }
}

// What a user may do decides too: a folder this user may not write to, and, in a sticky folder
// (mode +t, as /tmp), a file of another user, which only its owner, the folder's owner or root
// may replace. Arranged by root and checked as another user.
TEST(ResultTargets, WhatThisUserMayNotReplaceIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "arranging files of other users takes root";
  constexpr uid_t kUser = 65534;
  constexpr uid_t kOther = 65533;
  hv::test::TempDir tmp;
  const fs::path d = tmp.path();
  fs::permissions(d, static_cast<fs::perms>(0755));
  auto made = [&](const fs::path& dir, mode_t mode, uid_t owner) {
    fs::create_directories(dir);
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  };
  auto owned = [&](const fs::path& file, uid_t owner) {
    std::ofstream(file) << "old";
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
  };
  made(d / "roots", 0755, 0);
  made(d / "sticky", 01777, 0);
  made(d / "own-sticky", 01777, kUser);
  made(d / "open", 0777, 0);
  owned(d / "sticky" / "theirs.xml", kOther);
  owned(d / "sticky" / "mine.xml", kUser);
  owned(d / "own-sticky" / "theirs.xml", kOther);
  owned(d / "open" / "theirs.xml", kOther);
  const std::string denied = ": " + hv::os_error_text(EACCES);
  const std::string theirs = (d / "sticky" / "theirs.xml").string() + ": belongs to another user (uid " +
                             std::to_string(kOther) + "), and only its owner may replace it in this sticky folder";
  const std::vector<Case> as_user = {
      {file("roots/j.xml"), (d / "roots").string() + denied},
      {file("roots/new/j.xml"), (d / "roots").string() + denied},
      {folder("roots"), (d / "roots").string() + denied},
      {folder("roots/ev"), (d / "roots").string() + denied},
      {file("sticky/theirs.xml"), theirs},
      {folder("sticky", {"result.json", "theirs.xml"}), theirs},
      {file("sticky/mine.xml"), ""},
      {file("sticky/new.xml"), ""},
      {folder("sticky", {"mine.xml"}), ""},
      // The folder's owner may replace any file of it; outside a sticky folder anyone who may
      // write to the folder may.
      {file("own-sticky/theirs.xml"), ""},
      {file("open/theirs.xml"), ""},
  };
  EXPECT_EQ(hv::test::run_as({kUser, kUser, {}}, [&] { return std::min(mismatches(d, as_user), 99); }), 0);
  // Root may replace any file (CAP_FOWNER), in a sticky folder of neither's too.
  EXPECT_EQ(mismatches(d, {{file("own-sticky/theirs.xml"), ""}, {folder("roots", {"x"}), ""}}), 0);
  EXPECT_FALSE(fs::exists(d / "roots" / "new"));
  EXPECT_FALSE(fs::exists(d / "sticky" / "new.xml"));
}

}  // namespace

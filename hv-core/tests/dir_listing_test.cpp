#include "hv/core/dir_listing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hv/core/error.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::list_directory;
using hv::core::Missing;

class DirListing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hv-dl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names(const fs::path& dir, Missing missing, std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    for (const fs::path& p : list_directory(
             dir, missing, [](const fs::path&, const fs::file_status& s) { return fs::is_regular_file(s); },
             warnings)) {
      out.push_back(p.filename().string());
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(DirListing, SkipsAnUnreadableEntryWithAWarningAndALinkToNothingSilently) {
  std::ofstream(dir_ / "b.conf") << "x";
  std::ofstream(dir_ / "a.conf") << "x";
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("loop", dir_ / "loop");  // a link to itself: its status cannot be read
  fs::create_symlink("gone", dir_ / "dangling");
  std::vector<std::string> warnings;
  EXPECT_EQ(names(dir_, Missing::error, warnings), (std::vector<std::string>{"a.conf", "b.conf"}));
  EXPECT_EQ(warnings, std::vector<std::string>{(dir_ / "loop").string() +
                                               ": cannot be read (Too many levels of symbolic links (os error 40)); skipped"});
}

TEST_F(DirListing, OnlyAMissingFolderMayListAsEmpty) {
  std::vector<std::string> warnings;
  EXPECT_TRUE(names(dir_ / "missing", Missing::empty, warnings).empty());
  const struct {
    fs::path dir;
    Missing missing;
    std::string cause;
  } cases[] = {
      {dir_ / "missing", Missing::error, "No such file or directory (os error 2)"},
      {dir_ / "file", Missing::empty, "Not a directory (os error 20)"},
      {dir_ / "loop", Missing::empty, "Too many levels of symbolic links (os error 40)"},
  };
  std::ofstream(dir_ / "file") << "x";
  fs::create_symlink("loop", dir_ / "loop");
  for (const auto& c : cases) {
    try {
      names(c.dir, c.missing, warnings);
      ADD_FAILURE() << c.dir << ": no error";
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), "reading " + c.dir.string() + ": " + c.cause);
    }
  }
  EXPECT_TRUE(warnings.empty());
}

}  // namespace

#include "hv/core/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "hv/core/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::UniqueFd;

class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hv-beneath-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // base/a/f, a link to a folder and one to a file inside base, one leading out.
    fs::create_directories(dir_ / "base/a/b");
    std::ofstream(dir_ / "base/a/f") << "f";
    std::ofstream(dir_ / "outside") << "o";
    fs::create_symlink("a", dir_ / "base/to-a");
    fs::create_symlink("f", dir_ / "base/a/to-f");
    fs::create_symlink(dir_ / "outside", dir_ / "base/out");
    base_ = UniqueFd(::open((dir_ / "base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  UniqueFd base_;
};

// The whole-path open and the one that goes name by name give the same results.
TEST_F(Beneath, OpensBeneathTheFolderAndNeverThroughALink) {
  struct Case {
    const char* relative;
    int flags;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"a/f", O_RDONLY, 0},
      {"a/b/../f", O_RDONLY, 0},
      {"a/b", O_PATH | O_DIRECTORY, 0},
      {"", O_PATH | O_DIRECTORY, 0},
      {"a/missing", O_RDONLY, ENOENT},
      {"a/f/x", O_RDONLY, ENOTDIR},
      {"to-a/f", O_RDONLY, ELOOP},            // a link on the way
      {"a/to-f", O_RDONLY, ELOOP},            // a link at the end
      {"to-a", O_PATH | O_DIRECTORY, ELOOP},  // a link where a folder is asked for
      {"a/to-f", O_PATH, ELOOP},
      {"out", O_RDONLY, ELOOP},
      {"../outside", O_RDONLY, EXDEV},
      {"a/../../outside", O_RDONLY, EXDEV},
      {"/etc/hostname", O_RDONLY, EXDEV},
  };
  using Open = UniqueFd (*)(int, std::string_view, int, mode_t);
  for (const auto& [name, open] : {std::pair<const char*, Open>{"open_beneath", hv::core::open_beneath},
                                   {"open_beneath_by_names", hv::core::open_beneath_by_names}}) {
    for (const Case& c : cases) {
      errno = 0;
      UniqueFd fd = open(base_.get(), c.relative, c.flags, 0);
      EXPECT_EQ(fd.valid() ? 0 : errno, c.error) << name << " " << c.relative;
      if (fd.valid()) EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << name;
    }
    // O_PATH with O_NOFOLLOW asks for the link itself.
    UniqueFd link = open(base_.get(), "a/to-f", O_PATH | O_NOFOLLOW, 0);
    ASSERT_TRUE(link.valid()) << name;
    struct stat st {};
    ASSERT_EQ(::fstat(link.get(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    // A file is created beneath the folder, never through a link.
    const std::string created = std::string("a/b/new-") + name;
    EXPECT_TRUE(open(base_.get(), created, O_WRONLY | O_CREAT | O_EXCL, 0600).valid()) << name;
    EXPECT_TRUE(fs::exists(dir_ / "base" / created));
    EXPECT_FALSE(open(base_.get(), "to-a/x", O_WRONLY | O_CREAT, 0600).valid()) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "base/a/x"));
}

TEST_F(Beneath, FolderWalkGoesDownAndUpButNeverAboveItsBase) {
  hv::core::FolderWalk walk(base_.get());
  EXPECT_FALSE(walk.up());
  EXPECT_EQ(walk.down("to-a"), ELOOP);
  EXPECT_EQ(walk.down("missing"), ENOENT);
  ASSERT_EQ(walk.down("a"), 0);
  EXPECT_EQ(walk.down("f"), ENOTDIR);
  ASSERT_EQ(walk.down("b"), 0);
  EXPECT_EQ(walk.names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(walk.up());
  struct stat st {};
  EXPECT_EQ(::fstatat(walk.fd(), "f", &st, 0), 0) << "back in a";
  walk.restart();
  EXPECT_TRUE(walk.at_base());
  EXPECT_EQ(walk.fd(), base_.get());
}

}  // namespace

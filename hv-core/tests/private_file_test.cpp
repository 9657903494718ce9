#include "hv/core/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "hv/core/error.hpp"

namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hv-pf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(PrivateFile, CreatesParentsAndOwnerOnlyMode) {
  const fs::path p = dir_ / "a" / "b" / "config.toml";
  hv::core::write_private_file(p, "one");
  EXPECT_EQ(slurp(p), "one");
  EXPECT_EQ(mode(p), 0600u);
  // Replacing a readable file leaves an owner-only one, whatever the umask.
  ::chmod(p.c_str(), 0644);
  mode_t old = ::umask(0);
  hv::core::write_private_file(p, "");
  ::umask(old);
  EXPECT_EQ(slurp(p), "");
  EXPECT_EQ(mode(p), 0600u);
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST_F(PrivateFile, ModeIsExactlyTheOneAsked) {
  const fs::path p = dir_ / "env";
  mode_t old = ::umask(077);
  hv::core::replace_file_atomically(p, "x", 0640);
  ::umask(old);
  EXPECT_EQ(mode(p), 0640u);
}

TEST_F(PrivateFile, ReplacingKeepsTheModeAndGroupOfTheFileReplaced) {
  const fs::path p = dir_ / "logstash.yml";
  spit(p, "old\n");
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
  struct stat before {};
  ::lstat(p.c_str(), &before);
  hv::core::replace_file_keeping_owner(p, "new\n", 0600);
  struct stat after {};
  ::lstat(p.c_str(), &after);
  EXPECT_EQ(slurp(p), "new\n");
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten in place";
  EXPECT_FALSE(fs::exists(dir_ / "logstash.yml.tmp"));

  // A missing file takes the mode given; a group given is set (our own group here).
  const fs::path q = dir_ / "new" / "vector";
  hv::core::replace_file_keeping_owner(q, "x", 0640, static_cast<unsigned>(::getgid()));
  struct stat created {};
  ::lstat(q.c_str(), &created);
  EXPECT_EQ(created.st_mode & 07777, 0640u);
  EXPECT_EQ(created.st_gid, ::getgid());
}

TEST_F(PrivateFile, BareFileNameGoesToTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  hv::core::write_private_file("bare.toml", "data");
  fs::current_path(cwd);
  EXPECT_EQ(slurp(dir_ / "bare.toml"), "data");
}

TEST_F(PrivateFile, LeftoverTemporaryFileIsReplaced) {
  const fs::path p = dir_ / "c.toml";
  spit(p.string() + ".tmp", "partial");
  ::chmod((p.string() + ".tmp").c_str(), 0000);
  hv::core::write_private_file(p, "new");
  EXPECT_EQ(slurp(p), "new");
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST_F(PrivateFile, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
  const fs::path p = dir_ / "c.toml";
  const fs::path victim = dir_ / "victim";
  spit(victim, "keep");
  fs::create_symlink(victim, p.string() + ".tmp");
  hv::core::write_private_file(p, "secret");
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(p), "secret");
  EXPECT_FALSE(fs::is_symlink(p));
}

TEST_F(PrivateFile, TargetThatIsALinkOrNotARegularFileIsRefused) {
  const fs::path victim = dir_ / "victim";
  spit(victim, "keep");
  const fs::path link = dir_ / "link.toml";
  fs::create_symlink(victim, link);
  const fs::path dangling = dir_ / "dangling.toml";
  fs::create_symlink(dir_ / "nowhere", dangling);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path subdir = dir_ / "d";
  fs::create_directory(subdir);

  struct Case {
    fs::path path;
    std::string message;
  };
  for (const Case& c : {Case{link, "it is a symbolic link"}, Case{dangling, "it is a symbolic link"},
                        Case{fifo, "it is not a regular file"}, Case{subdir, "it is not a regular file"}}) {
    try {
      hv::core::write_private_file(c.path, "secret");
      ADD_FAILURE() << c.path;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), "refusing to replace " + c.path.string() + ": " + c.message);
    }
    EXPECT_FALSE(fs::exists(c.path.string() + ".tmp"));
  }
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(PrivateFile, FailuresAreIoErrorsAndKeepTheTarget) {
  const fs::path p = dir_ / "c.toml";
  spit(p, "old");
  // A directory in the way of the temporary file: it cannot be created.
  fs::create_directory(p.string() + ".tmp");
  try {
    hv::core::write_private_file(p, "new");
    ADD_FAILURE();
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.errnum(), EEXIST);
    EXPECT_EQ(e.full(), hv::os_error_text(EEXIST));
  }
  EXPECT_EQ(slurp(p), "old");
  // A parent that is a file.
  EXPECT_THROW(hv::core::write_private_file(p / "x", "new"), hv::IoError);
}

}  // namespace

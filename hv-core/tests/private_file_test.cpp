#include "hv/core/private_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/scratch_file.hpp"
#include "hv/test/file_size_limit.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A folder as the holder of its lock has it (the lock file in a hidden folder of its own,
// gone after).
struct Locked {
  explicit Locked(const fs::path& dir)
      : file((fs::create_directories(dir / ".lock"), dir / ".lock" / "lock")),
        lock(hv::core::lock_file(file, 0600, {}, [](pid_t) { throw hv::Error("held"); })),
        folder(lock, hv::core::UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), ".lock/lock", dir) {}
  ~Locked() { fs::remove_all(file.parent_path()); }
  fs::path file;
  hv::core::FileLock lock;
  hv::core::LockedFolder folder;
};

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
  // A file holding credentials: readable and writable by the owner only.
  static void write_private(const fs::path& p, std::string_view bytes) {
    hv::core::write_file(p, bytes, hv::core::WriteOptions::credential(0600));
  }
  static std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const hv::Error& e) {
      return e.full();
    }
    return "no error";
  }
  fs::path dir_;
};

TEST_F(PrivateFile, CreatesParentsAndOwnerOnlyMode) {
  const fs::path p = dir_ / "a" / "b" / "config.toml";
  write_private(p, "one");
  EXPECT_EQ(slurp(p), "one");
  EXPECT_EQ(mode(p), 0600u);
  // Replacing a readable file leaves an owner-only one, whatever the umask.
  ::chmod(p.c_str(), 0644);
  mode_t old = ::umask(0);
  write_private(p, "");
  ::umask(old);
  EXPECT_EQ(slurp(p), "");
  EXPECT_EQ(mode(p), 0600u);
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST_F(PrivateFile, ModeIsExactlyTheOneAsked) {
  const fs::path p = dir_ / "env";
  mode_t old = ::umask(077);
  hv::core::write_file(p, "x", hv::core::WriteOptions::credential(0640));
  ::umask(old);
  EXPECT_EQ(mode(p), 0640u);
}

TEST_F(PrivateFile, ReplacingKeepsTheModeAndGroupOfTheFileReplaced) {
  const fs::path p = dir_ / "logstash.yml";
  spit(p, "old\n");
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
  struct stat before {};
  ::lstat(p.c_str(), &before);
  hv::core::write_file(p, "new\n", hv::core::WriteOptions::shared_setting(0600));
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
  hv::core::write_file(q, "x", hv::core::WriteOptions::credential(0640, hv::core::IfThere::Replace, ::getgid()));
  struct stat created {};
  ::lstat(q.c_str(), &created);
  EXPECT_EQ(created.st_mode & 07777, 0640u);
  EXPECT_EQ(created.st_gid, ::getgid());
}

TEST_F(PrivateFile, BareFileNameGoesToTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  write_private("bare.toml", "data");
  fs::current_path(cwd);
  EXPECT_EQ(slurp(dir_ / "bare.toml"), "data");
}

TEST_F(PrivateFile, TemporaryNamesAreNewForEveryWriteAndNoneIsLeft) {
  const fs::path p = dir_ / "c.toml";
  // What an older writer left under the fixed name is neither needed nor touched.
  spit(p.string() + ".tmp", "partial");
  write_private(p, "new");
  write_private(p, "newer");
  EXPECT_EQ(slurp(p), "newer");
  EXPECT_EQ(slurp(p.string() + ".tmp"), "partial");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.toml", "c.toml.tmp"}));
}

TEST_F(PrivateFile, ConcurrentWritersOfOneFileNeverRemoveEachOthersTemporaryFile) {
  const fs::path p = dir_ / "shared.toml";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        try {
          write_private(p, std::string(1000, static_cast<char>('a' + t)));
        } catch (const hv::Error&) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = slurp(p);
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(text, std::string(1000, text[0]));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PrivateFile, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
  const fs::path p = dir_ / "c.toml";
  const fs::path victim = dir_ / "victim";
  spit(victim, "keep");
  fs::create_symlink(victim, p.string() + ".tmp");
  write_private(p, "secret");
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
    std::string type;
  };
  for (const Case& c : {Case{link, "refusing to write through a symbolic link", "LinkRefusedError"},
                        Case{dangling, "refusing to write through a symbolic link", "LinkRefusedError"},
                        Case{fifo, "not a regular file; refusing to replace it", "NotRegularFileError"},
                        Case{subdir, hv::os_error_text(EISDIR), "IoError"}}) {
    try {
      write_private(c.path, "secret");
      ADD_FAILURE() << c.path;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), c.path.string() + ": " + c.message);
      EXPECT_STREQ(e.type_name(), c.type.c_str());
    }
    EXPECT_THROW(hv::core::check_write(c.path), hv::Error) << c.path;
  }
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

TEST_F(PrivateFile, FailuresNameTheirFileAndKeepTheTarget) {
  const fs::path p = dir_ / "c.toml";
  spit(p, "old");
  // A parent that is a file: the error names it.
  try {
    write_private(p / "x" / "y", "new");
    ADD_FAILURE();
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.errnum(), ENOTDIR);
    EXPECT_EQ(e.full(), p.string() + ": " + hv::os_error_text(ENOTDIR));
  }
  EXPECT_EQ(error_of([&] { hv::core::check_write(p / "x" / "y"); }), p.string() + ": " + hv::os_error_text(ENOTDIR));
  EXPECT_EQ(slurp(p), "old");
}

TEST_F(PrivateFile, NoReplaceCreatesTheFileOnlyWhereNoneIs) {
  const fs::path p = dir_ / "bundle.zip";
  const hv::core::WriteOptions how = hv::core::WriteOptions::user_file(hv::core::IfThere::Refuse);
  hv::core::write_file(p, "first", how);
  EXPECT_EQ(slurp(p), "first");
  try {
    hv::core::write_file(p, "second", how);
    ADD_FAILURE();
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.errnum(), EEXIST);
    EXPECT_EQ(e.full(), p.string() + ": " + hv::os_error_text(EEXIST));
  }
  EXPECT_EQ(slurp(p), "first");
  EXPECT_THROW(hv::core::check_write(p, how), hv::IoError);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A caller that looked at a file before writing it is asked again right before the rename, the
// new text already written beside it, and the file stays when it answers no; a file made only
// where none is leaves one that is there. Neither leaves a temporary behind.
TEST_F(PrivateFile, AFileTheCallerNoLongerExpectsIsLeftAsItIs) {
  spit(dir_ / "a.toml", "mine");
  hv::core::FilesBeneath files(dir_, hv::core::WriteOptions::user_file());
  auto temporaries = [&] {
    return std::count_if(fs::directory_iterator(dir_), fs::directory_iterator(), [](const fs::directory_entry& e) {
      return hv::core::is_write_temporary(e.path().filename().native());
    });
  };
  int asked = 0;
  EXPECT_FALSE(files.write_if("a.toml", "theirs", [&](int folder, const std::string& name) {
    ++asked;
    struct stat st {};
    EXPECT_EQ(::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(name, "a.toml");
    EXPECT_EQ(temporaries(), 1);
    return false;
  }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(slurp(dir_ / "a.toml"), "mine");
  EXPECT_TRUE(files.write_if("a.toml", "theirs", [](int, const std::string&) { return true; }));
  EXPECT_EQ(slurp(dir_ / "a.toml"), "theirs");

  EXPECT_FALSE(files.create("a.toml", "new"));
  EXPECT_EQ(slurp(dir_ / "a.toml"), "theirs");
  EXPECT_TRUE(files.create("sub/b.toml", "b"));
  EXPECT_EQ(slurp(dir_ / "sub" / "b.toml"), "b");
  fs::create_directories(dir_ / "c.toml");
  EXPECT_EQ(error_of([&] { files.create("c.toml", "c"); }), (dir_ / "c.toml").string() + ": " + hv::os_error_text(EISDIR));
  EXPECT_EQ(temporaries(), 0);
}

TEST_F(PrivateFile, AStagedFolderGetsItsFilesUnderTheirNamesAndNothingIsReplaced) {
  const fs::path staged = dir_ / "base.new";
  fs::create_directories(staged);
  const Locked locked(staged);
  hv::core::FilesBeneath files(locked.folder, hv::core::LockedFileKind::Staged);
  const struct stat st = files.write("layers/team/a.toml", "a\n");
  files.write("layers/b.toml", "bb\n");
  files.write("c.toml", "c\n");
  EXPECT_EQ(slurp(staged / "layers" / "team" / "a.toml"), "a\n");
  EXPECT_EQ(slurp(staged / "layers" / "b.toml"), "bb\n");
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), 2u);
  for (const auto& e : fs::recursive_directory_iterator(staged))
    EXPECT_FALSE(hv::core::is_write_temporary(e.path().filename().native())) << e.path();

  // A name already there (a file, or a link planted at it) is never replaced nor followed.
  const fs::path victim = dir_ / "victim";
  spit(victim, "keep");
  fs::create_symlink(victim, staged / "layers" / "d.toml");
  for (const char* name : {"layers/b.toml", "layers/d.toml"}) {
    try {
      hv::core::FilesBeneath(locked.folder, hv::core::LockedFileKind::Staged).write(name, "new");
      ADD_FAILURE() << name;
    } catch (const hv::IoError& e) {
      EXPECT_EQ(e.errnum(), EEXIST) << name;
      EXPECT_EQ(e.full(), (staged / name).string() + ": " + hv::os_error_text(EEXIST));
    }
  }
  EXPECT_EQ(slurp(staged / "layers" / "b.toml"), "bb\n");
  EXPECT_EQ(slurp(victim), "keep");
}

TEST_F(PrivateFile, OnlyAFolderTheWriterMadeIsLeftUnswept) {
  // A stopped write's leftover in a folder that was there is removed by the first write into
  // it, whether the writer made other folders before or not; a file of the writer's own in a
  // folder it made is replaced whole like any other.
  fs::create_directories(dir_ / "old");
  const fs::path leftover = dir_ / "old" / ".x.toml.0123456789ab.tmp";
  spit(leftover, "half");
  hv::core::FilesBeneath files(dir_, hv::core::WriteOptions::user_file());
  files.write("new/a.toml", "a");
  files.write("new/a.toml", "again");
  files.write("old/x.toml", "x");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(slurp(dir_ / "new" / "a.toml"), "again");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "new"), fs::directory_iterator()), 1);
}

TEST_F(PrivateFile, WithoutAModeTheUmaskDecides) {
  const fs::path p = dir_ / "report.html";
  mode_t old = ::umask(027);
  hv::core::write_file(p, "x");
  ::umask(old);
  EXPECT_EQ(mode(p), 0640u);
}

// ---- Beneath a base folder

TEST_F(PrivateFile, BeneathFollowsLinksThatStayInsideAndRefusesThoseThatLeave) {
  const fs::path root = dir_ / "root";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(root / "opt" / "vector");
  fs::create_directories(outside);
  fs::create_directories(root / "etc");
  // Relative and absolute links that stay inside the root are followed.
  fs::create_symlink("../opt/vector", root / "etc" / "vector");
  fs::create_symlink(root / "opt", root / "etc" / "opt-abs");
  hv::core::write_file_beneath(root, "etc/vector/halvorn.toml", "a", hv::core::Links::Beneath);
  EXPECT_EQ(slurp(root / "opt" / "vector" / "halvorn.toml"), "a");
  hv::core::write_file_beneath(root, "etc/opt-abs/b/new.toml", "b", hv::core::Links::Beneath);
  EXPECT_EQ(slurp(root / "opt" / "b" / "new.toml"), "b");
  // A link at the file itself that stays inside is followed too.
  fs::create_symlink("vector/halvorn.toml", root / "opt" / "file-link");
  hv::core::write_file_beneath(root, "opt/file-link", "c", hv::core::Links::Beneath);
  EXPECT_EQ(slurp(root / "opt" / "vector" / "halvorn.toml"), "c");
  EXPECT_TRUE(fs::is_symlink(root / "opt" / "file-link"));

  // Links that leave: absolute, relative, at a folder or the file, and a loop.
  fs::create_symlink(outside, root / "etc" / "default");
  fs::create_symlink("../../outside", root / "etc" / "up");
  fs::create_symlink(outside / "f", root / "opt" / "abs-file");
  fs::create_symlink("loop", root / "opt" / "loop");
  struct Case {
    std::string relative;
    std::string message;
  };
  for (const Case& c : {Case{"etc/default/vector", (root / "etc/default").string() + ": a link leads outside " + root.string()},
                        Case{"etc/up/x", (root / "etc/up").string() + ": a link leads outside " + root.string()},
                        Case{"opt/abs-file", (root / "opt/abs-file").string() + ": a link leads outside " + root.string()},
                        Case{"opt/loop/x", (root / "opt/loop").string() + ": " + hv::os_error_text(ELOOP)}}) {
    try {
      hv::core::write_file_beneath(root, c.relative, "secret", hv::core::Links::Beneath);
      ADD_FAILURE() << c.relative;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), c.message);
      EXPECT_STREQ(e.type_name(), c.relative == "opt/loop/x" ? "IoError" : "OutsideBaseError");
    }
    EXPECT_THROW(hv::core::check_write_beneath(root, c.relative, hv::core::Links::Beneath), hv::Error);
    EXPECT_THROW(hv::core::read_file_beneath(root, c.relative, 100, hv::core::Links::Beneath), hv::Error);
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(PrivateFile, BeneathMakesMissingFoldersAndChecksWithoutMaking) {
  const fs::path root = dir_ / "root";
  hv::core::check_write_beneath(root, "etc/systemd/x.conf", hv::core::Links::Beneath);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(hv::core::read_file_beneath(root, "etc/x", 100, hv::core::Links::Beneath), std::nullopt);
  hv::core::create_folders_beneath(root, "etc/systemd/d", hv::core::Links::Beneath);
  EXPECT_TRUE(fs::is_directory(root / "etc/systemd/d"));
  hv::core::write_file_beneath(root, "etc/systemd/d/x.conf", "x", hv::core::Links::Beneath);
  EXPECT_EQ(hv::core::read_file_beneath(root, "etc/systemd/d/x.conf", 100, hv::core::Links::Beneath), "x");
  // Reading: a folder, a FIFO and a file too large are errors naming the file.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { hv::core::read_file_beneath(root, "etc", 100, hv::core::Links::Beneath); }),
            (root / "etc").string() + ": " + hv::os_error_text(EISDIR));
  EXPECT_EQ(error_of([&] { hv::core::read_file_beneath(root, "fifo", 100, hv::core::Links::Beneath); }),
            (root / "fifo").string() + ": not a regular file");
  // The reader's own error is kept, under the file's name.
  try {
    hv::core::read_file_beneath(root, "etc/systemd/d/x.conf", 0, hv::core::Links::Beneath);
    ADD_FAILURE();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.message(), (root / "etc/systemd/d/x.conf").string());
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "file is larger than 0 bytes");
  }
  EXPECT_THROW(hv::core::read_file_beneath(root, "fifo", 100, hv::core::Links::Beneath),
               hv::core::NotRegularFileError);
}

TEST_F(PrivateFile, NamesThePlatformChoseGoThroughNoLinkAndNoParentPart) {
  const fs::path out = dir_ / "out";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, out / "tests");
  fs::create_symlink(elsewhere / "f", out / "trace.bin");
  // A link inside the folder that stays inside is still not taken.
  fs::create_directories(out / "real");
  fs::create_symlink("real", out / "inner");
  struct Case {
    std::string relative;
    std::string message;
  };
  for (const Case& c : {Case{"tests/login.toml/trace.bin", (out / "tests").string() + ": refusing to write through a symbolic link"},
                        Case{"trace.bin", (out / "trace.bin").string() + ": refusing to write through a symbolic link"},
                        Case{"inner/x", (out / "inner").string() + ": refusing to write through a symbolic link"},
                        Case{"../x", (out / "../x").string() + ": leads outside " + out.string()},
                        Case{"a/../../x", (out / "a/../../x").string() + ": leads outside " + out.string()}}) {
    EXPECT_EQ(error_of([&] { hv::core::write_file_beneath(out, c.relative, "x", hv::core::Links::None); }), c.message);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  hv::core::write_file_beneath(out, "a/b/frames/0001.png", "png", hv::core::Links::None);
  EXPECT_EQ(slurp(out / "a/b/frames/0001.png"), "png");
}

TEST_F(PrivateFile, ARootGivenAsALinkIsTheRootItLeadsTo) {
  const fs::path image = dir_ / "image";
  const fs::path root = dir_ / "root";
  fs::create_directories(image / "opt" / "vector");
  fs::create_directories(image / "etc");
  fs::create_directories(dir_ / "outside");
  fs::create_symlink(image, root);
  // The image's absolute links name its places through the path the root was given as.
  fs::create_symlink(root / "opt" / "vector", image / "etc" / "vector");
  fs::create_symlink(root / ".." / "outside", image / "etc" / "up");
  hv::core::write_file_beneath(root, "etc/vector/halvorn.toml", "a", hv::core::Links::Beneath);
  EXPECT_EQ(slurp(image / "opt" / "vector" / "halvorn.toml"), "a");
  EXPECT_EQ(error_of([&] { hv::core::write_file_beneath(root, "etc/up/x", "x", hv::core::Links::Beneath); }),
            (root / "etc/up").string() + ": a link leads outside " + root.string());
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

TEST_F(PrivateFile, ThroughLinkReplacesTheTargetAndKeepsTheLink) {
  const fs::path home = dir_ / "home";
  const fs::path dotfiles = dir_ / "dotfiles";
  fs::create_directories(home);
  fs::create_directories(dotfiles);
  spit(dotfiles / "config.toml", "old");
  // A chain: an absolute link to a relative one, which is taken from its own folder.
  fs::create_symlink("../dotfiles/config.toml", home / "hop");
  fs::create_symlink(home / "hop", home / "config.toml");
  fs::create_symlink("../dotfiles/new.toml", home / "fresh.toml");
  fs::create_symlink("loop", home / "loop");
  const hv::core::WriteOptions how = hv::core::WriteOptions::configuration();

  EXPECT_EQ(hv::core::written_file(home / "config.toml", how), home / "../dotfiles/config.toml");
  hv::core::check_write(home / "config.toml", how);
  hv::core::write_file(home / "config.toml", "new", how);
  EXPECT_EQ(slurp(dotfiles / "config.toml"), "new");
  EXPECT_EQ(mode(dotfiles / "config.toml"), 0600u);
  EXPECT_TRUE(fs::is_symlink(home / "config.toml"));
  EXPECT_TRUE(fs::is_symlink(home / "hop"));
  // A link to a file not yet there makes it.
  hv::core::write_file(home / "fresh.toml", "fresh", how);
  EXPECT_EQ(slurp(dotfiles / "new.toml"), "fresh");
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 2) << "no temporary file left";
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 4);

  EXPECT_EQ(error_of([&] { hv::core::write_file(home / "loop", "x", how); }),
            (home / "loop").string() + ": " + hv::os_error_text(ELOOP));
  // Without it, the link is refused.
  EXPECT_THROW(hv::core::write_file(home / "config.toml", "x"), hv::core::LinkRefusedError);
  EXPECT_EQ(slurp(dotfiles / "config.toml"), "new");
}


}  // namespace

namespace {

namespace fs = std::filesystem;

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "hv-left-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "layers");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name) const { std::ofstream(dir_ / "layers" / name) << "x"; }
  bool there(const std::string& name) const { return fs::exists(dir_ / "layers" / name); }
  fs::path dir_;
};

// A write removes what stopped writes of its own file left, and nothing else: not another
// file's leftovers, not a user's file that merely looks like one, not a temporary that a writer
// is still writing (it holds it locked).
TEST_F(Leftovers, AWriteRemovesOnlyItsOwnFilesStoppedTemporaries) {
  for (const char* name : {".a.toml.0123456789ab.tmp", ".a.toml.aaaaaaaaaaaa.tmp", ".b.toml.0123456789ab.tmp",
                           ".notes.0123456789ab.tmp", ".c.toml.0123456789ab.tmp"})
    put(name);
  // A write going on: its temporary is held.
  const fs::path held = dir_ / "layers" / ".a.toml.aaaaaaaaaaaa.tmp";
  const std::optional<hv::core::FileLock> live =
      hv::core::FileLock::try_lock(hv::core::UniqueFd(::open(held.c_str(), O_RDWR | O_CLOEXEC)), held);
  ASSERT_TRUE(live.has_value());

  hv::core::FilesBeneath files(dir_, hv::core::WriteOptions::user_file());
  files.write("layers/a.toml", "a");
  EXPECT_FALSE(there(".a.toml.0123456789ab.tmp"));
  EXPECT_TRUE(there(".a.toml.aaaaaaaaaaaa.tmp"));
  EXPECT_TRUE(there(".b.toml.0123456789ab.tmp"));
  EXPECT_TRUE(there(".notes.0123456789ab.tmp"));
  // One file written alone, as a configuration is: the same rule.
  hv::core::write_file(dir_ / "layers" / "b.toml", "b");
  EXPECT_FALSE(there(".b.toml.0123456789ab.tmp"));
  hv::core::write_file_beneath(dir_, "layers/c.toml", "c", hv::core::Links::None);
  EXPECT_FALSE(there(".c.toml.0123456789ab.tmp"));
  EXPECT_TRUE(there(".notes.0123456789ab.tmp"));
  EXPECT_TRUE(there(".a.toml.aaaaaaaaaaaa.tmp"));
}

// Run as root in a folder of another user's, what a write makes is that user's; a file it
// replaces keeps its owner and group: beneath a locked folder (a working copy) the folder's
// owner, and for a new configuration the owner of the nearest folder that was there.
TEST_F(Leftovers, NewFilesAndFoldersGetTheIdsAskedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files away";
  constexpr unsigned kNobody = 65534;
  ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((dir_ / "layers").c_str(), kNobody, kNobody), 0);
  put("kept.toml");
  ASSERT_EQ(::chown((dir_ / "layers" / "kept.toml").c_str(), 1234, 4321), 0);
  {
    const Locked locked(dir_);
    hv::core::FilesBeneath files(locked.folder, hv::core::LockedFileKind::WorkingFile);
    files.write("new/deep/a.toml", "a");
    files.write("layers/kept.toml", "k");
  }
  hv::core::write_file(dir_ / "other" / "more" / "config.toml", "b", hv::core::WriteOptions::configuration());
  for (const fs::path& p : {dir_ / "new", dir_ / "new" / "deep", dir_ / "new" / "deep" / "a.toml", dir_ / "other",
                            dir_ / "other" / "more", dir_ / "other" / "more" / "config.toml"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, kNobody) << p;
    EXPECT_EQ(st.st_gid, kNobody) << p;
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "layers" / "kept.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
}

// Files written as their bytes come (a download): never in place before they are whole, and
// a write that fails leaves the target as it was; the scratch file no other process can name.
// The names in `folder`, sorted.
std::vector<std::string> names_in_folder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each entry point of the writer that takes a fill, writing "out/f.bin" below the test folder.
struct Entry {
  const char* name;
  std::function<void(const fs::path& dir, const hv::core::FileFill& fill)> write;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      {"write_file", [](const fs::path& dir, const hv::core::FileFill& fill) { hv::core::write_file(dir / "out/f.bin", fill); }},
      {"write_file_beneath",
       [](const fs::path& dir, const hv::core::FileFill& fill) {
         hv::core::write_file_beneath(dir, "out/f.bin", fill, hv::core::Links::None);
       }},
      {"FilesBeneath",
       [](const fs::path& dir, const hv::core::FileFill& fill) {
         hv::core::FilesBeneath(dir, hv::core::WriteOptions::user_file()).write("out/f.bin", fill);
       }},
  };
  return all;
}

TEST_F(PrivateFile, TheFileIsPutInPlaceOnlyOnceItsBytesHaveAllCome) {
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "out/f.bin") << "old";
    entry.write(dir_, [&](hv::core::ByteSink& file) {
      file.write("a piece sent again");
      file.restart();
      file.write("first ");
      // Meanwhile the target holds what it held, the new bytes in a temporary beside it.
      EXPECT_EQ(slurp(dir_ / "out/f.bin"), "old");
      const std::vector<std::string> names = names_in_folder(dir_ / "out");
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(hv::core::is_write_temporary(names[0])) << names[0];
      file.write("second");
    });
    EXPECT_EQ(slurp(dir_ / "out/f.bin"), "first second");
    EXPECT_EQ(names_in_folder(dir_ / "out"), std::vector<std::string>{"f.bin"});
    fs::remove_all(dir_ / "out");
  }
}

TEST_F(PrivateFile, AFillThatFailsLeavesTheTargetAsItWasAndNoTemporary) {
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "out/f.bin") << "old";
    try {
      entry.write(dir_, [](hv::core::ByteSink& file) {
        file.write("partial");
        throw hv::IoError("the download was cut", 104);
      });
      ADD_FAILURE() << "no error";
    } catch (const hv::IoError& e) {
      // Thrown as it is: its type, number and message, no path put in front.
      EXPECT_EQ(e.full(), "the download was cut");
      EXPECT_EQ(e.errnum(), 104);
    }
    EXPECT_EQ(slurp(dir_ / "out/f.bin"), "old");
    EXPECT_EQ(names_in_folder(dir_ / "out"), std::vector<std::string>{"f.bin"});
    fs::remove_all(dir_ / "out");
  }
}

// A write holds its temporary locked while it writes it: another write of the same file, whose
// sweep meets that temporary half written, leaves it alone, and both writes end (the later
// rename wins).
TEST_F(PrivateFile, AWriteOfTheSameFileMeanwhileLeavesTheTemporaryBeingWritten) {
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "out/f.bin") << "old";
    EXPECT_EQ(error_of([&] {
                entry.write(dir_, [&](hv::core::ByteSink& file) {
                  file.write("outer ");
                  entry.write(dir_, [](hv::core::ByteSink& inner) { inner.write("inner"); });
                  EXPECT_EQ(slurp(dir_ / "out/f.bin"), "inner");
                  file.write("bytes");
                });
              }),
              "no error");
    EXPECT_EQ(slurp(dir_ / "out/f.bin"), "outer bytes");
    EXPECT_EQ(names_in_folder(dir_ / "out"), std::vector<std::string>{"f.bin"});
    fs::remove_all(dir_ / "out");
  }
}

TEST_F(PrivateFile, AScratchFileHasNoNameAndReadsBackWhatWasWritten) {
  hv::core::ScratchFile scratch = [&] {
    const hv::test::TmpdirAt tmp(dir_);
    return hv::core::ScratchFile::make();
  }();
  scratch.write("dropped");
  scratch.restart();
  scratch.write("kept ");
  scratch.write("bytes");
  // Nothing in the folder names it, and only its owner may read it.
  EXPECT_TRUE(names_in_folder(dir_).empty());
  struct stat st {};
  ASSERT_EQ(::fstat(scratch.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string back(64, '\0');
  const ssize_t n = ::pread(scratch.fd(), back.data(), back.size(), 0);
  ASSERT_GE(n, 0);
  back.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(back, "kept bytes");

  // A folder with no room left for it is named, and said to be full (here the most a file
  // may take: EFBIG; no space, ENOSPC, and a quota, EDQUOT, read the same).
  const hv::test::FileSizeLimit no_room(1 << 20);
  try {
    scratch.write(std::string(2 << 20, 'x'));
    ADD_FAILURE() << "no error";
  } catch (const hv::IoError& e) {
    EXPECT_EQ(e.errnum(), EFBIG);
    EXPECT_EQ(e.full(), dir_.string() + ": the folder is full: File too large (os error 27)");
  }
}

}  // namespace

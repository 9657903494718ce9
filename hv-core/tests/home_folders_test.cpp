// The program's own folders among a user's (the configuration's, a state folder, a cache): the
// folder itself with its mode, those made on the way to it (~/.local, ~/.cache) as programs make
// them, and, made by root in a user's home, all of them the user's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>

#include "hv/core/folders.hpp"
#include "hv/test/as_user.hpp"
#include "hv/test/file_status.hpp"
#include "hv/test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::FolderMode;
using hv::core::OwnerIds;

using hv::test::status_of;
using hv::test::Umask;

TEST(HomeFolders, TheProgramsFolderHasItsModeAndThoseOnTheWayAreTheOwnersToChange) {
  const struct {
    mode_t umask;
    FolderMode mode;
    unsigned own, on_the_way;
  } cases[] = {
      {022, FolderMode::Private, 0700, 0755},
      // Whatever the umask lets others do, only the owner changes a folder on the way.
      {000, FolderMode::Private, 0700, 0755},
      {002, FolderMode::Private, 0700, 0755},
      {077, FolderMode::Private, 0700, 0700},
      {027, FolderMode::Ordinary, 0750, 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    hv::test::TempDir dir;
    fs::create_directories(dir.path() / "home" / ".local");
    fs::permissions(dir.path() / "home" / ".local", static_cast<fs::perms>(0711));
    const fs::path own = dir.path() / "home" / ".local" / "state" / "halvornctl" / "enrollments";
    {
      const Umask mask(c.umask);
      EXPECT_EQ(hv::core::make_home_folders(own, c.mode), std::nullopt);
      // Made again: nothing changes.
      hv::core::make_home_folders(own, c.mode);
    }
    EXPECT_EQ(status_of(own).mode, c.own);
    EXPECT_EQ(status_of(own.parent_path()).mode, c.on_the_way);
    EXPECT_EQ(status_of(own.parent_path().parent_path()).mode, c.on_the_way);
    // A folder that was there keeps its mode.
    EXPECT_EQ(status_of(dir.path() / "home" / ".local").mode, 0711u);
  }
  // A file in the way is named.
  hv::test::TempDir dir;
  std::ofstream(dir.path() / ".cache") << "x";
  try {
    hv::core::make_home_folders(dir.path() / ".cache" / "halvornctl", FolderMode::Private);
    ADD_FAILURE() << "made";
  } catch (const hv::core::FolderError& e) {
    EXPECT_EQ(e.full(), (dir.path() / ".cache").string() + ": Not a directory (os error 20)");
  }
}

constexpr uid_t kUser = 1234;
constexpr gid_t kGroup = 4321;

// A home of the user kUser (group kGroup) that this process, root, reaches.
class UsersHome {
 public:
  UsersHome() : home_(dir_.path() / "ada") {
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
    fs::create_directories(home_);
    EXPECT_EQ(::chown(home_.c_str(), kUser, kGroup), 0);
  }
  const fs::path& path() const { return home_; }

 private:
  hv::test::TempDir dir_;
  fs::path home_;
};

// Run by root with a user's HOME (sudo keeping it), the folders the program makes there are the
// user's, who can go on without root: their own programs find ~/.cache and ~/.local theirs.
TEST(HomeFolders, MadeByRootInAUsersHomeTheyAreTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
  const UsersHome home;
  const Umask mask(022);
  const fs::path state = home.path() / ".local" / "state" / "halvornctl" / "enrollments";
  EXPECT_EQ(hv::core::make_home_folders(state, FolderMode::Private), (OwnerIds{kUser, kGroup}));
  hv::core::make_private_folders(home.path() / ".config" / "halvornctl");
  const std::pair<fs::path, unsigned> made[] = {
      {home.path() / ".local", 0755},        {home.path() / ".local" / "state", 0755},
      {state.parent_path(), 0755},           {state, 0700},
      {home.path() / ".config", 0755},       {home.path() / ".config" / "halvornctl", 0700},
  };
  for (const auto& [folder, mode] : made) {
    const hv::test::FileStatus s = status_of(folder);
    EXPECT_EQ(s.uid, kUser) << folder;
    EXPECT_EQ(s.gid, kGroup) << folder;
    EXPECT_EQ(s.mode, mode) << folder;
  }
  // The user makes what they want in them.
  EXPECT_EQ(hv::test::run_as({kUser, kGroup, {}},
                             [&] {
                               return std::ofstream(state / "mine").good() &&
                                              fs::create_directory(home.path() / ".local" / "share")
                                          ? 0
                                          : 1;
                             }),
            0);
}

// A cache of code that is run is this user's alone: root makes none in another user's home (the
// user would own it, and root runs no code from a folder another user may change); the user
// makes it there.
TEST(HomeFolders, RootMakesNoCacheOfCodeInAUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  const UsersHome home;
  const fs::path cache = home.path() / ".cache" / "halvornctl" / "wasm";
  try {
    hv::core::make_own_private_folder(cache);
    ADD_FAILURE() << "made";
  } catch (const hv::core::FolderError& e) {
    EXPECT_EQ(e.errnum(), EACCES);
    EXPECT_EQ(e.full(), cache.string() + ": not made in a folder of another user, as code is run from it");
  }
  EXPECT_FALSE(fs::exists(home.path() / ".cache"));
  // The user makes it; then root finds it the user's.
  EXPECT_EQ(hv::test::run_as({kUser, kGroup, {}},
                             [&] {
                               hv::core::make_own_private_folder(cache);
                               return 0;
                             }),
            0);
  EXPECT_EQ(status_of(cache).mode, 0700u);
  EXPECT_EQ(status_of(cache).uid, kUser);
  try {
    hv::core::make_own_private_folder(cache);
    ADD_FAILURE() << "taken";
  } catch (const hv::core::FolderError& e) {
    EXPECT_EQ(e.errnum(), EPERM);
  }
  // In root's own folders, root makes it as ever.
  hv::test::TempDir own;
  hv::core::make_own_private_folder(own.path() / ".cache" / "halvornctl" / "wasm");
  EXPECT_EQ(status_of(own.path() / ".cache" / "halvornctl" / "wasm").mode, 0700u);
}

}  // namespace

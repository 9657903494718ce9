#include "hv/core/file_owner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "hv/test/as_user.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kShared = 4321;  // a group the user is a member of, not their own
constexpr uid_t kOther = 1234;   // another user

// Runs `f` in a child process as the user nobody, member of the group kShared; its answer.
int as_group_member(int (*f)(const char*), const char* path) {
  return hv::test::run_as(hv::test::OtherUser{kNobody, kNobody, {kShared}}, [&] { return f(path); });
}

// A user who may not give a file away gives it the group it should have where that user is a
// member of it: a file of a shared working copy keeps its group when a member replaces it. With
// the owner required, the refusal is the answer and nothing changes.
TEST(FileOwner, AGroupMemberGivesTheGroupWhereTheOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a user of another group";
  char tmpl[] = "/tmp/hv-owner-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  ::chmod(dir.c_str(), 0755);
  for (const char* name : {"shared", "required"}) {
    std::ofstream(dir / name) << "x";
    ASSERT_EQ(::chown((dir / name).c_str(), kNobody, kNobody), 0);
  }
  EXPECT_EQ(as_group_member(
                [](const char* p) {
                  const int fd = ::open(p, O_RDWR | O_CLOEXEC);
                  return hv::core::give_owner_or_group(fd, hv::core::OwnerIds{kOther, kShared});
                },
                (dir / "shared").c_str()),
            0);
  EXPECT_EQ(as_group_member(
                [](const char* p) {
                  const int fd = ::open(p, O_RDWR | O_CLOEXEC);
                  return hv::core::give_owner_or_group(fd, hv::core::OwnerIds{kOther, kShared}, true);
                },
                (dir / "required").c_str()),
            EPERM);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kShared);
  ASSERT_EQ(::lstat((dir / "required").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kNobody);
  fs::remove_all(dir);
}

// What is this process's own is not given away; anything else is, as it is.
TEST(FileOwner, OnlyIdsThatAreNotTheProcesssOwnAreToGive) {
  struct stat st {};
  st.st_uid = ::geteuid();
  st.st_gid = ::getegid();
  EXPECT_FALSE(hv::core::ids_to_give(st).has_value());
  st.st_gid = ::getegid() + 1;
  EXPECT_EQ(hv::core::ids_to_give(st), (hv::core::OwnerIds{::geteuid(), ::getegid() + 1}));
}

}  // namespace

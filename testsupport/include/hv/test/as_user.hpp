// A test's body run as another user, for what a file's owner, a group member or nobody may do
// (only root can start one).
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace hv::test {

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
  // The supplementary groups (none: no group but `gid`).
  std::vector<gid_t> groups;
};

// What run_as gives when the child could not become the user, when the body threw, and when the
// child did not exit by itself.
constexpr int kCouldNotBecomeUser = 100;
constexpr int kBodyThrew = 101;
constexpr int kDidNotExit = 102;

// Runs `body` in a child process as `who` and waits for it: what body returned (0 to 99), or one
// of the codes above.
int run_as(const OtherUser& who, const std::function<int()>& body);

}  // namespace hv::test

/*
 * Runs a callable in a forked child that has taken on another user's ids, and hands its int back
 * through the exit status.
 */
#include "hv/test/as_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::test {

int run_as(const OtherUser& who, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return kDidNotExit;
  if (child == 0) {
    // Groups and gid go first: once setuid has given up root, the process may no longer change
    // them.
    if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)
      ::_exit(kCouldNotBecomeUser);
    int answer = kBodyThrew;
    try {
      answer = body();
    } catch (...) {
      answer = kBodyThrew;
    }
    ::_exit(answer);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return kDidNotExit;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kDidNotExit;
}

}  // namespace hv::test
